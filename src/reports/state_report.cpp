/*
 * Turns copies of the monitor state, the action log, the configuration, the baselines and the
 * storage usage into one StateReport, with labels and byte counts already put into words.
 * build_state_report filters the groups first, and that one list then feeds the group entries, the
 * top suspects and the watched count. The helpers each map one source record to its report record
 * and share no state. Missing values stay empty optionals here and become null when the report is
 * serialized. The clock is not read: the caller passes the time stamp as text.
 */
#include "reports/state_report.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "process_meta/process_tree_label.hpp"
#include "reports/labels.hpp"

namespace tembrix::reports {

namespace {

ReportAppGroup app_group_entry(const AppGroup& group) {
    // The recorded peak can lie below the current footprint, and a report must not show a peak
    // smaller than the present value: a peak of 300 with a footprint of 350 is reported as 350.
    const std::uint64_t peak = std::max(group.peak_footprint_bytes, group.footprint_bytes);
    // Designated initializers have to follow the declaration order of ReportAppGroup, so a member
    // added to the struct must be added at the same place here.
    ReportAppGroup entry{
        .key = group.key,
        .display_name = group.display_name,
        .archetype = std::string(archetype_label(group.archetype)),
        .aggregate_footprint = format_bytes(group.footprint_bytes),
        .aggregate_footprint_bytes = group.footprint_bytes,
        .aggregate_peak_footprint = format_bytes(peak),
        .aggregate_peak_footprint_bytes = peak,
        .aggregate_cpu_percent = std::nullopt,
        .frontmost_process_count = group.frontmost_count,
        .background_process_count = group.background_count,
        .child_count = group.pids.size(),
        .process_tree = group.process_tree,
        .process_tree_label = process_meta::process_tree_label(group),
        .score = group.score.score,
        .verdict = std::string(verdict_label(group.score.verdict)),
        .confidence = std::string(confidence_label(group.score.confidence)),
        .reasons = group.score.reasons,
        .tags = {},
    };
    // NaN and infinity leave the optional empty, so the entry says that there is no value instead
    // of carrying a number that JSON cannot express.
    if (std::isfinite(group.cpu_percent)) entry.aggregate_cpu_percent = group.cpu_percent;
    for (const Tag tag : group.score.tags) entry.tags.emplace_back(tag_label(tag));
    return entry;
}

// The groups at or above the suspect threshold, highest score first; equal scores keep the
// monitor's order (largest footprint first).
std::vector<ReportSuspect> top_suspects(const std::vector<AppGroup>& groups, std::uint32_t suspect_threshold) {
    // These point into the caller's vector, which saves copying whole groups for the sort. They
    // stay valid because groups is not changed here and the entries copy what they need before the
    // return.
    std::vector<const AppGroup*> suspects;
    for (const AppGroup& group : groups) {
        // The threshold itself counts: with 60 configured, a score of 60 is in and 59 is out. A
        // threshold of 0 lets in all groups.
        if (group.score.score >= suspect_threshold) suspects.push_back(&group);
    }
    // The comparison must stay strict, since sorting requires that equal elements are not ordered
    // before each other. Scores 70, 90, 70 become 90, then the first 70, then the second.
    std::ranges::stable_sort(suspects,
                             [](const AppGroup* a, const AppGroup* b) { return a->score.score > b->score.score; });
    // Cutting after the sort drops the lowest scores. When a tie crosses the limit, the groups
    // that came earlier in the monitor's order keep their places.
    if (suspects.size() > kTopSuspectLimit) suspects.resize(kTopSuspectLimit);
    std::vector<ReportSuspect> entries;
    entries.reserve(suspects.size());
    for (const AppGroup* group : suspects) {
        entries.push_back(ReportSuspect{
            .key = group->key,
            .display_name = group->display_name,
            .score = group->score.score,
            .verdict = std::string(verdict_label(group->score.verdict)),
            .aggregate_footprint = format_bytes(group->footprint_bytes),
            .reasons = group->score.reasons,
        });
    }
    return entries;
}

ReportSession session_entry(const session::ActiveSession& active) {
    ReportSession entry{
        .id = active.session.id.to_string(),
        .command_line = active.session.command_line,
        .status = std::string(session_status_label(active.session.status)),
        .score = std::nullopt,
    };
    // A session without a score keeps nullopt, so it cannot be mistaken for one that scored 0.
    if (active.score) entry.score = active.score->score;
    return entry;
}

// Tests for presence, not for zero: a recorded footprint of 0 bytes still gets a text, and only a
// missing one gives nullopt.
std::optional<std::string> footprint_text(const std::optional<std::uint64_t>& bytes) {
    if (!bytes) return std::nullopt;
    return format_bytes(*bytes);
}

std::optional<std::string> pressure_text(const std::optional<PressureLevel>& level) {
    if (!level) return std::nullopt;
    return std::string(pressure_label(*level));
}

// Each footprint's text is made from the same optional that is copied beside it, so the two are
// both present or both missing.
ReportAction action_entry(const ActionRecord& record) {
    // The pid is left out on purpose: it means nothing once the process is gone.
    return ReportAction{
        .timestamp_ms = record.timestamp_ms,
        .app_group_key = record.app_group_key,
        .action = std::string(action_label(record.action)),
        .reason = record.reason,
        .success = record.success,
        .pre_footprint = footprint_text(record.pre_footprint_bytes),
        .pre_footprint_bytes = record.pre_footprint_bytes,
        .post_footprint = footprint_text(record.post_footprint_bytes),
        .post_footprint_bytes = record.post_footprint_bytes,
        .pre_pressure_level = pressure_text(record.pre_pressure_level),
        .post_pressure_level = pressure_text(record.post_pressure_level),
        .outcome_summary = record.outcome_summary,
    };
}

// Baselines are looked up by group key and uptime bucket together, so one app group can have
// several entries here, one for each bucket.
ReportBaseline baseline_entry(const BaselineRecord& record) {
    return ReportBaseline{
        .app_group_key = record.app_group_key,
        .uptime_bucket_secs = record.uptime_bucket_secs,
        .median_footprint = format_bytes(record.median_footprint_bytes),
        .p90_footprint = format_bytes(record.p90_footprint_bytes),
        .healthy_run_count = record.healthy_run_count,
    };
}

// The mode, budget and retention come from the configuration and are filled in even without a
// measurement; usage and notes depend on one.
ReportStorage storage_block(const TembrixConfig& config, const std::optional<StorageUsage>& usage) {
    ReportStorage storage{
        .mode = std::string(storage_mode_label(config.storage_mode)),
        .total_budget_mb = config.storage.total_storage_budget_mb,
        .current_usage = std::nullopt,
        .retention = ReportRetention{.artifact_retention_days = config.storage.artifact_retention_days,
                                     .logs_retention_days = config.storage.logs_retention_days,
                                     .history_retention_days = config.storage.history_retention_days},
        .notes = {},
    };
    // Without a measurement there is nothing to say about what pruning or the cap did.
    if (!usage) return storage;
    storage.current_usage = ReportStorageUsage{
        .total_bytes = usage->total_bytes,
        .total_human = format_bytes(usage->total_bytes),
        .artifacts_bytes = usage->artifacts_bytes,
        .database_bytes = usage->database_bytes,
        .logs_bytes = usage->logs_bytes,
        .exports_bytes = usage->exports_bytes,
        .artifact_count = usage->artifact_count,
    };
    // Two cases give no note: no freed amount is recorded, or the last run freed 0 bytes. The
    // presence test must come first, because the second test reads the value.
    if (usage->last_prune_freed_bytes && *usage->last_prune_freed_bytes != 0) {
        storage.notes.push_back(pruning_note(*usage->last_prune_freed_bytes));
    }
    // With no artifacts stored there is no output that the cap could have shortened, so the
    // setting alone does not bring up the note.
    if (usage->artifact_count != 0 && config.storage.truncate_large_artifacts) {
        storage.notes.emplace_back(kSoftCapNote);
    }
    return storage;
}

}  // namespace

// A freed amount of 0 would still produce a sentence here; leaving it out is up to the caller, as
// storage_block does.
std::string pruning_note(std::uint64_t freed_bytes) {
    return fmt::format("automatic pruning freed {} on last run", format_bytes(freed_bytes));
}

// Takes no lock itself, so the caller must hand in data that does not change during the call. The
// time stamp is passed by value and moved into the report.
StateReport build_state_report(const app::MonitorState& state, const std::vector<ActionRecord>& actions,
                               const TembrixConfig& config, const std::vector<BaselineRecord>& baselines,
                               const std::optional<StorageUsage>& storage_usage, std::string timestamp) {
    StateReport report;
    report.timestamp = std::move(timestamp);
    // Tembrix's own processes (the engine, the app, the tools it runs to trace or capture) are
    // no finding of the user's programs: the report leaves them out as the popover does.
    std::vector<AppGroup> groups;
    // The full count is an upper bound, so the filtered copies below are added without the vector
    // growing again.
    groups.reserve(state.groups.size());
    for (const AppGroup& group : state.groups) {
        if (!app::is_own_key(state, group.key)) groups.push_back(group);
    }
    report.app_groups.reserve(groups.size());
    for (const AppGroup& group : groups) report.app_groups.push_back(app_group_entry(group));
    // Passing the filtered list matters because of the limit: an own group with a high score would
    // otherwise take one of the ten places from a user's program.
    report.top_suspects = top_suspects(groups, config.suspect_threshold);
    for (const auto& active : state.active_sessions) report.active_sessions.push_back(session_entry(active));
    // Actions are taken in the order and number handed in; the limit on how many are listed is
    // applied by the caller.
    for (const ActionRecord& record : actions) report.recent_actions.push_back(action_entry(record));
    report.config_snapshot = ReportConfigSnapshot{
        .enumerate_interval_secs = config.enumerate_interval_secs,
        .startup_grace_secs = config.startup_grace_secs,
        .footprint_floor_mb = config.footprint_floor_mb,
        .suspect_threshold = config.suspect_threshold,
        .critical_threshold = config.critical_threshold,
        .auto_manage_enabled = config.auto_manage_enabled,
        .critical_hold_secs = config.critical_hold_secs,
    };
    // Nor is what the monitor learned of them, whether they run now or are known by their key.
    for (const BaselineRecord& record : baselines) {
        // Either test is enough to drop a record: the first needs the current state, the second
        // goes by the key alone and so also works for a program that is not running.
        if (app::is_own_key(state, record.app_group_key) || app::is_own_group_key(record.app_group_key)) continue;
        report.baselines_summary.push_back(baseline_entry(record));
    }
    // The suspect and critical counts are taken over from the state, while the watched count is
    // worked out here against the fixed kWatchedScore. A group scoring 30 is watched even if the
    // suspect threshold is 60.
    report.summary = ReportSummary{
        .total_ram = format_bytes(state.total_ram_bytes),
        .available_ram = format_bytes(state.available_ram_bytes),
        .suspect_count = state.suspect_count,
        .critical_count = state.critical_count,
        .watched_groups = static_cast<std::uint64_t>(std::ranges::count_if(
            groups, [](const AppGroup& group) { return group.score.score >= kWatchedScore; })),
    };
    report.storage = storage_block(config, storage_usage);
    // Only a wrapped run that is still going has allocator logging behind its findings.
    const bool probing = std::ranges::any_of(state.active_sessions, [](const session::ActiveSession& active) {
        // With no sessions at all any_of gives false, so the passive note is set. A session that
        // is listed but no longer running does not hold the note back either.
        return active.session.status == SessionStatus::Running;
    });
    if (!probing) report.evidence_note = std::string(kPassiveObservationNote);
    return report;
}

}  // namespace tembrix::reports
