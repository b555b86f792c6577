// What a wrapped run takes from where it was started, before its command starts: the settings a
// relaunch hands over (its log budget, the program's own environment), the tracer to run the
// command under, and whether the command can be started at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tembrix::session {

// Set for a wrapped relaunch, whose output goes to a log file: the run keeps everything written
// to its standard output and error, the command's output included, within this many bytes (the
// log budget) and drops the rest after a note. Taken out of the command's environment.
inline constexpr std::string_view kWrapLogLimitEnv = "TEMBRIX_WRAP_LOG_LIMIT";

// Set for a wrapped relaunch: the run's standard input holds the environment its command is
// started with, as "NAME=value" entries each ended by a NUL, while the run itself keeps its own
// (the engine's: its data directory, its configuration). Taken out of the command's environment.
inline constexpr std::string_view kWrapEnvironmentOnInputEnv = "TEMBRIX_WRAP_ENV_ON_STDIN";

// The command's environment as a relaunch hands it over (kWrapEnvironmentOnInputEnv), read to
// its end, standard input then put on /dev/null; none when the variable is not set. The error
// says why it could not be read: the command must not start with any other.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> take_command_environment();

// The log budget a relaunch asks for (kWrapLogLimitEnv), taken out of the environment so that the
// program does not inherit it; none when it is unset or not a number.
[[nodiscard]] std::optional<std::uint64_t> take_log_limit();

// The tracer to run the command under, or the line that says why the run records no trace.
struct TracerChoice {
    std::optional<std::filesystem::path> tracer;
    std::string without;
};

// The tracer to run the command under (platform::find_allocation_tracer); the variable that may
// name it is taken out of the environment, so that the command does not inherit it.
[[nodiscard]] TracerChoice take_allocation_tracer();

// Why the program cannot be started, naming it: a name that PATH does not find, or a path that
// is no executable file. Nothing when it can be.
[[nodiscard]] std::optional<Error> unstartable(const std::string& program);

}  // namespace tembrix::session
