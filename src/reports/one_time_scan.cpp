#include "reports/one_time_scan.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "app/own_processes.hpp"
#include "common/clock.hpp"
#include "process_meta/sampler.hpp"
#include "prune/prune_files.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/grouping.hpp"
#include "scoring/pressure.hpp"
#include "scoring/scoring.hpp"
#include "store/sessions.hpp"

namespace tembrix::reports {

namespace {

void score_group_once(AppGroup& group, const TembrixConfig& config, const ProcessTable& processes,
                      const BaselineIndex& baselines) {
    const BaselineHit found = scoring::lookup_baseline(baselines, group.key, group.footprint_bytes, group.age_secs);
    // A baseline seen fewer than three healthy times is too thin to judge a group against.
    const std::optional<BaselineHit> hit = found.enough_history ? std::optional(found) : std::nullopt;
    const auto histories = scoring::group_histories(group, processes);
    group.score = scoring::score_group(histories, group.footprint_bytes, hit ? &*hit : nullptr, false,
                                       config.startup_grace_secs, group.age_secs);
    scoring::apply_verdict_thresholds(group.score, config);
    group.score.tags = scoring::compute_tags(group.score, group.footprint_bytes, group.pids.size(), group.age_secs);
    {
        // The swarm check reads the group while its score changes, so it looks at a copy.
        const AppGroup inspected = group;
        scoring::add_swarm_finding(inspected, group.score);
    }
    group.baseline_hit = hit;
}

}  // namespace

app::MonitorState one_time_monitor_state(const TembrixConfig& config, Store& store, const BaselineMap& baselines,
                                         std::vector<ActionRecord> recent_actions,
                                         std::shared_ptr<const platform::ProcessPlatform> platform) {
    process_meta::ProcessSampler sampler =
        process_meta::new_process_sampler({}, process_meta::make_frontmost_pid_cell(0), platform);
    process_meta::sample_processes(sampler, mib_to_bytes(config.footprint_floor_mb));
    const app::OwnProcesses own = app::OwnProcesses::current(platform);
    std::vector<AppGroup> groups = scoring::build_app_groups(sampler, own.process_test());

    const BaselineIndex index{.records = baselines, .dirty = {}};
    for (AppGroup& group : groups) score_group_once(group, config, sampler.process_table, index);

    // One reading of the clock serves the ignore rules and every time stamp of the state.
    const std::int64_t now = clock::now_ms();
    const auto ram = scoring::read_memory(*platform);
    app::MonitorState state = app::first_monitor_state({
        .now_ms = now,
        .total_ram_bytes = ram ? ram->total_bytes : 0,
        .available_ram_bytes = ram ? ram->available_bytes : 0,
        .ignored_keys = app::ignored_keys_in_force(load_ignore_rules(store), now),
        .latest_actions = std::move(recent_actions),
        .auto_manage_enabled = config.auto_manage_enabled,
    });
    // A failed memory reading is no measurement: no pressure rather than an emergency.
    if (!ram) state.pressure = {};
    state.own_keys = app::own_group_keys(groups, own);
    // The report counts by score: a single scan has no suspect hold behind its verdicts. Own
    // groups are never counted.
    std::vector<std::string> uncounted = state.ignored_keys;
    uncounted.insert(uncounted.end(), state.own_keys.begin(), state.own_keys.end());
    const app::SuspectCounts counts = app::count_suspects(
        groups, uncounted,
        app::SuspectThresholds{.suspect = config.suspect_threshold, .critical = config.critical_threshold});
    state.suspect_count = counts.suspect;
    state.critical_count = counts.critical;

    StorageUsageCache fresh;
    state.storage_usage = measure_storage_usage(fresh);
    state.groups = std::move(groups);
    return state;
}

}  // namespace tembrix::reports
