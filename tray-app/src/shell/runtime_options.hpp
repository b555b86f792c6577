// The app's start-up options: one record read once from the command line and the environment,
// before any Qt object exists, and never changed afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tembrix::app_ui {

struct RuntimeOptions {
    bool is_smoke_test = false;
    std::optional<std::string> smoke_home;
    // Absolute: a relative path was resolved against the working directory at parse time.
    std::optional<std::filesystem::path> smoke_log_path;
    bool demo_artifact_boundary = false;
    bool demo_detail_routing = false;
    bool interactive_menu_smoke = false;
    bool advanced_history_smoke = false;
    bool export_feedback_smoke = false;
    bool recovery_feedback_smoke = false;
    bool restart_feedback_smoke = false;
    std::optional<std::string> restart_feedback_target_key;
    std::optional<std::int32_t> recovery_smoke_pid;

    bool operator==(const RuntimeOptions&) const = default;
};

// Reads one environment variable; none when it is not set (an empty value is a value).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The argument after the first one equal to `flag`; none when the flag is missing or last.
[[nodiscard]] std::optional<std::string> value_for(std::string_view flag, std::span<const std::string> arguments);

// `arguments` starts with the executable path, as the platform gives it.
[[nodiscard]] RuntimeOptions parse_runtime_options(std::span<const std::string> arguments,
                                                   const EnvironmentLookup& environment,
                                                   const std::filesystem::path& working_directory);

// The process's own arguments and environment.
[[nodiscard]] RuntimeOptions runtime_options_from_process(int argc, const char* const* argv);

// Entries the engine child gets on top of the app's environment: HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME for a smoke home (also when it is empty), and the recovery target pid when it came as a flag, since the engine only
// reads it from its environment and would otherwise never see the target.
[[nodiscard]] std::map<std::string, std::string> backend_environment(const RuntimeOptions& options);

}  // namespace tembrix::app_ui
