#include "session/capped_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "platform/child_start.hpp"
#include "platform/writer_hold.hpp"

namespace tembrix::session {

using platform::UniqueFd;

namespace {

constexpr std::size_t kRelayChunk = 64 * 1024;
// How long the run waits for the relay: to start, and to pass on the run's last lines before it
// ends. A log that takes longer (a pipe nobody reads) must not hold the run.
constexpr auto kRelayWait = std::chrono::seconds(10);
// The bytes the run and the relay say to each other on the control socket.
constexpr char kReady = 'r';
constexpr char kFlushRequest = 'f';
constexpr char kFlushed = 'k';

// The descriptor moved above the standard streams (a run started with one of them closed gets
// that number from pipe()), close-on-exec.
UniqueFd above_std_streams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return UniqueFd(fd);
    UniqueFd moved(::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    ::close(fd);
    return moved;
}

// Waits up to `bound` for one byte on the control socket; false when none came (the relay is
// gone, or too slow).
bool await_byte(int control, std::chrono::milliseconds bound) {
    const clock::Deadline deadline(bound);
    for (;;) {
        pollfd ready{.fd = control, .events = POLLIN, .revents = 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining());
        const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char byte = 0;
        const ssize_t got = ::recv(control, &byte, 1, 0);
        if (got < 0 && errno == EINTR) continue;
        return got == 1;
    }
}

// The relay process. Everything it uses is made before the fork that starts it: it runs in a
// copy of a process that may have other threads, so it makes system calls only (no allocation,
// no locks, no stdio).
struct Relay {
    int data = -1;     // the read end of the pipe
    int log = -1;      // the run's original standard output
    int control = -1;  // the relay's end of the control socket
    int hold = -1;     // the writers' hold on the log, when it is a file
    std::uint64_t room = 0;  // the output kept: the limit less the note
    std::string_view note;   // the line that notes the cut
    std::span<char> buffer;  // scratch space
    std::uint64_t kept = 0;
    bool cut = false;
    bool log_writable = true;

