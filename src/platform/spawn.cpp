#include "platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/child_start.hpp"
#include "platform/open_proc_files.hpp"

extern char** environ;

namespace tembrix::platform {

namespace {

using Duration = clock::Monotonic::duration;

// Blocking waitpid that sits out interrupted calls.
int wait_for(Pid pid, int& raw_status, int flags) {
    for (;;) {
        const int rc = ::waitpid(pid, &raw_status, flags);
        if (rc >= 0 || errno != EINTR) return rc;
    }
}

// Reaps a child that nobody waits for, so that it never stays behind as a zombie. One small
// thread per released child: such children are rare (relaunches, openers), and a blocking
// waitpid on one pid leaves every other child of the engine to its own owner.
void hand_to_reaper(Pid pid) {
    try {
        std::thread([pid] {
            int raw = 0;
            (void)wait_for(pid, raw, 0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the child stays a zombie until the engine ends.
    }
}

// Keeps an engine descriptor off 0, 1 and 2, so that it can never be mistaken for the child's
// standard streams when the engine's own are closed.
Result<UniqueFd> above_std_streams(UniqueFd fd) {
    if (fd.get() > 2) return fd;
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(last_os_error());
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    auto read_fd = above_std_streams(std::move(read_end));
    if (!read_fd) return std::unexpected(read_fd.error());
    auto write_fd = above_std_streams(std::move(write_end));
    if (!write_fd) return std::unexpected(write_fd.error());
    const int flags = ::fcntl(read_fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(read_fd->get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(last_os_error());
    return Pipe{std::move(*read_fd), std::move(*write_fd)};
}

// A pipe for a child's standard input: both ends blocking, since the child's end is its stdin.
Result<Pipe> make_input_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error());
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    auto read_fd = above_std_streams(std::move(read_end));
    if (!read_fd) return std::unexpected(read_fd.error());
    auto write_fd = above_std_streams(std::move(write_end));
    if (!write_fd) return std::unexpected(write_fd.error());
    return Pipe{std::move(*read_fd), std::move(*write_fd)};
}

Result<UniqueFd> open_output_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(last_os_error().context(fmt::format("opening {}", path.string())));
    return above_std_streams(std::move(fd));
}

std::vector<std::string> build_environment(const std::optional<std::vector<std::string>>& base,
                                           const std::vector<std::pair<std::string, std::string>>& extra,
                                           const std::vector<std::string>& removed) {
    std::vector<std::string> env;
    if (base) {
        env = *base;
    } else {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
    }
    const auto drop = [&](const std::string& name) {
        const std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    };
    for (const auto& [name, value] : extra) {
        drop(name);
        env.push_back(name + "=" + value);
    }
    for (const std::string& name : removed) drop(name);
    return env;
}

// The PWD of a child started in `dir`, as a shell's `cd` leaves it: an absolute path (a relative
// one taken from the engine's own directory) with "." and ".." resolved by name and no trailing
// "/". A program reads PWD as where it was started, and so does the sampler when the program has
// moved since: a PWD left at the engine's own directory would send a later relaunch there. None
// when the engine's own directory cannot be read to place a relative one.
std::optional<std::string> pwd_for(const std::filesystem::path& dir) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(dir, ec);
    if (ec || absolute.empty()) return std::nullopt;
    std::string pwd = absolute.lexically_normal().string();
    while (pwd.size() > 1 && pwd.back() == '/') pwd.pop_back();
    return pwd;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Reads what a non-blocking pipe holds now, up to a bound so that a child writing as fast as we
// read cannot keep the caller here. Closes the pipe at its end or on a read error.
Status read_available(UniqueFd& fd, std::string& into) {
    constexpr std::size_t kChunk = 65536;
    constexpr std::size_t kBoundPerCall = 16 * kChunk;
    std::size_t taken = 0;
    while (fd && taken < kBoundPerCall) {
        const std::size_t old_size = into.size();
        into.resize(old_size + kChunk);
        const ssize_t n = ::read(fd.get(), into.data() + old_size, kChunk);
        const int err = errno;
        into.resize(old_size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            fd.reset();
            return {};
        }
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return {};
        fd.reset();
        return std::unexpected(os_error(err));
    }
    return {};
}

void sleep_for(Duration wait) {
    timespec request{};
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    request.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    request.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}


}  // namespace

std::optional<std::string> shell_pwd(const std::filesystem::path& dir) { return pwd_for(dir); }

Child::Child(Pid pid, UniqueFd in, UniqueFd out, UniqueFd err, UniqueFd pidfd)
    : pid_(pid),
      reaped_(false),
      in_(std::move(in)),
      out_(std::move(out)),
      err_(std::move(err)),
      pidfd_(std::move(pidfd)) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      reaped_(std::exchange(other.reaped_, true)),
      status_(std::move(other.status_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      pidfd_(std::move(other.pidfd_)),
      out_data_(std::move(other.out_data_)),
      err_data_(std::move(other.err_data_)),
      read_error_(std::move(other.read_error_)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, 0);
        reaped_ = std::exchange(other.reaped_, true);
        status_ = std::move(other.status_);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        pidfd_ = std::move(other.pidfd_);
        out_data_ = std::move(other.out_data_);
        err_data_ = std::move(other.err_data_);
        read_error_ = std::move(other.read_error_);
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release() {
    in_.reset();
    out_.reset();
    err_.reset();
    pidfd_.reset();
    if (!reaped_ && pid_ > 0) hand_to_reaper(pid_);
    reaped_ = true;
}

void Child::record_exit(int raw_status) {
    ExitStatus status;
    if (WIFEXITED(raw_status)) status.code = WEXITSTATUS(raw_status);
    if (WIFSIGNALED(raw_status)) {
        status.signal = WTERMSIG(raw_status);
        status.core_dumped = WCOREDUMP(raw_status);
    }
    status_ = status;
    reaped_ = true;
    pidfd_.reset();
}

Status Child::write_input(std::string_view data) {
    if (!in_) return std::unexpected(os_error(EBADF));
    // The engine ignores SIGPIPE, but a caller that does not (a test program) must not be ended by
    // a child that stops reading: the signal is blocked on this thread for the write, and one
    // that the write raised is taken back before the mask is restored.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    Status result;
    while (!data.empty()) {
        const ssize_t n = ::write(in_.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            result = std::unexpected(last_os_error());
            break;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!result && !was_pending) {
        const timespec no_wait{};
        (void)::sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return result;
}

Status Child::pump(Duration wait) {
    pollfd fds[3];
    UniqueFd* owners[3] = {nullptr, nullptr, nullptr};
    nfds_t count = 0;
    for (UniqueFd* fd : {&out_, &err_, &pidfd_}) {
        if (!fd->valid()) continue;
        fds[count] = pollfd{fd->get(), POLLIN, 0};
        owners[count] = fd;
        ++count;
    }
    if (count == 0) {
        sleep_for(wait);
        return {};
    }
    const clock::Deadline until(wait);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until.remaining()).count();
        const int rc = ::poll(fds, count, static_cast<int>(left));
        if (rc >= 0) break;
        if (errno != EINTR) return std::unexpected(last_os_error());
    }
    Status result;
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0 || owners[i] == &pidfd_) continue;
        std::string& into = owners[i] == &out_ ? out_data_ : err_data_;
        if (auto read = read_available(*owners[i], into); !read) {
            if (!read_error_) read_error_ = read.error();
            if (result) result = std::unexpected(read.error());
        }
    }
    return result;
}

Result<bool> Child::drain(const std::optional<clock::Deadline>& deadline) {
    // Leave the exit notice out of the wait: the child may be long gone while a pipe stays open.
    UniqueFd exit_notice = std::move(pidfd_);
    Status outcome;
    while (output_open()) {
        if (deadline && deadline->passed()) break;
        const Duration wait = deadline ? deadline->remaining() : Duration(std::chrono::seconds(1));
        if (auto step = pump(wait); !step && outcome) outcome = std::unexpected(step.error());
    }
    if (!reaped_) pidfd_ = std::move(exit_notice);
    if (!outcome) return std::unexpected(outcome.error());
    return !output_open();
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    if (reaped_) return status_;
    int raw = 0;
    const int rc = wait_for(pid_, raw, WNOHANG);
    if (rc < 0) return std::unexpected(last_os_error());
    if (rc == 0) return std::optional<ExitStatus>{};
    record_exit(raw);
    return status_;
}

bool Child::exited_unreaped() const {
    if (reaped_) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == pid_;
}

Result<ExitStatus> Child::wait() {
    if (reaped_) {
        if (status_) return *status_;
        return std::unexpected(os_error(ECHILD));
    }
    int raw = 0;
    if (wait_for(pid_, raw, 0) < 0) return std::unexpected(last_os_error());
    record_exit(raw);
    return *status_;
}

Status Child::kill(int sig) {
    if (reaped_) return std::unexpected(os_error(ESRCH));
    if (::kill(pid_, sig) != 0) return std::unexpected(last_os_error());
    return {};
}

Result<Child> spawn(const SpawnOptions& options) {
    std::optional<Pipe> in_pipe;
    std::optional<Pipe> out_pipe;
    std::optional<Pipe> err_pipe;
    UniqueFd out_file;
    UniqueFd err_file;
    if (options.input == InputMode::Pipe) {
        auto p = make_input_pipe();
        if (!p) return std::unexpected(p.error());
        in_pipe = std::move(*p);
    }
    if (options.output.mode == OutputMode::Pipe) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        out_pipe = std::move(*p);
    }
    if (options.error.mode == OutputMode::Pipe) {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        err_pipe = std::move(*p);
    }
    if (options.output.mode == OutputMode::File) {
        auto f = open_output_file(options.output.file);
        if (!f) return std::unexpected(f.error());
        out_file = std::move(*f);
    }
    const bool shared_file = options.output.mode == OutputMode::File && options.error.mode == OutputMode::File &&
                             options.output.file == options.error.file;
    if (options.error.mode == OutputMode::File && !shared_file) {
        auto f = open_output_file(options.error.file);
        if (!f) return std::unexpected(f.error());
        err_file = std::move(*f);
    }

    // Where each standard stream of the child comes from: a descriptor to put in place, or
    // /dev/null opened with the given flags; -1 and no path to inherit the engine's own.
    ChildPlan plan;
    switch (options.input) {
        case InputMode::Null: plan.streams[0] = StreamPlan{-1, O_RDONLY, true}; break;
        case InputMode::Pipe: plan.streams[0] = StreamPlan{in_pipe->read.get(), 0, false}; break;
        case InputMode::Descriptor: plan.streams[0] = StreamPlan{options.input_fd, 0, false}; break;
        case InputMode::Inherit: break;
    }
    const auto output_plan = [](const OutputSetup& setup_of_stream, const std::optional<Pipe>& pipe,
                                const UniqueFd& file) -> StreamPlan {
        switch (setup_of_stream.mode) {
            case OutputMode::Pipe: return {pipe->write.get(), 0, false};
            case OutputMode::Null: return {-1, O_WRONLY, true};
            case OutputMode::File: return {file.get(), 0, false};
            case OutputMode::Descriptor: return {setup_of_stream.descriptor, 0, false};
            case OutputMode::Inherit: return {};
        }
        return {};
    };
    plan.streams[1] = output_plan(options.output, out_pipe, out_file);
    plan.streams[2] = output_plan(options.error, err_pipe, shared_file ? out_file : err_file);
    if (options.working_dir) plan.working_dir = options.working_dir->c_str();
    plan.new_session = options.new_session;
    plan.die_with_parent = options.die_with_parent;
    plan.parent = ::getpid();
    plan.open_file_limit = started_open_file_limit();

    std::vector<std::string> argv_strings;
    argv_strings.reserve(options.args.size() + 1);
    argv_strings.push_back(options.program);
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    auto argv = pointers_to(argv_strings);
    std::vector<std::pair<std::string, std::string>> extra_env;
    if (options.working_dir) {
        if (auto pwd = pwd_for(*options.working_dir)) extra_env.emplace_back("PWD", std::move(*pwd));
    }
    extra_env.insert(extra_env.end(), options.extra_env.begin(), options.extra_env.end());
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    const bool own_environment = options.base_env || !extra_env.empty() || !options.removed_env.empty();
    if (own_environment) {
        env_strings = build_environment(options.base_env, extra_env, options.removed_env);
        envp = pointers_to(env_strings);
    }
    std::vector<std::string> candidates = program_candidates(options.program);
    std::vector<const char*> candidate_paths;
    candidate_paths.reserve(candidates.size());
    for (const std::string& candidate : candidates) candidate_paths.push_back(candidate.c_str());
    plan.candidates = candidate_paths;
    plan.argv = argv.data();
    plan.envp = own_environment ? envp.data() : environ;

    auto started = start_child(plan);
    if (!started) return std::unexpected(started.error());
    const pid_t pid = *started;

    // Optional: without it (an old kernel, a seccomp filter) waits fall back to timed polls. Called
    // through syscall() since this glibc's header declares it without C linkage.
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd) {
        if (auto moved = above_std_streams(std::move(pidfd))) pidfd = std::move(*moved);
    }
    return Child(pid, in_pipe ? std::move(in_pipe->write) : UniqueFd(), out_pipe ? std::move(out_pipe->read) : UniqueFd(),
                 err_pipe ? std::move(err_pipe->read) : UniqueFd(), std::move(pidfd));
}

RunResult run(const SpawnOptions& options, std::optional<Duration> time_limit) {
    constexpr Duration kPoll = std::chrono::milliseconds(100);
    RunResult result;
    auto started = spawn(options);
    if (!started) {
        result.start_error = started.error();
        return result;
    }
    Child& child = *started;
    child.close_input();  // nothing to feed: a piped input only ends at once
    std::optional<clock::Deadline> deadline;
    if (time_limit) deadline.emplace(*time_limit);
    for (;;) {
        auto exited = child.try_wait();
        if (!exited) {
            result.io_error = exited.error();
            break;
        }
        if (*exited) {
            // What the child wrote is read whole, even when it exited right at the limit; only a
            // descendant that keeps a pipe open is cut off, one more time limit later.
            std::optional<clock::Deadline> grace;
            if (time_limit) grace.emplace(*time_limit);
            if (auto drained = child.drain(grace); !drained && !result.io_error) result.io_error = drained.error();
            result.status = **exited;
            break;
        }
        if (deadline && deadline->passed()) {
            (void)child.kill(SIGKILL);
            if (auto reaped = child.wait()) result.status = *reaped;
            else result.io_error = reaped.error();
            result.timed_out = true;
            break;
        }
        (void)child.pump(deadline ? std::min(kPoll, deadline->remaining()) : kPoll);
    }
    if (!result.io_error && child.read_error()) result.io_error = child.read_error();
    result.stdout_data = child.take_stdout();
    result.stderr_data = child.take_stderr();
    return result;
}

std::string exit_status_text(const ExitStatus& status) {
    if (status.code) return fmt::format("exit status: {}", *status.code);
    if (!status.signal) return "unknown wait status";
    std::string text = fmt::format("signal: {}", *status.signal);
    if (const char* name = ::sigabbrev_np(*status.signal)) text += fmt::format(" (SIG{})", name);
    if (status.core_dumped) text += " (core dumped)";
    return text;
}

Result<Pid> spawn_detached(SpawnOptions options) {
    if (options.input == InputMode::Pipe) options.input = InputMode::Null;
    if (options.output.mode == OutputMode::Pipe) options.output.mode = OutputMode::Null;
    if (options.error.mode == OutputMode::Pipe) options.error.mode = OutputMode::Null;
    options.new_session = true;
    auto child = spawn(options);
    if (!child) return std::unexpected(child.error());
    return child->pid();  // the handle goes out of scope here and hands the child to the reaper
}

}  // namespace tembrix::platform
