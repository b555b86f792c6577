// One function per command; `run_command` dispatches the parsed command line to them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "main/command_args.hpp"
#include "platform/process_platform.hpp"

namespace tembrix {

// Runs the command; its result is the status the process exits with (0 for every command but
// `wrap`, which passes on how its command ended) or the error to report.
[[nodiscard]] Result<int> run_command(const CliCommand& command);

[[nodiscard]] Status launch_menu_bar_app();
[[nodiscard]] Result<int> run_wrap_command(const WrapArgs& args);
[[nodiscard]] Status inspect_process(std::int32_t pid);
[[nodiscard]] Status run_export_report();
[[nodiscard]] Status print_config_path();
[[nodiscard]] Status print_data_dir();
[[nodiscard]] Status run_generate_design_tests(const std::string& output);
[[nodiscard]] Status run_export_swiftui_snapshot(const std::optional<std::string>& detail_key);
// The indented snapshot document that export-swiftui-snapshot prints (without its line feed);
// creates the data directories and opens the store as the command does. Memory is read from the
// machine unless a platform is handed in (tests).
[[nodiscard]] Result<std::string> export_swiftui_snapshot_document(
    const std::optional<std::string>& detail_key,
    std::shared_ptr<const platform::ProcessPlatform> platform = nullptr);
[[nodiscard]] Status run_ui_backend_command();
[[nodiscard]] Error status_smoke_retired_error();
[[nodiscard]] Status run_support_bundle();

// Writes `text` and a newline to standard output and flushes; a failed write (a closed pipe,
// a full disk) is an error rather than silently lost output.
[[nodiscard]] Status print_stdout_line(std::string_view text);

}  // namespace tembrix
