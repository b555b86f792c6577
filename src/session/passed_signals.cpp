#include "session/passed_signals.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tembrix::session {

namespace {

// Read by the handlers, which may run on any of the engine's threads: lock-free atomics only.
std::atomic<int> g_command_fd{-1};
std::atomic<pid_t> g_command_pid{0};
std::atomic<bool> g_stopped{false};
// Set once the command's pid or descriptor is in place; until then a request is held.
std::atomic<bool> g_command_set{false};
// The request held while no command ran yet, 0 for none.
std::atomic<int> g_held{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

void send_to_command(int sig) {
    if (g_stopped.load()) return;
    if (const int fd = g_command_fd.load(); fd >= 0) {
        (void)::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
    } else if (const pid_t pid = g_command_pid.load(); pid > 0) {
        (void)::kill(pid, sig);
    }
}

// A request is first held, then taken by whoever finds the command in place: this handler, or
// pass_signals_to on the thread that started the command. The handler may run on any thread at
// the same time as pass_signals_to; whichever of the two takes the held request (exchange) passes
// it on, so it is passed on once and never lost.
void pass_on(int sig) {
    const int saved_errno = errno;
    g_held.store(sig);
    if (g_command_set.load()) {
        if (const int held = g_held.exchange(0); held != 0) send_to_command(held);
    }
    errno = saved_errno;
}

void do_nothing(int) {}

// Installs `handler` for `sig` unless the engine was started with `sig` ignored.
void take(int sig, void (*handler)(int)) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)::sigaction(sig, &action, nullptr);
}

}  // namespace

void hold_passed_signals() {
    for (const int sig : {SIGTERM, SIGHUP}) take(sig, pass_on);
}

void pass_signals_to(platform::Pid command) {
    // The child is still unreaped here, so its pid is its own.
    const long fd = ::syscall(SYS_pidfd_open, command, 0);
    g_command_fd.store(fd >= 0 ? static_cast<int>(fd) : -1);
    g_command_pid.store(command);
    g_stopped.store(false);
    for (const int sig : {SIGTERM, SIGHUP}) take(sig, pass_on);
    for (const int sig : {SIGINT, SIGQUIT}) take(sig, do_nothing);
    g_command_set.store(true);
    if (const int held = g_held.exchange(0); held != 0) send_to_command(held);
}

void stop_passing_signals() { g_stopped.store(true); }

}  // namespace tembrix::session
