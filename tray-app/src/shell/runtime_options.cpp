/*
 * Turns command-line arguments and environment variables into one RuntimeOptions record, and turns
 * part of that record back into variables for a child process. runtime_options_from_process
 * gathers the real arguments, a getenv lookup and the working directory, then passes them to
 * parse_runtime_options, which takes all three as parameters. For each option the flag is tried
 * first and the variable second.
 */
#include "shell/runtime_options.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "contract/pid.hpp"

namespace tembrix::app_ui {
namespace {

// Shared by the parser and backend_environment, so the child finds the pid under the name the app
// itself reads.
constexpr std::string_view recovery_pid_variable = "TEMBRIX_UI_RECOVERY_SMOKE_PID";

// Compares whole arguments, so "--smoke-test=1" does not match "--smoke-test".
bool has_argument(std::string_view flag, std::span<const std::string> arguments) {
    for (const auto& argument : arguments) {
        if (argument == flag) return true;
    }
    return false;
}

// Only "1" switches on: "true", "yes" or " 1" are deliberately off, so a stray value in a
// login shell cannot turn an ordinary launch into a smoke run.
bool switch_option(std::string_view flag, std::string_view variable, std::span<const std::string> arguments,
                   const EnvironmentLookup& environment) {
    // A flag outranks its variable: with --smoke-test given, TEMBRIX_UI_SMOKE_TEST=0 does not
    // switch the run off.
    if (has_argument(flag, arguments)) return true;
    const auto value = environment(variable);
    return value && *value == "1";
}

std::optional<std::string> text_option(std::string_view flag, std::string_view variable,
                                       std::span<const std::string> arguments, const EnvironmentLookup& environment) {
    // A flag that comes last has no value, so the variable is still consulted. An empty argument
    // after the flag is a value and wins over the variable.
    if (auto value = value_for(flag, arguments)) return value;
    return environment(variable);
}

}  // namespace

std::optional<std::string> value_for(std::string_view flag, std::span<const std::string> arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != flag) continue;
        // The next argument is taken as it stands, even when it begins with dashes.
        if (i + 1 < arguments.size()) return arguments[i + 1];
        return std::nullopt;
    }
    return std::nullopt;
}

RuntimeOptions parse_runtime_options(std::span<const std::string> arguments, const EnvironmentLookup& environment,
                                     const std::filesystem::path& working_directory) {
    RuntimeOptions options;
    options.is_smoke_test = switch_option("--smoke-test", "TEMBRIX_UI_SMOKE_TEST", arguments, environment);
    options.smoke_home = text_option("--smoke-home", "TEMBRIX_UI_SMOKE_HOME", arguments, environment);
    if (const auto log = text_option("--smoke-log", "TEMBRIX_UI_SMOKE_LOG", arguments, environment)) {
        const std::filesystem::path path(*log);
        // With the working directory /tmp/run, "smoke.log" becomes /tmp/run/smoke.log.
        options.smoke_log_path = path.is_absolute() ? path : working_directory / path;
    }
    options.demo_artifact_boundary =
        switch_option("--demo-artifact-boundary", "TEMBRIX_UI_DEMO_ARTIFACT_BOUNDARY", arguments, environment);
    options.demo_detail_routing =
        switch_option("--demo-detail-routing", "TEMBRIX_UI_DEMO_DETAIL_ROUTING", arguments, environment);
    options.interactive_menu_smoke =
        switch_option("--interactive-menu-smoke", "TEMBRIX_UI_INTERACTIVE_MENU_SMOKE", arguments, environment);
    options.advanced_history_smoke =
        switch_option("--advanced-history-smoke", "TEMBRIX_UI_ADVANCED_HISTORY_SMOKE", arguments, environment);
    options.export_feedback_smoke =
        switch_option("--export-feedback-smoke", "TEMBRIX_UI_EXPORT_FEEDBACK_SMOKE", arguments, environment);
    options.recovery_feedback_smoke =
        switch_option("--recovery-feedback-smoke", "TEMBRIX_UI_RECOVERY_FEEDBACK_SMOKE", arguments, environment);
    options.restart_feedback_smoke =
        switch_option("--restart-feedback-smoke", "TEMBRIX_UI_RESTART_FEEDBACK_SMOKE", arguments, environment);
    options.restart_feedback_target_key = text_option("--restart-feedback-target-key",
                                                      "TEMBRIX_UI_RESTART_FEEDBACK_TARGET_KEY", arguments, environment);
    if (const auto flag = value_for("--recovery-smoke-pid", arguments)) options.recovery_smoke_pid = contract::parse_pid(*flag);
    // The variable is read when the flag is missing and also when its text gave no pid, so an
    // unparsable flag does not hide a usable variable.
    if (!options.recovery_smoke_pid) {
        if (const auto variable = environment(recovery_pid_variable)) options.recovery_smoke_pid = contract::parse_pid(*variable);
    }
    return options;
}

RuntimeOptions runtime_options_from_process(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // A negative argc cast to size_t would become a huge number and make reserve throw, hence the
    // clamp to 0.
    arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
    const EnvironmentLookup environment = [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, so the name is
        // copied first.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        // Copied at once, because a later change to the environment may invalidate getenv's
        // pointer.
        return std::string(value);
    };
    std::error_code error;
    // The error_code form does not throw when the working directory has been deleted, for example.
    // The root then stands in, so a relative log path still becomes absolute.
    auto working_directory = std::filesystem::current_path(error);
    if (error) working_directory = "/";
    return parse_runtime_options(arguments, environment, working_directory);
}

std::map<std::string, std::string> backend_environment(const RuntimeOptions& options) {
    std::map<std::string, std::string> environment;
    if (options.smoke_home) {
        // The engine keeps its files in the XDG places, which the user's own variables would
        // otherwise point at: a smoke run sets them under the smoke home as well (left empty,
        // and so ignored, with an empty home).
        const std::string& home = *options.smoke_home;
        environment["HOME"] = home;
        // Without the check an empty home would give /.local/share, a real path at the root of the
        // file system.
        environment["XDG_DATA_HOME"] = home.empty() ? std::string() : home + "/.local/share";
        environment["XDG_CONFIG_HOME"] = home.empty() ? std::string() : home + "/.config";
    }
    // Written whichever source the pid came from, as the decimal text of the parsed number.
    if (options.recovery_smoke_pid) environment[std::string(recovery_pid_variable)] = std::to_string(*options.recovery_smoke_pid);
    return environment;
}

}  // namespace tembrix::app_ui
