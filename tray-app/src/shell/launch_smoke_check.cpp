#include "shell/launch_smoke_check.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/executable_resolver.hpp"
#include "backend/protocol.hpp"
#include "backend/scenario_library.hpp"
#include "lifecycle/app_bundle.hpp"

extern char** environ;

namespace tembrix::app_ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view request_line = "{\"kind\":\"getSnapshot\"}\n";

std::string os_error(std::string_view what, int code) {
    return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) + ")";
}

// Closes its descriptor when it goes, so no early return leaks a pipe end.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The engine child until it has been waited for; killed and reaped if the check leaves early.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) == -1 && errno == EINTR) {
        }
    }
    // The raw wait status once the child has ended; none while it runs.
    [[nodiscard]] std::optional<int> try_reap() {
        int status = 0;
        const pid_t result = ::waitpid(pid_, &status, WNOHANG);
        if (result == pid_) {
            pid_ = -1;
            return status;
        }
        return std::nullopt;
    }

private:
    pid_t pid_;
};

int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (overrides.contains(std::string(name))) continue;
        entries.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

// Writes the whole request; a closed pipe is not an error here, because an engine that has
// already ended is judged by its exit status below.
void write_request(int fd) {
    std::string_view rest = request_line;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::expected<PopoverSnapshot, SmokeProbeError> fail(SmokeProbeError::Platform error) {
    return std::unexpected(SmokeProbeError{std::move(error)});
}

}  // namespace

std::string SmokeProbeError::description() const {
    struct Describe {
        std::string operator()(const BackendNotFound&) const { return "bundled backend executable was not found"; }
        std::string operator()(const BackendExited& e) const {
            return "bundled backend exited with status " + std::to_string(e.status);
        }
        std::string operator()(const EmptyBackendResponse&) const { return "bundled backend returned no response"; }
        std::string operator()(const MissingSnapshot&) const {
            return "bundled backend response did not include a snapshot";
        }
        std::string operator()(const BackendTimedOut& e) const {
            const auto ms = e.limit.count();
            const auto limit = ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
            return "bundled backend did not answer within " + limit;
        }
        std::string operator()(const Platform& e) const { return e.description; }
    };
    return std::visit(Describe{}, value);
}

std::expected<PopoverSnapshot, SmokeProbeError> fetch_backend_snapshot(const SmokeExchange& exchange) {
    if (!exchange.executable) return std::unexpected(SmokeProbeError{SmokeProbeError::BackendNotFound{}});
    const auto deadline = Clock::now() + exchange.time_limit;

    int input_pipe[2];
    int output_pipe[2];
    if (::pipe2(input_pipe, O_CLOEXEC) != 0) return fail({os_error("creating a pipe", errno)});
    Descriptor input_read(input_pipe[0]);
    Descriptor input_write(input_pipe[1]);
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) return fail({os_error("creating a pipe", errno)});
    Descriptor output_read(output_pipe[0]);
    Descriptor output_write(output_pipe[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input_read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output_write.get(), STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The app may ignore SIGPIPE; the engine must start with the default disposition.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    const std::string program = exchange.executable->string();
    std::string subcommand = "ui-backend";
    std::vector<char*> argv{const_cast<char*>(program.c_str()), subcommand.data(), nullptr};
    auto environment_entries = child_environment(exchange.environment_overrides);
    std::vector<char*> envp;
    for (auto& entry : environment_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawn_error != 0) return fail({os_error("launching " + program, spawn_error)});
    Child child(pid);
    input_read.reset();
    output_write.reset();

    // A write to an engine that already closed its input must give EPIPE, not end the app.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
    write_request(input_write.get());
    ::sigaction(SIGPIPE, &previous, nullptr);
    input_write.reset();

    std::string output;
    char buffer[65536];
    for (;;) {
        if (Clock::now() >= deadline) return std::unexpected(SmokeProbeError{SmokeProbeError::BackendTimedOut{exchange.time_limit}});
        pollfd watched{output_read.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, remaining_ms(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail({os_error("reading the backend's output", errno)});
        }
        if (ready == 0) continue;
        const ssize_t got = ::read(output_read.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail({os_error("reading the backend's output", errno)});
        }
        if (got == 0) break;
        output.append(buffer, static_cast<std::size_t>(got));
    }

    // The output has ended; the exit follows at once in a sound engine, and the same limit
    // bounds the wait for one that closes its output and lingers.
    std::optional<int> status;
    while (!(status = child.try_reap())) {
        if (Clock::now() >= deadline) return std::unexpected(SmokeProbeError{SmokeProbeError::BackendTimedOut{exchange.time_limit}});
        const timespec pause{0, 5'000'000};
        ::nanosleep(&pause, nullptr);
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
        return std::unexpected(SmokeProbeError{SmokeProbeError::BackendExited{WEXITSTATUS(*status)}});
    }
    if (WIFSIGNALED(*status)) {
        // A crash is no success: reported by its signal number, as the status of a signalled child.
        return std::unexpected(SmokeProbeError{SmokeProbeError::BackendExited{WTERMSIG(*status)}});
    }

    std::string_view rest = output;
    std::string_view first_line;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto piece = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!piece.empty()) {
            first_line = piece;
            break;
        }
    }
    if (first_line.empty()) return std::unexpected(SmokeProbeError{SmokeProbeError::EmptyBackendResponse{}});
    auto envelope = decode_backend_envelope(first_line);
    if (!envelope) return fail({envelope.error().to_string()});
    if (!envelope->snapshot) return std::unexpected(SmokeProbeError{SmokeProbeError::MissingSnapshot{}});
    return std::move(*envelope->snapshot);
}

SmokeExchange smoke_exchange_for(const RuntimeOptions& options) {
    std::optional<QString> override_value;
    if (const char* value = std::getenv(backend_executable_resolver::override_variable)) {
        override_value = QString::fromLocal8Bit(value);
    }
    // No Qt application exists yet, so the app's directory comes from the kernel's record.
    const auto bundle = current_app_bundle();
    const auto application_dir = QString::fromStdString(bundle.executable.parent_path().string());
    SmokeExchange exchange;
    if (const auto found = backend_executable_resolver::resolve(override_value, application_dir)) {
        exchange.executable = std::filesystem::path(found->toStdString());
    }
    exchange.environment_overrides = backend_environment(options);
    return exchange;
}

namespace synchronous_launch_smoke_probe {

std::optional<int> run_if_handled(const RuntimeOptions& options, SmokeReporter& reporter,
                                  const SmokeExchange& exchange) {
    if (!options.is_smoke_test || options.interactive_menu_smoke) return std::nullopt;
    if (options.demo_artifact_boundary || options.demo_detail_routing) {
        reporter.emit_success(options, ScenarioLibrary::detail_opened(), false, false);
        return 0;
    }
    const auto snapshot = fetch_backend_snapshot(exchange);
    if (!snapshot) {
        reporter.emit_failure(options, std::string(smoke_failure_prefix) + snapshot.error().description());
        return 1;
    }
    reporter.emit_success(options, *snapshot, false, false);
    return 0;
}

void exit_if_handled(const RuntimeOptions& options) {
    if (!options.is_smoke_test || options.interactive_menu_smoke) return;
    // Only a run the check handles pays for finding the engine.
    const auto status = run_if_handled(options, standard_smoke_reporter(), smoke_exchange_for(options));
    if (status) std::exit(*status);
}

}  // namespace synchronous_launch_smoke_probe

}  // namespace tembrix::app_ui
