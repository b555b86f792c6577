/*
 * Builds a whole monitor state on demand by sampling the processes once, then grouping, scoring,
 * holding and counting them and reconciling sessions and pending actions with the store. The first
 * rescan form works from its arguments alone. The context form drains waiting collector updates,
 * calls the first, and then merges in what the held state knows, keeping the monitor's lock only
 * for that merge. Store access goes through short lock scopes, one per read or update, so the
 * store is not held across sampling or scoring. Separately, synthetic smoke groups named by
 * environment variables are put at the front of a copy of the held state.
 */
#include "app/rescan.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/own_processes.hpp"
#include "common/clock.hpp"
#include "common/text.hpp"
#include "contract/pid.hpp"
#include "prune/prune_files.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/grouping.hpp"
#include "scoring/pressure.hpp"
#include "scoring/scoring.hpp"
#include "session/monitor_sessions.hpp"
#include "store/action_log.hpp"
#include "store/baselines.hpp"
#include "store/sessions.hpp"
#include "store/stored_forms.hpp"

namespace tembrix::app {

namespace {

// Tells a lookup that found nothing from a real baseline: only a hit with every field zero or
// false counts as empty. A hit with a median of 0 but enough_history set is still kept.
bool is_empty_hit(const BaselineHit& hit) {
    return hit.anomaly_ratio == 0.0 && hit.median_footprint_bytes == 0 && hit.p90_footprint_bytes == 0 &&
           !hit.enough_history;
}

// Fills in the score and baseline_hit of a group. An empty lookup becomes a null baseline for the
// scorer and nullopt on the group, so that "no baseline" is not read as a baseline of 0 bytes.
void score_rescanned_group(AppGroup& group, const TembrixConfig& config, const ProcessTable& processes,
                           scoring::SharedBaselineIndex& baselines) {
    std::optional<BaselineHit> hit;
    {
        // The index carries its own mutex as a shared type. The block ends the lock before
        // scoring, which needs only the copied hit.
        const std::lock_guard lock(baselines.mutex);
        const BaselineHit found = scoring::lookup_baseline(baselines.index, group.key, group.footprint_bytes,
                                                           group.age_secs);
        if (!is_empty_hit(found)) hit = found;
    }
    group.score = scoring::score_app_group(group, processes, hit ? &*hit : nullptr, /*probe=*/false, config);
    group.baseline_hit = hit;
}

// ---- smoke targets --------------------------------------------------------------------------

constexpr std::uint64_t kSmokeFootprintBytes = 268435456;      // 256 MiB
// Half the smoke footprint: 268435456 / 2 = 134217728. The p90 below is three quarters of it, so
// the group's footprint lies above both.
constexpr std::uint64_t kSmokeBaselineMedianBytes = 134217728;  // 128 MiB
constexpr std::uint64_t kSmokeBaselineP90Bytes = 201326592;     // 192 MiB

// Unset and not valid UTF-8 both give nullopt. A variable set to nothing gives an empty string,
// which callers that need text have to test for themselves.
std::optional<std::string> utf8_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::string display_name_env(const char* name, std::string_view fallback) {
    auto value = utf8_env(name);
    if (!value || value->empty()) return std::string(fallback);
    return std::move(*value);
}

// A missing variable gives nullopt before any parsing, so the caller chooses what stands in for
// the list.
std::optional<std::vector<std::string>> string_list_env(const char* name) {
    const auto value = utf8_env(name);
    if (!value) return std::nullopt;
    return parse_string_list_json(*value);
}

std::optional<std::int32_t> pid_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return contract::parse_pid(value);
}

// Builds a one-process group with fixed findings; the score and verdict are written directly and
// do not pass through the scorer. No identities are filled in, so shares_a_process compares such a
// group by pid alone.
AppGroup smoke_group(std::string_view key, std::string display_name, std::int32_t pid, std::string reason) {
    AppGroup group;
    group.key = std::string(key);
    group.display_name = std::move(display_name);
    group.archetype = Archetype::GenericApp;
    group.pids = {pid};
    group.lead_pid = pid;
    // Made outside the grouping pass: what that pass would have found is asked here.
    group.own = OwnProcesses::current().runs_own_executable(pid);
    group.age_secs = 120.0;
    group.footprint_bytes = kSmokeFootprintBytes;
    group.peak_footprint_bytes = kSmokeFootprintBytes;
    group.cpu_percent = 0.0;
    group.frontmost_count = 0;
    group.background_count = 1;
    group.slope_1m = 9.4;
    group.slope_5m = 8.8;
    group.slope_15m = 8.2;
    group.score.score = 78;
    group.score.confidence = Confidence::High;
    group.score.verdict = Verdict::ProbableLeak;
    group.score.reasons = {std::move(reason)};
    group.baseline_hit = BaselineHit{.anomaly_ratio = 1.0,
                                     .median_footprint_bytes = kSmokeBaselineMedianBytes,
                                     .p90_footprint_bytes = kSmokeBaselineP90Bytes,
                                     .enough_history = true};
    return group;
}

// Whether the two readings of a group share a process: the same pid from the same start, or the
// same pid where a group holds no identities (one made by hand).
bool shares_a_process(const AppGroup& now, const AppGroup& before) {
    // One side without identities is enough to fall back to pids. With identities on both sides, a
    // reused pid does not match: pid 4300 started at time 10 and pid 4300 started at time 90 are
    // two processes.
    if (now.identities.empty() || before.identities.empty()) {
        return std::ranges::any_of(
            now.pids, [&](std::int32_t pid) { return std::ranges::find(before.pids, pid) != before.pids.end(); });
    }
    return std::ranges::any_of(now.identities, [&](const platform::ProcessIdentity& identity) {
        return std::ranges::find(before.identities, identity) != before.identities.end();
    });
}

// The processes the newest recorded actions started, and `also`.
std::vector<platform::ProcessIdentity> started_processes(const SharedStore& store,
                                                         std::span<const platform::ProcessIdentity> also) {
    std::vector<ActionRecord> actions;
    {
        // The records are copied out under the lock and walked after it is released.
        const auto guard = store.lock();
        actions = recent_actions(guard.store(), kLatestActionsLimit);
    }
    // The caller's processes come first, then those of the recorded actions. A process named by
    // both appears twice, as nothing here removes duplicates.
    std::vector<platform::ProcessIdentity> started(also.begin(), also.end());
    for (const ActionRecord& action : actions) started.insert(started.end(), action.started.begin(), action.started.end());
    return started;
}

bool holds_key(const MonitorState& state, std::string_view key) {
    return std::ranges::any_of(state.groups, [&](const AppGroup& g) { return g.key == key; });
}

// Counts the group as a suspect by hand, since count_suspects does not run again after an
// injection; critical_count stays as it was. Each call inserts at index 0, so the group added last
// ends up first.
void add_front(MonitorState& state, AppGroup group) {
    state.groups.insert(state.groups.begin(), std::move(group));
    ++state.suspect_count;
}

}  // namespace

