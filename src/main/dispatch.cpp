/*
 * Routes a parsed command to the function that carries it out and brings every outcome to one
 * shape, a Result<int>. The visitor picks its branch at compile time from the type the variant
 * holds. Most commands report only a Status, which exit_zero turns into 0 or the same error, while
 * run_wrap_command supplies its own number.
 */
#include <type_traits>
#include <variant>

#include "main/commands.hpp"

namespace tembrix {

namespace {

Result<int> exit_zero(Status status) {
    if (!status) return std::unexpected(std::move(status.error()));
    return 0;
}

}  // namespace

Result<int> run_command(const CliCommand& command) {
    return std::visit(
        [](const auto& args) -> Result<int> {
            using Args = std::decay_t<decltype(args)>;
            // For other alternatives the branch is discarded uncompiled, so args.pid or
            // args.output need exist only in its own type. A new alternative of CliCommand needs a
            // branch here too.
            if constexpr (std::is_same_v<Args, LaunchAppArgs>) return exit_zero(launch_menu_bar_app());
            if constexpr (std::is_same_v<Args, WrapArgs>) return run_wrap_command(args);
            if constexpr (std::is_same_v<Args, InspectArgs>) return exit_zero(inspect_process(args.pid));
            if constexpr (std::is_same_v<Args, ExportReportArgs>) return exit_zero(run_export_report());
            if constexpr (std::is_same_v<Args, PrintConfigPathArgs>) return exit_zero(print_config_path());
            if constexpr (std::is_same_v<Args, PrintDataDirArgs>) return exit_zero(print_data_dir());
            if constexpr (std::is_same_v<Args, GenerateDesignTestsArgs>) {
                return exit_zero(run_generate_design_tests(args.output));
            }
            if constexpr (std::is_same_v<Args, ExportSwiftuiSnapshotArgs>) {
                return exit_zero(run_export_swiftui_snapshot(args.detail_key));
            }
            if constexpr (std::is_same_v<Args, UiBackendArgs>) return exit_zero(run_ui_backend_command());
            if constexpr (std::is_same_v<Args, StatusSmokeArgs>) return std::unexpected(status_smoke_retired_error());
            if constexpr (std::is_same_v<Args, SupportBundleArgs>) return exit_zero(run_support_bundle());
        },
        command);
}

}  // namespace tembrix
