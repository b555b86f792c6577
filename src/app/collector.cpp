#include "app/collector.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/pressure_evidence.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"
#include "prune/prune_files.hpp"
#include "prune/schedule.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/grouping.hpp"
#include "scoring/pressure.hpp"
#include "session/monitor_sessions.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"

namespace tembrix::app {

namespace {

// Per-key state of a group unseen for this long is forgotten. A desktop sees countless short-lived
// groups over the weeks a collector runs (every build tool, every test run, every tab); their
// entries would otherwise stay until the engine ends. A group that comes back after so long is
// treated as new: its suspect hold and critical time start again and its verdict is logged anew.
constexpr std::int64_t kForgetDepartedGroupAfterMs = 3'600'000;

// The pause before another try when the collector could not even be set up.
constexpr std::chrono::seconds kSetupRetryInterval{1};

// Runs `body`, logging whatever it throws, of any type; true when it returned normally. The
// collector must outlive every fault of its own steps: the service goes on answering from the
// last state, and the next tick starts over from fresh readings.
template <typename Body>
bool contained(std::string_view what, Body&& body) noexcept {
    const auto report = [&](std::string_view error) noexcept {
        try {
            log::logger("tembrix::app")->warn("{} failed: {}", what, error);
        } catch (...) {
            // Nothing is left to report with; the thread goes on all the same.
        }
    };
    try {
        std::forward<Body>(body)();
        return true;
    } catch (const std::exception& failure) {
        report(failure.what());
    } catch (...) {
        report("unknown exception");
    }
    return false;
}

// Everything the thread owns for its whole life; nothing else sees it. The inputs stay with the
// thread's body, so that a collector whose set-up failed can be set up again from them.
class Collector {
public:
    explicit Collector(CollectorInputs& inputs) : in_(inputs) {
        if (!in_.platform) in_.platform = platform::make_linux_platform();
        own_.emplace(OwnProcesses::current(in_.platform));
        std::vector<std::string> roots;
        {
            const std::lock_guard lock(in_.config->mutex);
            roots = in_.config->config.workspace_roots;
        }
        sampler_ = process_meta::new_process_sampler(std::move(roots), in_.frontmost_pid, in_.platform);
        refresh_settings_snapshot();
        books_ = scoring::start_bookkeeping(in_.store);
        history_step_ = store_history_step(in_.store);
    }

    // One tick's work, after the shutdown check.
    void tick() {
        refresh_settings_snapshot();
        work();
    }

    [[nodiscard]] std::chrono::nanoseconds interval() const { return interval_; }

private:
    void refresh_settings_snapshot() {
        {
            const std::lock_guard lock(in_.config->mutex);
            config_ = in_.config->config;
        }
        interval_ = collector_tick_interval(config_);
    }