MonitorState rescan_monitor_state(const ConfigHandle& config_handle, const SharedStore& store,
                                  const process_meta::FrontmostPidCell& frontmost_pid,
                                  std::shared_ptr<platform::ProcessPlatform> platform,
                                  std::span<const platform::ProcessIdentity> started) {
    if (!platform) platform = platform::make_linux_platform();

    TembrixConfig config;
    {
        // Copies the configuration so that the whole pass works with one set of values, even if it
        // is changed meanwhile, and the lock is not held while sampling.
        const std::lock_guard lock(config_handle->mutex);
        config = config_handle->config;
    }

    // Taken before the first process is read: sampled_at marks the start of the pass, while
    // updated_at_ms below is a wall-clock time read after scoring.
    const clock::Monotonic::time_point pass_started = clock::Monotonic::now();
    // A sampler of its own: every process gets exactly one reading, whatever the collector holds.
    process_meta::ProcessSampler sampler =
        process_meta::new_process_sampler(config.workspace_roots, frontmost_pid, platform);
    // The floor is configured in MiB and passed on in bytes: a floor of 64 becomes 67108864.
    process_meta::sample_processes(sampler, mib_to_bytes(config.footprint_floor_mb),
                                   started_processes(store, started));
    process_meta::evict_stale_processes(sampler);
    const OwnProcesses own = OwnProcesses::current(platform);
    std::vector<AppGroup> groups = scoring::build_app_groups(sampler, own.process_test());
    session::mark_session_groups(store, groups, sampler.process_table);

    scoring::SharedBaselineIndex baselines;
    {
        const auto guard = store.lock();
        // The baselines are loaded and indexed once for the pass, so each group costs a lookup in
        // memory and not a store read.
        baselines.index.records = index_baselines(load_baselines(guard.store()));
    }
    for (AppGroup& group : groups) score_rescanned_group(group, config, sampler.process_table, baselines);

    // One timestamp serves the holds, the ignore rules, the pressure and updated_at_ms, so that
    // they all agree on what "now" is within this state.
    const std::int64_t now = clock::now_ms();
    scoring::SuspectHolds holds;
    for (AppGroup& group : groups) scoring::apply_suspect_hold(group, holds, now, config.suspect_hold_secs);

    MonitorState state;
    {
        std::vector<IgnoreRule> rules;
        {
            const auto guard = store.lock();
            rules = load_ignore_rules(guard.store());
        }
        state.ignored_keys = ignored_keys_in_force(std::move(rules), now);
    }
    // Has to come before the counts, which take both the ignored and the own keys. It also needs
    // `groups` still filled, as do the sessions below.
    state.own_keys = own_group_keys(groups, own);
    const SuspectCounts counts = count_suspects(groups, state.ignored_keys, state.own_keys);
    state.suspect_count = counts.suspect;
    state.critical_count = counts.critical;

    state.active_sessions = session::reconcile_sessions(store, groups, *platform);

    // A failed memory reading leaves the pressure unknown (total 0), as before any reading.
    const auto ram = scoring::read_memory(*platform);
    const std::uint64_t total = ram ? ram->total_bytes : 0;
    const std::uint64_t available = ram ? ram->available_bytes : 0;
    if (ram) state.pressure = scoring::unlatched_pressure(scoring::classify_pressure_level(total, available), now);

    // A cache made here holds no earlier measurement that could be returned in place of a new one.
    StorageUsageCache fresh_cache;
    state.storage_usage = cached_storage_usage(fresh_cache);

    state.updated_at_ms = now;
    state.sampled_at = pass_started;
    // The size is read before the move on the next line empties `groups`; from there on the groups
    // are reached through state.groups.
    state.group_count = groups.size();
    state.groups = std::move(groups);
    state.bootstrap_scan = false;
    state.history_refining = false;
    state.total_ram_bytes = total;
    state.available_ram_bytes = available;
    state.auto_manage_enabled = config.auto_manage_enabled;

    {
        // Outcomes are observed before the actions are read back below, so that latest_actions can
        // already show what this pass settled. The other order would return the records as they
        // stood before it.
        const auto guard = store.lock();
        observe_pending_action_outcomes(guard.store(), state.updated_at_ms, state.pressure.level, state.groups);
    }
    {
        const auto guard = store.lock();
        state.latest_actions = recent_actions(guard.store(), kLatestActionsLimit);
    }
    return state;
}

