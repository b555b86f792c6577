// The JSON state report: everything the engine knows at one moment (app groups with their scores
// and process trees, top suspects, wrapped sessions, recent actions, a configuration excerpt,
// learned baselines, counts and storage), built from copies its caller hands in and written as
// an indented JSON file into the data directory's "reports" folder. Nothing reads the file back;
// it is for the user and for support. Writing the file: report_export.hpp.
//
// The record mirrors the document member for member, in the document's order; every optional
// member is written as null and every list is written, empty as [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/monitor_state.hpp"
#include "common/error.hpp"
#include "config/config.hpp"
#include "process_meta/records.hpp"
#include "prune/storage_usage.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"

namespace tembrix::reports {

struct ReportAppGroup {
    std::string key;
    std::string display_name;
    std::string archetype;
    std::string aggregate_footprint;
    std::uint64_t aggregate_footprint_bytes = 0;
    std::string aggregate_peak_footprint;
    std::uint64_t aggregate_peak_footprint_bytes = 0;
    std::optional<double> aggregate_cpu_percent;  // none when not finite
    std::uint64_t frontmost_process_count = 0;
    std::uint64_t background_process_count = 0;
    std::uint64_t child_count = 0;
    ProcessTree process_tree;
    std::string process_tree_label;
    std::uint32_t score = 0;
    std::string verdict;
    std::string confidence;
    std::vector<std::string> reasons;
    std::vector<std::string> tags;
};

struct ReportSuspect {
    std::string key;
    std::string display_name;
    std::uint32_t score = 0;
    std::string verdict;
    std::string aggregate_footprint;
    std::vector<std::string> reasons;
};

struct ReportSession {
    std::string id;
    std::string command_line;
    std::string status;
    std::optional<std::uint32_t> score;  // none when no live group holds the session's root
};

struct ReportAction {
    std::int64_t timestamp_ms = 0;
    std::string app_group_key;
    std::string action;
    std::string reason;
    bool success = false;
    std::optional<std::string> pre_footprint;
    std::optional<std::uint64_t> pre_footprint_bytes;
    std::optional<std::string> post_footprint;
    std::optional<std::uint64_t> post_footprint_bytes;
    std::optional<std::string> pre_pressure_level;
    std::optional<std::string> post_pressure_level;
    std::optional<std::string> outcome_summary;
};

struct ReportConfigSnapshot {
    double enumerate_interval_secs = 0.0;
    std::uint64_t startup_grace_secs = 0;
    std::uint64_t footprint_floor_mb = 0;
    std::uint32_t suspect_threshold = 0;
    std::uint32_t critical_threshold = 0;
    bool auto_manage_enabled = false;
    std::uint64_t critical_hold_secs = 0;
};

struct ReportBaseline {
    std::string app_group_key;
    std::uint64_t uptime_bucket_secs = 0;
    std::string median_footprint;
    std::string p90_footprint;
    std::uint32_t healthy_run_count = 0;
};

struct ReportSummary {
    std::string total_ram;
    std::string available_ram;
    std::uint64_t suspect_count = 0;
    std::uint64_t critical_count = 0;
    std::uint64_t watched_groups = 0;
};

struct ReportStorageUsage {
    std::uint64_t total_bytes = 0;
    std::string total_human;
    std::uint64_t artifacts_bytes = 0;
    std::uint64_t database_bytes = 0;
    std::uint64_t logs_bytes = 0;
    std::uint64_t exports_bytes = 0;
    std::uint32_t artifact_count = 0;
};

struct ReportRetention {
    std::uint32_t artifact_retention_days = 0;
    std::uint32_t logs_retention_days = 0;
    std::uint32_t history_retention_days = 0;
};

struct ReportStorage {
    std::string mode;
    std::uint64_t total_budget_mb = 0;
    std::optional<ReportStorageUsage> current_usage;
    ReportRetention retention;
    std::vector<std::string> notes;
};

struct StateReport {
    std::string timestamp;
    std::vector<ReportAppGroup> app_groups;
    std::vector<ReportSuspect> top_suspects;
    std::vector<ReportSession> active_sessions;
    std::vector<ReportAction> recent_actions;
    ReportConfigSnapshot config_snapshot;
    std::vector<ReportBaseline> baselines_summary;
    ReportSummary summary;
    ReportStorage storage;
    std::optional<std::string> evidence_note;
};

// At most this many top suspects are listed.
inline constexpr std::size_t kTopSuspectLimit = 10;
// Groups scoring at least this much count as watched, whatever the configured thresholds.
inline constexpr std::uint32_t kWatchedScore = 30;

inline constexpr std::string_view kPassiveObservationNote = "all findings are based on passive observation only";
inline constexpr std::string_view kSoftCapNote = "artifact soft cap is enabled; some outputs may have been truncated";
// "automatic pruning freed <bytes> on last run"
[[nodiscard]] std::string pruning_note(std::uint64_t freed_bytes);

// The report of the given copies, stamped with `timestamp`. The groups of the state's own keys
// are left out of the groups, the top suspects and the watched count, and the baselines of those
// keys and of the keys Tembrix's own programs are stored under (app::is_own_group_key) are left
// out of the baselines.
[[nodiscard]] StateReport build_state_report(const app::MonitorState& state, const std::vector<ActionRecord>& actions,
                                             const TembrixConfig& config, const std::vector<BaselineRecord>& baselines,
                                             const std::optional<StorageUsage>& storage_usage, std::string timestamp);

// The document as indented JSON, without a final line feed. Text that is not valid UTF-8 (a
// process name or argument can be anything) is repaired to U+FFFD rather than failing.
[[nodiscard]] Result<std::string> serialize_report(const StateReport& report);

}  // namespace tembrix::reports
