#include <type_traits>
#include <variant>

#include "main/commands.hpp"

namespace tembrix {

Status run_command(const CliCommand& command) {
    return std::visit(
        [](const auto& args) -> Status {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, LaunchAppArgs>) return launch_menu_bar_app();
            if constexpr (std::is_same_v<Args, WrapArgs>) return run_wrap_command(args);
            if constexpr (std::is_same_v<Args, InspectArgs>) return inspect_process(args.pid);
            if constexpr (std::is_same_v<Args, ExportReportArgs>) return run_export_report();
            if constexpr (std::is_same_v<Args, PrintConfigPathArgs>) return print_config_path();
            if constexpr (std::is_same_v<Args, PrintDataDirArgs>) return print_data_dir();
            if constexpr (std::is_same_v<Args, GenerateDesignTestsArgs>) return run_generate_design_tests(args.output);
            if constexpr (std::is_same_v<Args, ExportSwiftuiSnapshotArgs>) {
                return run_export_swiftui_snapshot(args.detail_key);
            }
            if constexpr (std::is_same_v<Args, UiBackendArgs>) return run_ui_backend_command();
            if constexpr (std::is_same_v<Args, StatusSmokeArgs>) return std::unexpected(status_smoke_retired_error());
            if constexpr (std::is_same_v<Args, SupportBundleArgs>) return run_support_bundle();
        },
        command);
}

}  // namespace tembrix
