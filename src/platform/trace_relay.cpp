#include "platform/trace_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace tembrix::platform {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr auto kFinishPoll = std::chrono::milliseconds(10);

void make_non_blocking(const UniqueFd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

TraceRelay::TraceRelay(UniqueFd from, UniqueFd to, clock::Monotonic::duration stall_bound)
    : from_(std::move(from)),
      to_(std::move(to)),
      wakeup_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stall_bound_(stall_bound) {
    make_non_blocking(from_);
    make_non_blocking(to_);
    thread_ = std::thread([this] { run(); });
}

TraceRelay::~TraceRelay() { stop(); }

void TraceRelay::wake() const {
    if (!wakeup_) return;
    const std::uint64_t one = 1;
    (void)::write(wakeup_.get(), &one, sizeof one);
}

void TraceRelay::wait_for(int fd, short events, const clock::Deadline* until) {
    pollfd fds[2] = {{fd, events, 0}, {wakeup_.get(), POLLIN, 0}};
    // Without an eventfd a change of phase is noticed within a short while.
    int timeout = wakeup_ ? -1 : static_cast<int>(kFinishPoll.count());
    if (until != nullptr) {
        // Rounded up, so that the wait does not end just short of the deadline and spin.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until->remaining()).count();
        const int capped = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
        timeout = timeout < 0 ? capped : std::min(timeout, capped);
    }
    if (::poll(fds, wakeup_ ? 2 : 1, timeout) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)::read(wakeup_.get(), &count, sizeof count);
    }
}

void TraceRelay::run() {
    // A write to an interpreter that has gone fails with EPIPE here instead of raising SIGPIPE,
    // which a program that does not ignore it (a test) would die of.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

    std::string buffer(kChunk, '\0');
    std::size_t pending = 0;  // bytes of `buffer` from `offset` on not passed on yet
    std::size_t offset = 0;
    // Runs from the moment the interpreter first took nothing of what is pending; any byte it
    // takes ends it.
    std::optional<clock::Deadline> stall;
    while (phase_.load() != Stopping) {
        if (pending == 0) {
            const ssize_t got = ::read(from_.get(), buffer.data(), buffer.size());
            if (got > 0) {
                // Once the interpreter is gone, what comes is dropped.
                if (!dropped_) {
                    pending = static_cast<std::size_t>(got);
                    offset = 0;
                }
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // Empty (or no writer at all): once every writer has ended, everything is in.
            if (phase_.load() == Finishing) break;
            wait_for(from_.get(), POLLIN);
            continue;
        }
        const ssize_t put = ::write(to_.get(), buffer.data() + offset, pending);
        if (put > 0) {
            offset += static_cast<std::size_t>(put);
            pending -= static_cast<std::size_t>(put);
            stall.reset();
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!stall) stall.emplace(stall_bound_);
            if (!stall->passed()) {
                wait_for(to_.get(), POLLOUT, &*stall);
                continue;
            }
            // Alive, perhaps, but not reading: the program must not wait on it any longer. Its
            // input is closed, so that one that comes back sees the end of what it got.
            stalled_ = true;
            dropped_ = true;
            pending = 0;
            to_.reset();
            continue;
        }
        // The interpreter's input is closed: it has gone.
        dropped_ = true;
        pending = 0;
    }
    to_.reset();
    done_ = true;
}

bool TraceRelay::finish(const clock::Deadline& deadline) {
    if (!thread_.joinable()) return done_;
    int expected = Running;
    phase_.compare_exchange_strong(expected, Finishing);
    wake();
    while (!done_ && !deadline.passed()) std::this_thread::sleep_for(kFinishPoll);
    const bool finished = done_;
    stop();
    return finished;
}

void TraceRelay::stop() {
    if (!thread_.joinable()) return;
    phase_ = Stopping;
    wake();
    thread_.join();
}

}  // namespace tembrix::platform
