// The state report as JSON: an ordered document, so each object keeps the member order of its
// record, written with the engine's own writer (two-space indent, shortest floats with a
// fraction part, non-finite floats as null, invalid UTF-8 repaired).
#include <exception>

#include "common/json.hpp"
#include "reports/state_report.hpp"

namespace tembrix::reports {

namespace {

using json::Ordered;

// Keeps a missing value apart from a zero one: an empty optional becomes null, while an optional
// holding 0 is written as 0.
template <typename T>
Ordered or_null(const std::optional<T>& value) {
    // Both arms are spelled as Ordered because the conditional operator needs one common type, and
    // a number and nullptr have none.
    return value ? Ordered(*value) : Ordered(nullptr);
}

Ordered text_list(const std::vector<std::string>& items) {
    // Starting from array() rather than a default value makes an empty list come out as [], so a
    // reader can loop over it without a null check.
    Ordered list = Ordered::array();
    for (const std::string& item : items) list.push_back(item);
    return list;
}

// The parent's pid and name go through or_null separately, so one can be given while the other is
// null.
Ordered tree_json(const ProcessTree& tree) {
    Ordered roots = Ordered::array();
    for (const std::int32_t pid : tree.root_pids) roots.push_back(pid);
    Ordered out = Ordered::object();
    out["root_pids"] = std::move(roots);
    out["external_parent_pid"] = or_null(tree.external_parent_pid);
    out["external_parent_name"] = or_null(tree.external_parent_name);
    out["max_depth"] = tree.max_depth;
    out["leaf_count"] = tree.leaf_count;
    return out;
}

// The order of these assignments is the member order in the file, so moving a line changes the
// document. Each footprint appears twice, as text to read and as a plain byte count.
Ordered app_group_json(const ReportAppGroup& group) {
    Ordered out = Ordered::object();
    out["key"] = group.key;
    out["display_name"] = group.display_name;
    out["archetype"] = group.archetype;
    out["aggregate_footprint"] = group.aggregate_footprint;
    out["aggregate_footprint_bytes"] = group.aggregate_footprint_bytes;
    out["aggregate_peak_footprint"] = group.aggregate_peak_footprint;
    out["aggregate_peak_footprint_bytes"] = group.aggregate_peak_footprint_bytes;
    // Null here means the sampled value was not finite; a measured zero is written as 0.0.
    out["aggregate_cpu_percent"] = or_null(group.aggregate_cpu_percent);
    out["frontmost_process_count"] = group.frontmost_process_count;
    out["background_process_count"] = group.background_process_count;
    out["child_count"] = group.child_count;
    out["process_tree"] = tree_json(group.process_tree);
    out["process_tree_label"] = group.process_tree_label;
    out["score"] = group.score;
    out["verdict"] = group.verdict;
    out["confidence"] = group.confidence;
    out["reasons"] = text_list(group.reasons);
    out["tags"] = text_list(group.tags);
    return out;
}

// A shorter entry without byte counts, process tree or tags. The full one stands under the same
// key in app_groups, since both lists are made from the same filtered groups.
Ordered suspect_json(const ReportSuspect& suspect) {
    Ordered out = Ordered::object();
    out["key"] = suspect.key;
    out["display_name"] = suspect.display_name;
    out["score"] = suspect.score;
    out["verdict"] = suspect.verdict;
    out["aggregate_footprint"] = suspect.aggregate_footprint;
    out["reasons"] = text_list(suspect.reasons);
    return out;
}

Ordered session_json(const ReportSession& session) {
    Ordered out = Ordered::object();
    out["id"] = session.id;
    out["command_line"] = session.command_line;
    out["status"] = session.status;
    out["score"] = or_null(session.score);
    return out;
}

// The text and the byte count of a footprint are null together, because action_entry derives both
// from the same optional.
Ordered action_json(const ReportAction& action) {
    Ordered out = Ordered::object();
    out["timestamp_ms"] = action.timestamp_ms;
    out["app_group_key"] = action.app_group_key;
    out["action"] = action.action;
    out["reason"] = action.reason;
    out["success"] = action.success;
    out["pre_footprint"] = or_null(action.pre_footprint);
    out["pre_footprint_bytes"] = or_null(action.pre_footprint_bytes);
    out["post_footprint"] = or_null(action.post_footprint);
    out["post_footprint_bytes"] = or_null(action.post_footprint_bytes);
    out["pre_pressure_level"] = or_null(action.pre_pressure_level);
    out["post_pressure_level"] = or_null(action.post_pressure_level);
    out["outcome_summary"] = or_null(action.outcome_summary);
    return out;
}

// The interval is a double and so is written with a fraction part, 5 as 5.0; the other members are
// integers and one boolean.
Ordered config_json(const ReportConfigSnapshot& config) {
    Ordered out = Ordered::object();
    out["enumerate_interval_secs"] = config.enumerate_interval_secs;
    out["startup_grace_secs"] = config.startup_grace_secs;
    out["footprint_floor_mb"] = config.footprint_floor_mb;
    out["suspect_threshold"] = config.suspect_threshold;
    out["critical_threshold"] = config.critical_threshold;
    out["auto_manage_enabled"] = config.auto_manage_enabled;
    out["critical_hold_secs"] = config.critical_hold_secs;
    return out;
}

// The two footprints appear as text alone; unlike in a group's entry, no byte count stands beside
// them.
Ordered baseline_json(const ReportBaseline& baseline) {
    Ordered out = Ordered::object();
    out["app_group_key"] = baseline.app_group_key;
    out["uptime_bucket_secs"] = baseline.uptime_bucket_secs;
    out["median_footprint"] = baseline.median_footprint;
    out["p90_footprint"] = baseline.p90_footprint;
    out["healthy_run_count"] = baseline.healthy_run_count;
    return out;
}

// suspect_count can be larger than the length of top_suspects, which stops at ten entries: with 12
// suspects counted, at most 10 are listed.
Ordered summary_json(const ReportSummary& summary) {
    Ordered out = Ordered::object();
    out["total_ram"] = summary.total_ram;
    out["available_ram"] = summary.available_ram;
    out["suspect_count"] = summary.suspect_count;
    out["critical_count"] = summary.critical_count;
    out["watched_groups"] = summary.watched_groups;
    return out;
}

// total_human is the text form of total_bytes; the four parts are given in bytes alone.
Ordered usage_json(const ReportStorageUsage& usage) {
    Ordered out = Ordered::object();
    out["total_bytes"] = usage.total_bytes;
    out["total_human"] = usage.total_human;
    out["artifacts_bytes"] = usage.artifacts_bytes;
    out["database_bytes"] = usage.database_bytes;
    out["logs_bytes"] = usage.logs_bytes;
    out["exports_bytes"] = usage.exports_bytes;
    out["artifact_count"] = usage.artifact_count;
    return out;
}

// The retention object is built first but lands after current_usage, because a member's place is
// set when it is assigned to out, not when its value is made.
Ordered storage_json(const ReportStorage& storage) {
    Ordered retention = Ordered::object();
    retention["artifact_retention_days"] = storage.retention.artifact_retention_days;
    retention["logs_retention_days"] = storage.retention.logs_retention_days;
    retention["history_retention_days"] = storage.retention.history_retention_days;
    Ordered out = Ordered::object();
    out["mode"] = storage.mode;
    out["total_budget_mb"] = storage.total_budget_mb;
    // The measurement is a struct whose members usage_json has to name, so or_null cannot convert
    // it and the null case is written out here.
    out["current_usage"] = storage.current_usage ? usage_json(*storage.current_usage) : Ordered(nullptr);
    out["retention"] = std::move(retention);
    out["notes"] = text_list(storage.notes);
    return out;
}

// Converts the entries in the order given, so any sorting or cutting has to be done beforehand, as
// top_suspects does. An empty vector gives [].
template <typename Entry, typename ToJson>
Ordered list_json(const std::vector<Entry>& entries, ToJson&& to_json) {
    Ordered list = Ordered::array();
    for (const Entry& entry : entries) list.push_back(to_json(entry));
    return list;
}

// All ten members are assigned whatever the report holds, so a reader finds the same top-level
// names in each serialized report, with [] or null where there is nothing to say.
Ordered report_json(const StateReport& report) {
    Ordered out = Ordered::object();
    out["timestamp"] = report.timestamp;
    out["app_groups"] = list_json(report.app_groups, app_group_json);
    out["top_suspects"] = list_json(report.top_suspects, suspect_json);
    out["active_sessions"] = list_json(report.active_sessions, session_json);
    out["recent_actions"] = list_json(report.recent_actions, action_json);
    out["config_snapshot"] = config_json(report.config_snapshot);
    out["baselines_summary"] = list_json(report.baselines_summary, baseline_json);
    out["summary"] = summary_json(report.summary);
    out["storage"] = storage_json(report.storage);
    out["evidence_note"] = or_null(report.evidence_note);
    return out;
}

}  // namespace

// Building the document and writing it both happen inside the try, so a standard exception from
// either, a failed allocation included, comes back as an Error with the exception's text. The
// caller can then still write a file that holds that message.
Result<std::string> serialize_report(const StateReport& report) {
    try {
        return json::write(report_json(report), json::Layout::Indented);
    } catch (const std::exception& e) {
        return std::unexpected(Error(e.what()));
    }
}

}  // namespace tembrix::reports
