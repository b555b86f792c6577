#include "session/capped_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/clock.hpp"

namespace tembrix::session {

namespace {

// How long what the command's descendants still write is relayed into the log after the run:
// a bound on the whole, so that a descendant writing on and on does not keep the run alive.
constexpr auto kRelayAfterEnd = std::chrono::milliseconds(200);
constexpr std::size_t kRelayChunk = 64 * 1024;

}  // namespace

std::unique_ptr<CappedOutput> CappedOutput::install(std::uint64_t limit) {
    const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int err = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int ends[2] = {-1, -1};
    if (out < 0 || err < 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
        for (const int fd : {out, err}) {
            if (fd >= 0) ::close(fd);
        }
        return nullptr;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    (void)::dup2(ends[1], STDOUT_FILENO);
    (void)::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
    return std::make_unique<CappedOutput>(limit, out, err, ends[0]);
}

CappedOutput::~CappedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    (void)::dup2(saved_out_.get(), STDOUT_FILENO);
    (void)::dup2(saved_err_.get(), STDERR_FILENO);
    stopping_ = true;
    relay_.join();
}

CappedOutput::CappedOutput(std::uint64_t limit, int out, int err, int read_end)
    : limit_(limit), saved_out_(out), saved_err_(err), read_end_(read_end) {
    relay_ = std::thread([this] { relay(); });
}

void CappedOutput::relay() {
    std::string buffer(kRelayChunk, '\0');
    std::optional<clock::Deadline> last_call;
    for (;;) {
        // Until the run ends the relay waits for as long as it takes; afterwards what is
        // already written is relayed for a short while at most, however much a descendant of
        // the command that still holds the pipe goes on writing, and the rest goes.
        if (stopping_ && !last_call) last_call.emplace(kRelayAfterEnd);
        if (last_call && last_call->passed()) return;
        pollfd ready{.fd = read_end_.get(), .events = POLLIN, .revents = 0};
        const int n = ::poll(&ready, 1, last_call ? 20 : 100);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (last_call) return;
            continue;
        }
        const ssize_t got = ::read(read_end_.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        keep(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

void CappedOutput::keep(std::string_view bytes) {
    if (written_ < limit_) {
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(limit_ - written_, bytes.size()));
        write_all(bytes.substr(0, room));
        written_ += room;
        bytes.remove_prefix(room);
    }
    if (!bytes.empty() && !cut_) {
        cut_ = true;
        write_all(fmt::format("\n[tembrix] output cut at {} bytes, the log budget; the rest is not kept\n", limit_));
    }
}

void CappedOutput::write_all(std::string_view bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(saved_out_.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace tembrix::session
