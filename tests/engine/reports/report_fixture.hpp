// A small monitor picture for the state report's tests: two groups (one suspect), two sessions,
// two actions, a baseline and a storage measurement.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor_state.hpp"
#include "config/config.hpp"
#include "prune/storage_usage.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/uuid.hpp"

namespace tembrix::reports::testing {

inline constexpr std::uint64_t kMiB = 1048576;
// Both units are 64 bits wide, so products such as 16 * kGiB, which is 17179869184, do not
// overflow.
inline constexpr std::uint64_t kGiB = 1024 * kMiB;

inline AppGroup scored_group(std::string key, std::uint32_t score, std::uint64_t footprint = 100 * kMiB) {
    AppGroup group;
    // The key is copied here and moved on the next line; the other way round the group would get a
    // moved-from key.
    group.key = key;
    group.display_name = std::move(key);
    group.pids = {1};
    group.process_tree.root_pids = {1};
    group.footprint_bytes = footprint;
    group.peak_footprint_bytes = footprint;
    group.score.score = score;
    return group;
}

inline app::MonitorState fixture_state() {
    AppGroup editor;
    editor.key = "com.example.editor";
    editor.display_name = "Editor";
    editor.archetype = Archetype::Editor;
    editor.pids = {101, 102, 103};
    // Three pids, depth 2 and the parent's name together give the label "3-process tree, depth 2
    // from launchd" in the expected document.
    editor.process_tree = ProcessTree{.root_pids = {101},
                                      .external_parent_pid = 1,
                                      .external_parent_name = "launchd",
                                      .max_depth = 2,
                                      .leaf_count = 2};
    editor.footprint_bytes = 1610612736;  // 1.5 GiB
    editor.peak_footprint_bytes = 2 * kGiB;
    editor.cpu_percent = 12.5;
    editor.frontmost_count = 1;
    editor.background_count = 2;
    editor.score.score = 72;
    editor.score.verdict = Verdict::ProbableLeak;
    editor.score.confidence = Confidence::High;
    // The quotes in the second reason make the serializer escape them.
    editor.score.reasons = {"grew 40.0 MB/min over 15 minutes", "memory \"never\" released"};
    editor.score.tags = {Tag::ProbableLeak, Tag::GpuHeavy};

    AppGroup worker;
    worker.key = "path:/usr/bin/worker";
    worker.display_name = "worker";
    worker.archetype = Archetype::BackgroundDaemon;
    worker.pids = {201};
    worker.process_tree = ProcessTree{.root_pids = {201}, .external_parent_pid = std::nullopt,
                                      .external_parent_name = std::nullopt, .max_depth = 0, .leaf_count = 1};
    worker.footprint_bytes = 300 * kMiB;
    // The report is expected to show the larger of peak and current footprint, so this group's
    // peak comes out as 300.0 MB.
    worker.peak_footprint_bytes = 100 * kMiB;  // recorded before the current reading
    // JSON has no form for NaN, so the expected document holds null here.
    worker.cpu_percent = std::numeric_limits<double>::quiet_NaN();
    worker.score.score = 12;

    app::MonitorState state;
    state.groups = {editor, worker};
    SessionRecord done;
    // Given in capitals and expected in lower case in the report. The parse result is dereferenced
    // unchecked, so the text must stay a valid UUID.
    done.id = *Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
    done.command_line = "npm run dev";
    done.status = SessionStatus::Completed;
    SessionRecord failed;
    failed.id = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    failed.command_line = "cargo test";
    failed.status = SessionStatus::Failed;
    // One session with a score and one without, for the number and the null in the document.
    state.active_sessions = {{done, editor.score}, {failed, std::nullopt}};
    state.total_ram_bytes = 16 * kGiB;
    state.available_ram_bytes = 6 * kGiB;
    // These counts are set by hand and not derived from the groups above, so a change to the
    // scores must be carried over here.
    state.suspect_count = 1;
    state.critical_count = 0;
    return state;
}

inline std::vector<ActionRecord> fixture_actions() {
    ActionRecord recovery;
    // This is 2024-03-05 07:08:09 UTC, 489 seconds after the other action, so the list is already
    // newest first.
    recovery.timestamp_ms = 1709622489000;
    recovery.app_group_key = "com.example.editor";
    recovery.pid = 101;
    recovery.action = ActionKind::TryRecovery;
    recovery.reason = "user requested";
    recovery.success = true;
    recovery.pre_footprint_bytes = kGiB;
    recovery.post_footprint_bytes = 512 * kMiB;
    recovery.pre_pressure_level = PressureLevel::Elevated;
    recovery.post_pressure_level = PressureLevel::Normal;
    recovery.outcome_summary = "Freed 512.0 MB.";
    // The pid, footprints, pressure levels and summary stay unset; the empty reason, in contrast,
    // must be written as "" and not as null.
    ActionRecord ignore;
    ignore.timestamp_ms = 1709622000000;
    ignore.app_group_key = "path:/usr/bin/worker";
    ignore.action = ActionKind::Ignore24h;
    ignore.reason = "";
    ignore.success = false;
    return {recovery, ignore};
}

inline std::vector<BaselineRecord> fixture_baselines() {
    // 2560 bytes are exactly 2.5 KB and are expected as "2 KB", which pins how a half is rounded
    // in a unit shown without decimals.
    return {BaselineRecord{.app_group_key = "com.example.editor",
                           .uptime_bucket_secs = 1800,
                           .median_footprint_bytes = 800 * kMiB,
                           .p90_footprint_bytes = 2560,
                           .healthy_run_count = 4}};
}

inline TembrixConfig fixture_config() {
    TembrixConfig config;
    config.enumerate_interval_secs = 2.5;
    config.storage_mode = StorageMode::DeepInvestigation;
    config.storage = storage_budget_for_mode(StorageMode::DeepInvestigation);
    // This must follow the assignment of the mode's budget, which replaces the whole storage block
    // and would overwrite the flag.
    config.storage.truncate_large_artifacts = true;
    return config;
}

inline StorageUsage fixture_usage() {
    StorageUsage usage;
    usage.last_prune_freed_bytes = 3 * kMiB;
    usage.total_bytes = 5 * kMiB;
    usage.database_bytes = 1 * kMiB;
    usage.artifacts_bytes = 3 * kMiB;
    usage.logs_bytes = 512;
    // Chosen so that the four parts, 1 MiB, 3 MiB, 512 bytes and this, add up to the 5 MiB total.
    usage.exports_bytes = kMiB - 512;
    usage.artifact_count = 2;
    return usage;
}

}  // namespace tembrix::reports::testing