    [[noreturn]] void run() {
        detach();
        (void)::send(control, &kReady, 1, MSG_NOSIGNAL);
        std::array<pollfd, 2> watched{pollfd{.fd = data, .events = POLLIN, .revents = 0},
                                      pollfd{.fd = control, .events = POLLIN, .revents = 0}};
        for (;;) {
            const nfds_t count = control >= 0 ? 2 : 1;
            for (pollfd& entry : watched) entry.revents = 0;
            if (::poll(watched.data(), count, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (count == 2 && watched[1].revents != 0) {
                answer_control();
                continue;
            }
            if (watched[0].revents == 0) continue;
            const ssize_t got = ::read(data, scratch(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            // End of file: every process that held the pipe has closed it.
            if (got <= 0) break;
            keep(scratch(), static_cast<std::size_t>(got));
        }
        ::_exit(0);
    }

private:
    [[nodiscard]] char* scratch() const { return buffer.data(); }

    // Its own session (the terminal's signals and a signal to the run's process group are not
    // for it), nothing open but its own descriptors, and a write that fails never ends it.
    void detach() const {
        (void)::setsid();
        (void)::prctl(PR_SET_NAME, "tembrix-log", 0, 0, 0);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (const int sig : {SIGPIPE, SIGXFSZ, SIGHUP}) (void)::sigaction(sig, &ignore, nullptr);
        std::array<unsigned, 4> held{static_cast<unsigned>(data), static_cast<unsigned>(log),
                                     static_cast<unsigned>(control), static_cast<unsigned>(hold >= 0 ? hold : data)};
        std::ranges::sort(held);
        unsigned next = 0;
        // A descriptor left open here keeps the relay alive: the pipe's own write end, copied at
        // the fork, would never let it see the last writer go.
        for (const unsigned fd : held) {
            if (fd > next) platform::close_descriptors(next, fd - 1);
            next = fd + 1;
        }
        platform::close_descriptors(next, ~0U);
        const int null = ::open("/dev/null", O_RDWR);
        for (int fd = STDIN_FILENO; null >= 0 && fd <= STDERR_FILENO; ++fd) {
            if (fd != null) (void)::dup2(null, fd);
        }
        if (null > STDERR_FILENO) ::close(null);
        (void)::chdir("/");
    }

    // A request to pass on what the pipe holds now (everything the run wrote before it asked),
    // answered once that is done; the end of the socket says the run has gone.
    void answer_control() {
        char request = 0;
        const ssize_t got = ::recv(control, &request, 1, 0);
        if (got < 0 && errno == EINTR) return;
        if (got <= 0) {
            ::close(control);
            control = -1;
            return;
        }
        int pending = 0;
        if (::ioctl(data, FIONREAD, &pending) == 0) pass_on(static_cast<std::size_t>(std::max(pending, 0)));
        (void)::send(control, &kFlushed, 1, MSG_NOSIGNAL);
    }

    void pass_on(std::size_t count) {
        while (count > 0) {
            const ssize_t got = ::read(data, scratch(), std::min(count, buffer.size()));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            keep(scratch(), static_cast<std::size_t>(got));
            count -= static_cast<std::size_t>(got);
        }
    }

    void keep(const char* bytes, std::size_t size) {
        if (kept < room) {
            const auto fits = static_cast<std::size_t>(std::min<std::uint64_t>(room - kept, size));
            write_log(bytes, fits);
            kept += fits;
            bytes += fits;
            size -= fits;
        }
        if (size > 0 && !cut) {
            cut = true;
            write_log(note.data(), note.size());
        }
    }

    // A log that cannot be written any more (a full disk, a reader that went away) is given up:
    // what comes is read and dropped. One that would block only now loses this piece.
    void write_log(const char* bytes, std::size_t size) {
        while (log_writable && size > 0) {
            const ssize_t n = ::write(log, bytes, size);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) return;
            if (n <= 0) {
                log_writable = false;
                return;
            }
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
    }
};

}  // namespace

std::unique_ptr<CappedOutput> CappedOutput::install(std::uint64_t limit) {
    UniqueFd out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    UniqueFd err(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    int ends[2] = {-1, -1};
    int pair[2] = {-1, -1};
    if (!out || !err || ::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    UniqueFd read_end = above_std_streams(ends[0]);
    UniqueFd write_end = above_std_streams(ends[1]);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    UniqueFd control = above_std_streams(pair[0]);
    UniqueFd relay_control = above_std_streams(pair[1]);
    if (!read_end || !write_end || !control || !relay_control) return nullptr;

    // The relay holds the log as its writer for as long as it may write to it, whoever else holds
    // it (a wrapped run's log is opened write-only, and the run hands it over before it ends).
    const UniqueFd hold = above_std_streams(platform::hold_beside(out.get()).release());
    // The note counts within the limit: a log never grows past it, so the logs that share the
    // budget with it keep their room.
    std::string note = fmt::format(
        "\n[tembrix] output cut to keep the log within its budget of {} bytes; the rest is not kept\n", limit);
    note.resize(static_cast<std::size_t>(std::min<std::uint64_t>(note.size(), limit)));
    std::string buffer(kRelayChunk, '\0');
    Relay relay{.data = read_end.get(),
                .log = out.get(),
                .control = relay_control.get(),
                .hold = hold.get(),
                .room = limit - note.size(),
                .note = note,
                .buffer = buffer};
    std::fflush(stdout);
    std::fflush(stderr);
    // Started twice over, so that the relay is nobody's child: the run never waits for it, and
    // it is not among the processes the run started.
    const pid_t first = ::fork();
    if (first < 0) return nullptr;
    if (first == 0) {
        if (::fork() == 0) relay.run();
        ::_exit(0);
    }
    while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
    }
    read_end.reset();
    relay_control.reset();
    if (!await_byte(control.get(), std::chrono::duration_cast<std::chrono::milliseconds>(kRelayWait))) {
        return nullptr;
    }

    (void)::dup2(write_end.get(), STDOUT_FILENO);
    (void)::dup2(write_end.get(), STDERR_FILENO);
    return std::make_unique<CappedOutput>(std::move(out), std::move(err), std::move(control));
}

CappedOutput::CappedOutput(UniqueFd out, UniqueFd err, UniqueFd control)
    : saved_out_(std::move(out)), saved_err_(std::move(err)), control_(std::move(control)) {}

CappedOutput::~CappedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    hand_over();
    (void)::dup2(saved_out_.get(), STDOUT_FILENO);
    (void)::dup2(saved_err_.get(), STDERR_FILENO);
}

void CappedOutput::hand_over() const {
    // Everything the run wrote is in the pipe by now: the relay passes on what the pipe holds,
    // then answers, so that the log holds the run's last line when the run ends.
    if (::send(control_.get(), &kFlushRequest, 1, MSG_NOSIGNAL) != 1) return;
    (void)await_byte(control_.get(), std::chrono::duration_cast<std::chrono::milliseconds>(kRelayWait));
}

}  // namespace tembrix::session
