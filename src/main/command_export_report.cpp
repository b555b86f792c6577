/*
 * Makes a one-time report: it gathers config, baselines and recent actions, builds a single
 * monitor state from them, writes the report and prints its path. The data directories are made
 * before the store is opened, and a failure in any of the steps that can report one ends the
 * command before a path is printed.
 */
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "common/text.hpp"
#include "config/config.hpp"
#include "config/data_dir.hpp"
#include "main/commands.hpp"
#include "platform/process_platform.hpp"
#include "prune/storage_usage.hpp"
#include "reports/one_time_scan.hpp"
#include "reports/report_export.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/store.hpp"

namespace tembrix {

Status run_export_report() {
    log::install_fixed_logging("warn");
    if (auto made = ensure_data_dirs(); !made) return made;
    const TembrixConfig config = load_config();
    auto store = open_store();
    if (!store) return std::unexpected(std::move(store.error()));

    const std::vector<BaselineRecord> baselines = load_baselines(*store);
    const BaselineMap index = index_baselines(baselines);
    std::vector<ActionRecord> actions = recent_actions(*store, reports::kReportActionLimit);

    const app::MonitorState state =
        reports::one_time_monitor_state(config, *store, index, actions, platform::make_linux_platform());

    // Measured again so that the report's storage picture is as fresh as its file.
    StorageUsageCache fresh;
    const StorageUsage usage = measure_storage_usage(fresh);
    auto path = reports::export_report(state, actions, config, baselines, usage);
    if (!path) return std::unexpected(std::move(path.error()));
    // Linux paths are plain bytes and need not be UTF-8, so the text is repaired for printing; the
    // file keeps its real name.
    return print_stdout_line(text::repair_utf8(path->string()));
}

}  // namespace tembrix
