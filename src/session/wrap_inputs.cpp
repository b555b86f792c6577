/*
 * Takes a wrapped run's handed-over settings out of its own environment and standard input, and
 * checks that its command can be started. The three take functions share one pattern: read a
 * variable, then unset it, so that a command spawned later from this environment does not inherit
 * it. They therefore have to run before the spawn, and a second call finds the variable gone. What
 * they return is held by the caller; nothing is kept here.
 */
#include "session/wrap_inputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/capture_tools.hpp"
#include "platform/desktop.hpp"

namespace tembrix::session {

namespace {

// Far more than any environment the kernel lets a program start with.
constexpr std::size_t kCommandEnvironmentBound = 16u << 20;

// What a run without the tracer says of it, by why there is none.
constexpr std::string_view kTracerNotInstalled = "{} is not installed (package {}): this run records no allocation trace";
constexpr std::string_view kTracingTurnedOff =
    "allocation tracing is turned off ({} is set and empty): this run records no allocation trace";
constexpr std::string_view kTracerNotAProgram =
    "{} names {}, which is not an executable file: this run records no allocation trace";

}  // namespace

std::optional<std::uint64_t> take_log_limit() {
    const std::string name(kWrapLogLimitEnv);
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    std::uint64_t limit = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), limit);
    // The whole text must be a number that fits: "500" gives 500, while "500k", "-1", an empty
    // value or one past 64 bits gives none. This is settled before the unset, since `text` points
    // into the environment's own storage.
    const bool valid = !text.empty() && ec == std::errc() && end == text.data() + text.size();
    ::unsetenv(name.c_str());
    if (!valid) return std::nullopt;
    return limit;
}

Result<std::optional<std::vector<std::string>>> take_command_environment() {
    const std::string name(kWrapEnvironmentOnInputEnv);
    if (std::getenv(name.c_str()) == nullptr) return std::optional<std::vector<std::string>>();
    ::unsetenv(name.c_str());
    std::string list;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error().context("reading the command's environment"));
        }
        // Checked after each read, so the list outgrows the bound by at most one buffer before the
        // run gives up.
        list.append(buffer, static_cast<std::size_t>(got));
        if (list.size() > kCommandEnvironmentBound) {
            return std::unexpected(Error(fmt::format("reading the command's environment: more than {} bytes",
                                                     kCommandEnvironmentBound)));
        }
    }
    // The command reads its input as a terminal's program would: it has none.
    if (const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
        (void)::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    // An entry ends at a NUL or at the end of the input, and empty ones are skipped: "A=1\0\0B=2"
    // gives "A=1" and "B=2". No input at all gives an empty list, which still counts as an
    // environment handed over, unlike none.
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = std::min(list.find('\0', at), list.size());
        if (end > at) entries.emplace_back(list, at, end - at);
        at = end + 1;
    }
    return std::optional<std::vector<std::string>>(std::move(entries));
}

TracerChoice take_allocation_tracer() {
    const std::string name(platform::kAllocationTracerEnv);
    const char* named = std::getenv(name.c_str());
    // Copied, because the messages below need the value after the variable is unset.
    const std::optional<std::string> setting = named != nullptr ? std::optional<std::string>(named) : std::nullopt;
    TracerChoice choice{.tracer = platform::find_allocation_tracer(), .without = {}};
    ::unsetenv(name.c_str());
    if (choice.tracer) return choice;
    if (!setting) {
        choice.without =
            fmt::format(kTracerNotInstalled, platform::kAllocationTracer, platform::kAllocationTracerPackage);
    } else if (setting->empty()) {
        choice.without = fmt::format(kTracingTurnedOff, name);
    } else {
        choice.without = fmt::format(kTracerNotAProgram, name, json::quote(text::repair_utf8(*setting)));
    }
    return choice;
}

std::optional<Error> unstartable(const std::string& program) {
    if (program.find('/') == std::string::npos) {
        if (platform::find_program_on_path(program)) return std::nullopt;
        return Error(fmt::format("{} was not found on PATH", json::quote(program)));
    }
    struct stat info {};
    const auto cannot_run = [&](int error) {
        return Error(fmt::format("cannot run {}: {}", json::quote(program), os_error(error).to_string()));
    };
    // stat follows symbolic links, so a link is judged by its target, and a dangling one reports
    // that no such file exists.
    if (::stat(program.c_str(), &info) != 0) return cannot_run(errno);
    if (S_ISDIR(info.st_mode)) return cannot_run(EISDIR);
    if (!S_ISREG(info.st_mode) || ::access(program.c_str(), X_OK) != 0) return cannot_run(EACCES);
    return std::nullopt;
}

}  // namespace tembrix::session
