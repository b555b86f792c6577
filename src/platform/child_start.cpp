#include "platform/child_start.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

namespace {

// The signals the engine ignores for its own sake that it was started with ignored: its children
// get them ignored too, and every other one at its default action.
std::atomic<std::uint64_t> g_started_ignored{0};

std::uint64_t signal_bit(int sig) { return sig > 0 && sig < 64 ? std::uint64_t{1} << sig : 0; }

// Puts /dev/null or a descriptor of the engine in place of standard stream `target`.
bool place_stream(const StreamPlan& stream, int target) {
    if (stream.null) {
        const int fd = ::open("/dev/null", stream.null_flags | O_CLOEXEC);
        if (fd < 0) return false;
        if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
        const bool placed = ::dup2(fd, target) >= 0;
        ::close(fd);
        return placed;
    }
    if (stream.source < 0) return true;  // inherited
    return ::dup2(stream.source, target) >= 0;
}

// Closes every descriptor from `first` on except `keep`.
void close_from(int first, int keep) {
    close_descriptors(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1));
    close_descriptors(static_cast<unsigned>(keep + 1), ~0U);
}

// Tells the engine why the child could not start its program, and ends the child.
[[noreturn]] void fail_child(int report, int error) {
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child's side: set up, exec, and on failure report errno through `report` and exit.
[[noreturn]] void run_child(const ChildPlan& plan, int report) {
    const auto fail = [report](int error) { fail_child(report, error); };
    if (plan.new_session && ::setsid() < 0) fail(errno);
    if (plan.die_with_parent) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        // The parent may have ended before the request took hold.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    // Handlers of the engine do not run in the child; a signal it ignores for its own sake
    // (SIGPIPE, SIGXFSZ) is back at the disposition the engine was started with. The mask, all
    // blocked since the fork, is emptied right before the exec.
    const std::uint64_t started_ignored = g_started_ignored.load(std::memory_order_relaxed);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        const bool caught = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (caught || sig == SIGPIPE || sig == SIGXFSZ) {
            struct sigaction started {};
            started.sa_handler = !caught && (started_ignored & signal_bit(sig)) != 0 ? SIG_IGN : SIG_DFL;
            sigemptyset(&started.sa_mask);
            (void)::sigaction(sig, &started, nullptr);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (!place_stream(plan.streams[static_cast<std::size_t>(target)], target)) fail(errno);
    }
    if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) fail(errno);
    if (plan.open_file_limit) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(*plan.open_file_limit), limit.rlim_max);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail(errno);
        }
    }
    // Whatever the engine holds beyond the standard streams stays with the engine; the report
    // pipe closes itself at the exec.
    close_from(3, report);
    sigset_t empty;
    sigemptyset(&empty);
    (void)::sigprocmask(SIG_SETMASK, &empty, nullptr);

    int last = ENOENT;
    bool denied = false;
    for (const char* path : plan.candidates) {
        ::execve(path, plan.argv, plan.envp);
        last = errno;
        if (last == EACCES) denied = true;
        // A missing or unusable entry of the search path: try the next one.
        if (last != ENOENT && last != ENOTDIR && last != EACCES) break;
    }
    fail_child(report, denied && last != ENOEXEC ? EACCES : last);
}

}  // namespace

void close_descriptors(unsigned low, unsigned high) {
    if (low > high) return;
    if (::syscall(SYS_close_range, low, high, 0) == 0) return;
    // A kernel without close_range: close one by one up to the highest descriptor possible.
    rlimit limit{};
    const rlim_t most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 65536;
    const unsigned top = static_cast<unsigned>(std::min<rlim_t>({most, high, 1U << 20}));
    for (unsigned fd = low; fd <= top; ++fd) ::close(static_cast<int>(fd));
}

void ignore_in_engine_only(int sig) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    if (::sigaction(sig, &ignore, &before) != 0) return;
    if (before.sa_handler == SIG_IGN) g_started_ignored.fetch_or(signal_bit(sig), std::memory_order_relaxed);
}

std::vector<std::string> program_candidates(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return {program};
    const char* path_env = std::getenv("PATH");
    const std::string path = path_env != nullptr ? path_env : "/bin:/usr/bin";
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = path.find(':', begin);
        std::string dir = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        out.push_back(dir.empty() ? program : dir + "/" + program);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return out;
}


// Forks and runs the child; the child's pid once it has started its program, or the error that
// kept it from starting (the child is reaped then).
Result<Pid> start_child(const ChildPlan& plan) {
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    UniqueFd report_read(report_fds[0]);
    UniqueFd report_write(report_fds[1]);
    if (report_write.get() <= 2) {
        // Off the standard streams, which the child sets up in place.
        report_write = UniqueFd(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 3));
        if (!report_write) return std::unexpected(last_os_error());
    }

    // No signal handler of the engine may run in the child before its exec.
    sigset_t all;
    sigfillset(&all);
    sigset_t before;
    if (::pthread_sigmask(SIG_SETMASK, &all, &before) != 0) return std::unexpected(last_os_error());
    const pid_t pid = ::fork();
    if (pid == 0) run_child(plan, report_write.get());
    const int fork_error = errno;
    (void)::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) return std::unexpected(os_error(fork_error));

    report_write.reset();
    int child_error = 0;
    ssize_t n = 0;
    do {
        n = ::read(report_read.get(), &child_error, sizeof child_error);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof child_error)) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error(child_error));
    }
    // End of file: the exec closed the report pipe, the program runs.
    return pid;
}

}  // namespace tembrix::platform
