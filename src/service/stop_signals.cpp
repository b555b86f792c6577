#include "service/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace tembrix::service {

namespace {

// SIGHUP is what a closed terminal sends: the service ends in order then as well.
constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

// The handler's only state: where to write. -1 while no StopSignals lives.
std::atomic<int> g_write_end{-1};
std::array<struct sigaction, kStopSignals.size()> g_previous{};
std::array<bool, kStopSignals.size()> g_replaced{};

// A hangup the process was started ignoring (nohup) stays ignored: whoever started it asked it
// to outlive its terminal.
bool kept_as_started(int signo, const struct sigaction& previous) {
    return signo == SIGHUP && previous.sa_handler == SIG_IGN;
}

extern "C" void on_stop_signal(int signo) {
    const int saved = errno;
    const int fd = g_write_end.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = static_cast<char>(signo);
        // Non-blocking: once the pipe holds a byte the stop is known; more changes nothing.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void restore_previous() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        if (g_replaced[i]) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
        g_replaced[i] = false;
    }
}

}  // namespace

Result<StopSignals> StopSignals::install() {
    int fds[2];
    // Close-on-exec: a child must not hold the loop's wake-up; non-blocking: the handler never
    // waits on a full pipe.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(last_os_error().context("creating stop pipe"));
    StopSignals signals{platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
    g_write_end.store(signals.write_end_.get());

    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    ::sigemptyset(&action.sa_mask);
    // Interrupted system calls resume; the loop learns of the stop from the pipe, not from EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        const int signo = kStopSignals[i];
        if (::sigaction(signo, nullptr, &g_previous[i]) == 0 && kept_as_started(signo, g_previous[i])) continue;
        if (::sigaction(signo, &action, &g_previous[i]) != 0) {
            Error error = last_os_error().context("installing stop signal handlers");
            restore_previous();
            g_write_end.store(-1);
            return std::unexpected(std::move(error));
        }
        g_replaced[i] = true;
    }
    signals.installed_ = true;
    return signals;
}

StopSignals::StopSignals(platform::UniqueFd read_end, platform::UniqueFd write_end)
    : read_end_(std::move(read_end)), write_end_(std::move(write_end)) {}

StopSignals::StopSignals(StopSignals&& other) noexcept
    : read_end_(std::move(other.read_end_)),
      write_end_(std::move(other.write_end_)),
      installed_(std::exchange(other.installed_, false)) {}

StopSignals::~StopSignals() {
    if (!installed_) return;
    // A signal after this point gets the disposition the process had before.
    restore_previous();
    g_write_end.store(-1);
}

}  // namespace tembrix::service