    void work() {
        // Writes a busy database kept waiting go first, in the order they were made; a database
        // still busy keeps them, and this pass's writes join them.
        in_.store.lock()->retry_deferred_writes();
        // Taken before the pass: the state shows processes as they were from this moment on.
        const clock::Monotonic::time_point pass_started = clock::Monotonic::now();
        const std::int64_t pass_started_ms = clock::now_ms();
        // Read now rather than at the end of the last tick: a program restarted in between is
        // seen from this pass on, and its group never looks ended while its new process runs.
        read_started_processes();
        sample_processes(sampler_, mib_to_bytes(config_.footprint_floor_mb), started_);
        evict_stale_processes(sampler_);
        std::vector<AppGroup> groups = scoring::build_app_groups(sampler_, own_->pass_test());
        session::mark_session_groups(in_.store, groups, sampler_.process_table);
        // Known before any bookkeeping: Tembrix's own groups leave no findings, baselines or history.
        std::vector<std::string> own_keys = own_group_keys(groups, own_->own());

        const std::int64_t sampled_at_ms = clock::now_ms();

        // A reading that failed measures nothing: the latch and the totals stay those of the
        // last reading (none before the first), and nothing below acts on this tick's memory.
        const auto ram = scoring::read_memory(*in_.platform);
        if (ram) {
            last_ram_ = *ram;
            latch_ = scoring::latch_pressure_reading(latch_, ram->total_bytes, ram->available_bytes, sampled_at_ms);
        }
        const std::uint64_t total_ram = last_ram_ ? last_ram_->total_bytes : 0;
        const std::uint64_t available_ram = last_ram_ ? last_ram_->available_bytes : 0;

        const scoring::BootstrapFlags flags = scoring::compute_bootstrap_flags(books_, sampled_at_ms);
        // The first-scan assessment weighs a group against the machine's memory: with no
        // reading yet it would take every group for the whole of a machine under full load.
        scoring::BootstrapFlags group_flags = flags;
        if (!last_ram_) group_flags.bootstrap_scan = false;

        const scoring::GroupTick group_tick{
            .config = config_,
            .processes = sampler_.process_table,
            .flags = group_flags,
            .ram = {.total_bytes = total_ram, .available_bytes = available_ram},
            .sampled_at_ms = sampled_at_ms,
            .own_keys = own_keys,
        };
        scoring::bookkeep_groups(groups, group_tick, books_, *in_.baselines, in_.store);

        // The pressure state is final from here on.
        const scoring::PressureState pressure = latch_;

        const AutomaticActionTick action_tick{
            .config = config_,
            .pressure = pressure,
            .now_ms = sampled_at_ms,
            .total_ram_bytes = total_ram,
            .store = in_.store,
            .platform = *in_.platform,
            .own = own_->own(),
            .tools = in_.capture_tools,
        };
        // Evidence is taken for pressure measured now, not for a level held over a failed reading.
        if (ram) capture_pressure_evidence(action_tick, groups, automatic_);
        for (const AppGroup& group : groups) auto_manage_group(action_tick, group, automatic_, tick_actions_);
        forget_departed_groups(groups, sampled_at_ms);
        follow_ended_groups(ended_, groups, *in_.platform, sampled_at_ms);

        scoring::accumulate_compact_history(books_, groups, in_.store, own_keys);

        MonitorState state;
        state.updated_at_ms = clock::now_ms();
        state.sampled_at = pass_started;
        state.active_sessions = session::reconcile_sessions(in_.store, groups, *in_.platform);

        std::vector<IgnoreRule> rules;
        {
            const auto guard = in_.store.lock();
            rules = load_ignore_rules(guard.store());
        }
        state.ignored_keys = ignored_keys_in_force(std::move(rules), state.updated_at_ms);
        state.own_keys = std::move(own_keys);
        state.ended_keys = ended_group_keys(ended_);
        const SuspectCounts counts = count_suspects(groups, state.ignored_keys, state.own_keys);
        state.suspect_count = counts.suspect;
        state.critical_count = counts.critical;

        StorageUsage usage = cached_storage_usage(usage_cache_);
        if (prune_state_.last_outcome) {
            usage.last_prune_at_ms = prune_state_.last_outcome->pruned_at_ms;
            usage.last_prune_freed_bytes = prune_state_.last_outcome->total_freed_bytes;
        }

        state.pressure = pressure;
        state.storage_usage = usage;
        state.group_count = groups.size();
        state.groups = std::move(groups);
        state.bootstrap_scan = flags.bootstrap_scan;
        state.history_refining = flags.history_refining;
        state.total_ram_bytes = total_ram;
        state.available_ram_bytes = available_ram;
        state.auto_manage_enabled = config_.auto_manage_enabled;

        {
            // Only an action recorded before the pass began is measured by it: a later one may
            // have ended processes this pass still read.
            const auto guard = in_.store.lock();
            observe_pending_action_outcomes(guard.store(), pass_started_ms, state.pressure.level, state.groups);
        }
        {
            const auto guard = in_.store.lock();
            state.latest_actions = recent_actions(guard.store(), kLatestActionsLimit);
            state.store_write_failure = guard->write_failure();
        }
        const std::int64_t updated_at_ms = state.updated_at_ms;
        // A full channel (the service is not draining) drops its oldest state, never this one,
        // and a service that has gone costs only this state: the collector never waits for its
        // reader.
        (void)in_.updates->try_send(std::move(state));

        scoring::save_dirty_baselines(*in_.baselines, in_.store);
        tick_actions_.clear();

        prune_log_files(config_.storage);

        run_periodic_prune(config_, updated_at_ms, usage_cache_, prune_state_, history_step_);
    }

    void read_started_processes() {
        std::vector<ActionRecord> actions;
        {
            const auto guard = in_.store.lock();
            actions = recent_actions(guard.store(), kLatestActionsLimit);
        }
        started_.clear();
        for (const ActionRecord& action : actions) {
            started_.insert(started_.end(), action.started.begin(), action.started.end());
        }
        if (in_.started_by_action) {
            const std::lock_guard lock(in_.started_by_action->mutex);
            const auto& told = in_.started_by_action->processes;
            started_.insert(started_.end(), told.begin(), told.end());
        }
    }