namespace {

// The rescan reads every process once, which gives no trend: a family that still runs one of
// the processes the collector scored keeps the collector's score, verdict and trends, and
// takes the rescan's members and footprint. A family whose processes all ended (a restart's
// new instance) is scored from its one reading.
void keep_collector_findings(MonitorState& fresh, const MonitorState& held) {
    for (AppGroup& group : fresh.groups) {
        const auto found = std::ranges::find(held.groups, group.key, &AppGroup::key);
        // The same key is not enough: a restarted program has the key of the one that ended, and
        // must not inherit its verdict.
        if (found == held.groups.end() || !shares_a_process(group, *found)) continue;
        const AppGroup& known = *found;
        group.score = known.score;
        group.baseline_hit = known.baseline_hit;
        group.slope_1m = known.slope_1m;
        group.slope_5m = known.slope_5m;
        group.slope_15m = known.slope_15m;
        group.trend_span_ms = known.trend_span_ms;
        group.trend_change_mib = known.trend_change_mib;
        // The larger value wins, so a family that lost its oldest process does not grow younger.
        // The peak below works alike: a held peak of 900 MiB against a new one of 300 MiB stays
        // 900.
        group.age_secs = std::max(group.age_secs, known.age_secs);
        group.cpu_percent = known.cpu_percent;
        group.peak_footprint_bytes = std::max(group.peak_footprint_bytes, known.peak_footprint_bytes);
    }
    // The counts were made from the one-reading verdicts, which the loop may have replaced, so
    // they are made again from the final ones.
    const SuspectCounts counts = count_suspects(fresh.groups, fresh.ignored_keys, fresh.own_keys);
    fresh.suspect_count = counts.suspect;
    fresh.critical_count = counts.critical;
}

// The rescan has no earlier pass of its own to tell an ending by: the groups the held state knew
// as ended stay so until they run again, and a held group gone now whose processes have all
// exited has just ended.
void keep_ended_keys(MonitorState& fresh, const MonitorState& held, const platform::ProcessPlatform& platform) {
    // With `a` held as ended, `b` and `c` held as groups, and `a` and `c` in the fresh state, `b`
    // is added once its processes have exited and `a` is erased because it runs again: the result
    // is `b`. The set also keeps the keys unique and sorted.
    std::set<std::string> keys(held.ended_keys.begin(), held.ended_keys.end());
    for (const AppGroup& group : held.groups) {
        if (!group.own && !holds_key(fresh, group.key) && all_processes_exited(group, platform)) keys.insert(group.key);
    }
    for (const AppGroup& group : fresh.groups) keys.erase(group.key);
    fresh.ended_keys.assign(keys.begin(), keys.end());
}

}  // namespace

