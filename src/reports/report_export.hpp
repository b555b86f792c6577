// Writing the state report: its time stamps, its file in the data directory's "reports"
// folder, and the two ways the engine exports it (the command line and the app's command).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/monitor_state.hpp"
#include "app/service_state.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/bookkeeping.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/store.hpp"

namespace tembrix::reports {

using ReportTime = std::chrono::sys_time<std::chrono::nanoseconds>;
// Where the export reads the time; tests hand in a fixed one.
using ReportClock = std::function<ReportTime()>;
[[nodiscard]] ReportTime system_report_time();

// RFC 3339 in UTC: "2024-03-05T07:08:09" then ".123", ".123456" or ".123456789" when there is a
// sub-second part (the fewest of these that hold it exactly), then "+00:00".
[[nodiscard]] std::string rfc3339_utc(ReportTime time);
// "report_<UTC %Y%m%d_%H%M%S>.json"
[[nodiscard]] std::string report_file_name(ReportTime time);

// Writes `body` beside `target` and renames it over that name, so the name holds either nothing
// or the whole text; an older file of that name is replaced. Errors carry the OS text.
[[nodiscard]] Status write_report_file(const std::filesystem::path& target, std::string_view body);

// The body of a report whose serializer failed: {"error": "<message>"}.
[[nodiscard]] std::string serialization_error_body(const Error& error);

// Builds the report, writes it to <data dir>/reports/report_<stamp>.json (creating the folder
// when missing, replacing a file of the same name) and returns the file's path. The text goes to
// a temporary file in the folder first and is renamed into place, so the final name never holds
// half a report. An error carries the operating system's text. Should the serializer fail, the
// file holds {"error": "<message>"} and the export still succeeds.
[[nodiscard]] Result<std::filesystem::path> export_report(const app::MonitorState& state,
                                                          const std::vector<ActionRecord>& actions,
                                                          const TembrixConfig& config,
                                                          const std::vector<BaselineRecord>& baselines,
                                                          const std::optional<StorageUsage>& storage_usage,
                                                          const ReportClock& clock = system_report_time);

// The service's export: copies the configuration under its lock, the newest 100 actions under
// the store's lock and every baseline of the index under the index's lock (in the index's own
// order), one lock at a time, then exports with the state's own storage usage.
[[nodiscard]] Result<std::filesystem::path> export_report_for_ui(const app::MonitorState& state,
                                                                 const SharedStore& store,
                                                                 const app::ConfigHandle& config,
                                                                 scoring::SharedBaselineIndex& baselines,
                                                                 const ReportClock& clock = system_report_time);

// How many actions the report lists.
inline constexpr std::int64_t kReportActionLimit = 100;

}  // namespace tembrix::reports
