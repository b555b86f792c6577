#include "platform/capture_tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/desktop.hpp"
#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace tembrix::platform {

namespace {

constexpr std::string_view kStderrSeparator = "\n--- stderr ---\n";

auto artifacts_log() { return log::logger("tembrix::artifacts"); }

// A tool of the table that is not installed says where to get it; any other failure is told
// as it is.
std::string start_failure_text(const std::string& program, const Error& error) {
    std::string text = fmt::format("Failed to run '{}': {}", program, error.to_string());
    const auto package = capture_tool_package(program);
    if (package && error.to_string().ends_with(os_error_text(ENOENT))) {
        text += fmt::format("\n'{}' is not installed; it comes with the Debian package {}.", program, *package);
    }
    return text;
}

std::string status_failure_text(const std::string& program, const Error& error) {
    return fmt::format("Failed to check status of '{}': {}", program, error.to_string());
}

std::string timeout_text(const std::string& program, clock::Monotonic::duration limit) {
    return fmt::format("Command '{}' timed out after {}s and was killed.", program,
                       std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::string collect_failure_text(const std::string& program, const Error& error) {
    return fmt::format("Failed to read output from '{}': {}", program, error.to_string());
}

std::string truncation_note(std::uint64_t soft_cap) {
    return fmt::format("\n--- TRUNCATED: output exceeded {} byte soft cap ---\n", soft_cap);
}

}  // namespace

std::vector<CaptureToolSpec> capture_tool_specs(Pid pid) {
    const std::string pid_text = std::to_string(pid);
    return {
        {"vmmap", "pmap", {"-x", pid_text}},
        {"leaks", "grep", {"-E", "^(Rss|Pss|Anonymous|Swap)", "/proc/" + pid_text + "/smaps_rollup"}},
    };
}

std::optional<std::string_view> capture_tool_package(std::string_view program) {
    static constexpr std::pair<std::string_view, std::string_view> kPackages[] = {
        {"pmap", "procps"}, {"grep", "grep"}, {"lsof", "lsof"}, {"strace", "strace"}, {"heaptrack", "heaptrack"},
    };
    for (const auto& [name, package] : kPackages) {
        if (name == program) return package;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> find_allocation_tracer(std::optional<std::string_view> search_path) {
    if (const char* named = std::getenv(std::string(kAllocationTracerEnv).c_str())) {
        if (*named == '\0') return std::nullopt;
        struct stat info {};
        if (::stat(named, &info) != 0 || !S_ISREG(info.st_mode) || ::access(named, X_OK) != 0) return std::nullopt;
        return std::filesystem::path(named);
    }
    return find_program_on_path(kAllocationTracer, search_path);
}

Status write_artifact_file(const std::filesystem::path& path, std::string_view bytes) {
    // Written under a name of its own and renamed into place once whole: a full disk or a size
    // limit leaves the file as it was (or absent), never cut short or empty.
    const std::filesystem::path partial = path.string() + std::string(kPartialFileSuffix);
    // Evidence is the user's alone, like everything under the data directory.
    UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(last_os_error());
    const auto fail = [&partial](Error error) -> Status {
        (void)::unlink(partial.c_str());
        return std::unexpected(std::move(error));
    };
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    if (::close(fd.release()) != 0 && errno != EINTR) return fail(last_os_error());
    if (::rename(partial.c_str(), path.c_str()) != 0) return fail(last_os_error());
    return {};
}

bool run_capture_tool(const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& output_path, bool truncate, std::uint64_t soft_cap,
                      clock::Monotonic::duration time_limit) {
    SpawnOptions options;
    options.program = program;
    options.args = arguments;
    // The tool is the engine's own process, never an app of the user's.
    options.extra_env = {own_process_marker()};
    // Standard input stays /dev/null: the engine's own may be the service's request pipe.
    auto started = spawn(options);
    if (!started) {
        if (auto written = write_artifact_file(output_path, start_failure_text(program, started.error())); !written) {
            artifacts_log()->warn("failed to write error to {}: {}", output_path.string(), written.error().to_string());
        }
        return false;
    }
    Child& tool = *started;

    const clock::Deadline deadline(time_limit);
    for (;;) {
        // The exit check comes first: a tool that has finished by now is always collected.
        auto exited = tool.try_wait();
        if (!exited) {
            (void)write_artifact_file(output_path, status_failure_text(program, exited.error()));
            return false;
        }
        if (*exited) break;
        if (deadline.passed()) {
            (void)tool.kill(SIGKILL);
            (void)tool.wait();
            (void)write_artifact_file(output_path, timeout_text(program, time_limit));
            return false;
        }
        // Reads both pipes while it waits, so a tool with a large output never stalls on a full one.
        (void)tool.pump(kCapturePollInterval);
    }

    // The tool has gone; what it left in the pipes is read whole. A descendant that holds a pipe
    // open would keep this read going for ever, so it is cut off one more time limit later.
    const auto drained = tool.drain(clock::Deadline(time_limit));
    if (!drained || tool.read_error()) {
        const Error& error = drained ? *tool.read_error() : drained.error();
        (void)write_artifact_file(output_path, collect_failure_text(program, error));
        return false;
    }

    std::string text = tool.take_stdout();
    const std::string err = tool.take_stderr();
    if (!err.empty()) {
        if (!text.empty()) text += kStderrSeparator;
        text += err;
    }
    bool cut = false;
    if (truncate && text.size() > soft_cap) {
        text.resize(static_cast<std::size_t>(soft_cap));  // may fall inside a character
        text += truncation_note(soft_cap);
        cut = true;
    }
    if (auto written = write_artifact_file(output_path, text); !written) {
        artifacts_log()->warn("failed to write capture output to {}: {}", output_path.string(),
                              written.error().to_string());
    }
    return cut;
}

}  // namespace tembrix::platform
