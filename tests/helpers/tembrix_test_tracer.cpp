// Test child: a tracer of its own, as a debugger is. Runs the program its arguments name as its
// child, traced (the child's output goes to /dev/null), and passes on whatever signal the child
// gets; once a line arrives on its input, it stops the child and holds it stopped, as a debugger
// at a breakpoint does, until the tracer itself ends (the child is ended with it). With
// --hold-on-sigterm first, a SIGTERM the child gets stops it instead, as gdb does by default: the
// tracer holds it stopped with that signal, prints "held", and never passes it on.
//
// Prints "traced <pid>" once it traces the child, "held" once the child is stopped, or
// "refused: <why>" and exits with 3 where the system does not let it trace.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Lets the child run on from a stop, with the signal that stopped it where one did.
void run_on(pid_t child, int status) {
    const int event = status >> 16;
    const int sig = event == 0 ? WSTOPSIG(status) : 0;
    (void)ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
}

}  // namespace

int main(int argc, char** argv) {
    const bool hold_on_sigterm = argc > 1 && std::strcmp(argv[1], "--hold-on-sigterm") == 0;
    if (hold_on_sigterm) {
        --argc;
        ++argv;
    }
    if (argc < 2) return 2;
    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            (void)::dup2(null, 0);
            (void)::dup2(null, 1);
        }
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    if (::ptrace(PTRACE_SEIZE, child, nullptr, reinterpret_cast<void*>(PTRACE_O_EXITKILL)) != 0) {
        std::printf("refused: %s\n", std::strerror(errno));
        std::fflush(stdout);
        (void)::kill(child, SIGKILL);
        (void)::waitpid(child, nullptr, 0);
        return 3;
    }
    std::printf("traced %d\n", static_cast<int>(child));
    std::fflush(stdout);

    // Until asked: the child runs, its stops passed on.
    for (;;) {
        int status = 0;
        const pid_t stopped = ::waitpid(child, &status, WNOHANG | __WALL);
        if (stopped == child) {
            if (WIFEXITED(status) || WIFSIGNALED(status)) return 0;
            if (hold_on_sigterm && WIFSTOPPED(status) && status >> 16 == 0 && WSTOPSIG(status) == SIGTERM) break;
            if (WIFSTOPPED(status)) run_on(child, status);
            continue;
        }
        // Held on a SIGTERM alone, where so asked: its input is not looked at.
        pollfd input{.fd = 0, .events = POLLIN, .revents = 0};
        if (::poll(&input, hold_on_sigterm ? 0 : 1, 20) > 0) break;
    }

    // Held: stopped by its tracer, and never let go. One stopped on its SIGTERM already is.
    if (!hold_on_sigterm) {
        (void)ptrace(PTRACE_INTERRUPT, child, nullptr, nullptr);
        for (;;) {
            int status = 0;
            if (::waitpid(child, &status, __WALL) != child) return 2;
            if (WIFEXITED(status) || WIFSIGNALED(status)) return 0;
            if (WIFSTOPPED(status)) break;
        }
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) {
        int status = 0;
        // The child ends only with SIGKILL now; SIGKILL to this tracer ends both.
        if (::waitpid(child, &status, __WALL) == child && (WIFEXITED(status) || WIFSIGNALED(status))) return 0;
    }
}
