/*
 * Decides when the file pass and the database cleanup run. The startup sequence goes straight to
 * `prune_storage`, while the periodic and post-session ones first compare measured usage with
 * `prune_trigger_bytes`. The startup and periodic sequences end with the history step they are
 * handed, which `store_history_step` builds around `prune_history`. Between ticks, the caller's
 * cache and `PeriodicPruneState` carry the last measurement and the last run time.
 */
#include "prune/schedule.hpp"

#include <cstdio>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "common/log.hpp"
#include "store/retention.hpp"
#include "store/sessions.hpp"

namespace tembrix {

namespace {

constexpr std::int64_t kMinuteMs = 60000;

// The periodic interval in ms; an interval too long to count means "not again in this run".
std::int64_t interval_ms(std::uint64_t minutes) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Checked before multiplying, since signed overflow is undefined. No elapsed time exceeds
    // kMax, so the `<=` test in `run_periodic_prune` then returns on every tick.
    if (minutes > static_cast<std::uint64_t>(kMax / kMinuteMs)) return kMax;
    return static_cast<std::int64_t>(minutes) * kMinuteMs;
}

}  // namespace

std::uint64_t prune_trigger_bytes(const StorageBudget& budget) {
    // floor(bytes × 4 / 5) without overflowing for budgets near the top of the range.
    const std::uint64_t bytes = mib_to_bytes(budget.total_storage_budget_mb);
    // For 1048576 bytes: 209715 * 4 = 838860, and the remainder 1 adds 1 * 4 / 5 = 0, giving
    // 838860.
    return bytes / 5 * 4 + bytes % 5 * 4 / 5;
}

void prune_history(SharedStore& store, std::int64_t now_ms, std::uint32_t history_retention_days) {
    // Widened to 64 bits before multiplying; 30 days in ms already exceeds 32 signed bits.
    const std::int64_t history_cutoff = now_ms - static_cast<std::int64_t>(history_retention_days) * kDayMs;
    const auto guard = store.lock();
    // Each statement logs its own failure; the later ones still run, vacuum included.
    delete_old_compact_history(guard.store(), history_cutoff);
    delete_old_findings(guard.store(), history_cutoff);
    delete_old_actions(guard.store(), now_ms - kActionRetentionMs);
    vacuum(guard.store());
}

HistoryStep store_history_step(SharedStore store) {
    // The closure owns its SharedStore, so the step can outlive the caller's variable; `mutable`
    // lets it pass that member as a non-const reference.
    return [store = std::move(store)](std::int64_t now_ms, std::uint32_t retention_days) mutable {
        prune_history(store, now_ms, retention_days);
    };
}

void run_startup_prune(const TembrixConfig& config, SharedStore& store, const HistoryStep& history_step) {
    if (!config.storage.auto_prune_on_start) return;

    std::vector<Uuid> running;
    {
        // The inner block drops the lock before the slow file pass and before the history step,
        // which locks the store itself when built by `store_history_step`.
        const auto guard = store.lock();
        for (const auto& session : load_running_sessions(guard.store())) running.push_back(session.id);
    }
    StorageUsageCache cache;
    const PruneOutcome outcome = prune_storage(config.storage, running, cache);
    history_step(clock::now_ms(), config.storage.history_retention_days);
    if (outcome.total_freed_bytes != 0) {
        log::logger("tembrix::app")->info("startup prune freed {}", format_bytes(outcome.total_freed_bytes));
    }
}

void run_periodic_prune(const TembrixConfig& config, std::int64_t now_ms, StorageUsageCache& cache,
                        PeriodicPruneState& state, const HistoryStep& history_step) {
    // Both times are wall-clock readings, never negative, so the difference cannot overflow.
    const std::int64_t elapsed = now_ms - state.last_periodic_prune_ms;
    // With 60 minutes, an elapsed 3600000 ms still returns and 3600001 runs.
    if (elapsed <= interval_ms(config.storage.auto_prune_interval_minutes)) return;

    const StorageUsage usage = cached_storage_usage(cache);
    if (usage.total_bytes > prune_trigger_bytes(config.storage)) {
        // Assigned only when a pass runs, so an earlier outcome survives ticks below the trigger.
        state.last_outcome = prune_storage(config.storage, {}, cache);
    }
    history_step(now_ms, config.storage.history_retention_days);
    // Advances even when no file pass was needed, so the next interval counts from this tick's
    // time.
    state.last_periodic_prune_ms = now_ms;
}

void run_post_session_prune(const TembrixConfig& config, const Uuid& session_id) {
    // Starts empty, which forces a fresh measurement that includes what the run just wrote.
    StorageUsageCache cache;
    const StorageUsage usage = cached_storage_usage(cache);
    if (usage.total_bytes <= prune_trigger_bytes(config.storage)) return;
    const Uuid protected_ids[] = {session_id};
    const PruneOutcome outcome = prune_storage(config.storage, protected_ids, cache);
    if (outcome.total_freed_bytes != 0) {
        const std::string line = fmt::format("[tembrix] post-session prune freed {}\n", format_bytes(outcome.total_freed_bytes));
        std::fputs(line.c_str(), stderr);
    }
}

}  // namespace tembrix