    // Drops every per-key entry of the groups unseen for kForgetDepartedGroupAfterMs. A clock
    // that stepped back makes no group look long gone.
    void forget_departed_groups(const std::vector<AppGroup>& groups, std::int64_t now_ms) {
        for (const AppGroup& group : groups) last_seen_[group.key] = now_ms;
        // Wall-clock times are never negative, so the difference cannot overflow.
        const auto long_gone = [&](std::int64_t seen_ms) {
            return seen_ms < now_ms && now_ms - seen_ms > kForgetDepartedGroupAfterMs;
        };
        std::erase_if(last_seen_, [&](const auto& entry) { return long_gone(entry.second); });
        const auto departed = [&](const auto& entry) { return !last_seen_.contains(entry.first); };
        std::erase_if(books_.finding_verdicts, departed);
        std::erase_if(books_.suspect_holds, departed);
        std::erase_if(automatic_.pressure_captures, departed);
        std::erase_if(automatic_.critical_since, departed);
        std::erase_if(automatic_.termination_requested, departed);
    }

    CollectorInputs& in_;
    process_meta::ProcessSampler sampler_;
    TembrixConfig config_;
    std::chrono::nanoseconds interval_{};
    scoring::PressureState latch_;
    // The last memory reading that succeeded; none before the first.
    std::optional<platform::MemoryReading> last_ram_;
    scoring::BookkeepingState books_;
    AutomaticActionState automatic_;
    StorageUsageCache usage_cache_;
    PeriodicPruneState prune_state_;
    std::vector<ActionRecord> tick_actions_;
    // Its ancestors are read from the collector's own process table; a process is looked at once
    // while it runs the same executable, not on every tick.
    std::optional<OwnProcessMemo> own_;
    HistoryStep history_step_;
    // The groups of the last pass and those that have ended since, for the state's ended keys.
    EndedGroups ended_;
    // Wall-clock ms of the tick in which each group key was last seen.
    std::unordered_map<std::string, std::int64_t> last_seen_;
    // The processes the newest actions started (a restarted or relaunched program): each is
    // sampled from its first pass on, however little it holds, so that the person who started it
    // sees it at once.
    std::vector<platform::ProcessIdentity> started_;
};

}  // namespace

void note_started_by_action(StartedByAction& cell, std::span<const platform::ProcessIdentity> processes) {
    if (processes.empty()) return;
    const std::lock_guard lock(cell.mutex);
    cell.processes.assign(processes.begin(), processes.end());
}

MonitorUpdateChannel make_update_channel() { return make_channel<MonitorState>(kUpdateChannelSlots, Overflow::DropOldest); }

std::chrono::nanoseconds collector_tick_interval(const TembrixConfig& config) {
    const double secs = clamp_enumerate_interval(config.enumerate_interval_secs);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(secs * 1e9)));
}

void run_collector(CollectorInputs inputs) {
    // The service's requests wait for the store's outer lock while the collector holds it: the
    // collector's operations wait only briefly for a database another program holds, and keep
    // their writes for a later pass (store.hpp).
    inputs.store = inputs.store.brief();
    std::optional<Collector> collector;
    for (;;) {
        // A pending shutdown message ends the thread before any work of the tick.
        if (inputs.shutdown.try_recv()) return;
        (void)contained("collector tick", [&] {
            if (!collector) collector.emplace(inputs);
            collector->tick();
        });
        // The interval runs from the end of the tick's work; the first tick ran at once.
        const std::chrono::nanoseconds interval =
            collector ? collector->interval() : std::chrono::nanoseconds(kSetupRetryInterval);
        ControlWait ended = ControlWait::DeadlinePassed;
        const bool waited = contained("collector wait", [&] {
            ended = wait_for_control(inputs.shutdown, inputs.wake, clock::Monotonic::now() + interval);
        });
        // A wait that failed still takes its time, so the loop never spins.
        if (!waited) std::this_thread::sleep_for(interval);
        if (ended == ControlWait::Shutdown) return;
    }
}

Status start_collector_thread(CollectorInputs inputs) {
    auto thread = spawn_named_thread(std::string(kCollectorThreadName),
                                     [inputs = std::move(inputs)]() mutable { run_collector(std::move(inputs)); });
    if (!thread) return std::unexpected(std::move(thread.error()));
    thread->detach();
    return {};
}

}  // namespace tembrix::app