MonitorState rescan_monitor_state(const BackendContext& context, std::span<const platform::ProcessIdentity> started) {
    // The collector's newest findings first: they are what the families still running keep.
    if (context.monitor && context.artifacts) {
        drain_monitor_updates(context.update_rx, *context.monitor, *context.artifacts, context.store);
    }
    MonitorState state = rescan_monitor_state(context.config, context.store, context.frontmost_pid,
                                              context_platform(context), started);
    // Without a monitor there is no held state to merge, and the plain rescan is the answer.
    if (!context.monitor) return state;
    // Taken only after the scan, which is the long part. `held` refers into the guarded state, so
    // the lock has to last until the final read from it.
    const std::lock_guard lock(context.monitor->mutex);
    const MonitorState& held = context.monitor->state;
    keep_collector_findings(state, held);
    keep_ended_keys(state, held, *context_platform(context));
    // A total of 0 is how the inner rescan reports a memory reading that failed.
    if (state.total_ram_bytes == 0) {
        // The memory could not be read: the pressure and the totals stay as last measured.
        state.pressure = held.pressure;
        state.total_ram_bytes = held.total_ram_bytes;
        state.available_ram_bytes = held.available_ram_bytes;
    }
    return state;
}

MonitorState inject_smoke_targets(const SharedMonitorState& monitor, const platform::ProcessPlatform& platform) {
    MonitorState state = copy_monitor_state(monitor);

    // The liveness probe also refuses a pid of 0 or below, which would address a process group.
    if (const auto pid = pid_env("TEMBRIX_UI_RECOVERY_SMOKE_PID")) {
        std::string name = display_name_env("TEMBRIX_UI_RECOVERY_SMOKE_NAME", "Recovery Smoke Target");
        // The name is checked against the copy, so a group already there under this key stays as
        // it is and the count does not rise.
        if (platform.alive(*pid) && !holds_key(state, kRecoverySmokeKey)) {
            add_front(state, smoke_group(kRecoverySmokeKey, std::move(name), *pid,
                                         "Controlled smoke target for installed recovery verification."));
        }
    }

    const auto restart_pid = pid_env("TEMBRIX_UI_RESTART_SMOKE_PID");
    if (restart_pid) {
        if (auto executable = utf8_env("TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE")) {
            auto argv = string_list_env("TEMBRIX_UI_RESTART_SMOKE_ARGV");
            // A missing, unparsable or empty list becomes the executable alone, so args has at
            // least its first word. This must happen before `executable` is moved from below.
            if (!argv || argv->empty()) argv = std::vector<std::string>{*executable};
            auto env_flags = string_list_env("TEMBRIX_UI_RESTART_SMOKE_ENV_FLAGS").value_or(std::vector<std::string>{});
            std::string name = display_name_env("TEMBRIX_UI_RESTART_SMOKE_NAME", "Restart Smoke Target");
            if (platform.alive(*restart_pid) && !holds_key(state, kRestartSmokeKey)) {
                AppGroup group = smoke_group(kRestartSmokeKey, std::move(name), *restart_pid,
                                             "Controlled smoke target for installed restart verification.");
                // Copied here because the launch command on the next line takes the string itself;
                // swapping the two would leave executable_path with a moved-from value.
                group.executable_path = *executable;
                group.launch_command = LaunchCommand{
                    .executable = std::move(*executable), .args = std::move(*argv), .env_flags = std::move(env_flags)};
                add_front(state, std::move(group));
            }
        }
    }
    return state;
}

// Requires context.monitor to be set: it is dereferenced without a test, unlike in the rescan
// above.
MonitorState inject_smoke_targets(const BackendContext& context) {
    return inject_smoke_targets(*context.monitor, *context_platform(context));
}

// Looks at the variables only, not at whether the pids are alive or the keys already present, so
// true can still be followed by a copy with nothing added. A restart pid counts only together with
// its executable, as in the injection.
bool smoke_targets_named() {
    return pid_env("TEMBRIX_UI_RECOVERY_SMOKE_PID").has_value() ||
           (pid_env("TEMBRIX_UI_RESTART_SMOKE_PID").has_value() &&
            utf8_env("TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE").has_value());
}

}  // namespace tembrix::app
