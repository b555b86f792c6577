// When the engine prunes: once when the ui-backend service starts, periodically on the collector
// thread, and at the end of a wrapped run. Each sequence combines the file pass with a trigger of
// its own; the two that belong to long-lived processes also run the history step, which deletes
// old findings, compact history and actions and then compacts the database.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "config/config.hpp"
#include "prune/prune_files.hpp"
#include "prune/storage_usage.hpp"
#include "store/store.hpp"
#include "store/uuid.hpp"

namespace tembrix {

inline constexpr std::int64_t kDayMs = 86400000;
// Actions are kept 90 days whatever the storage mode.
inline constexpr std::int64_t kActionRetentionMs = 90 * kDayMs;

// The history step: given now (ms) and `history_retention_days`, deletes findings and compact
// history older than the retention and actions older than 90 days, then compacts the database,
// all under the shared store's outer lock. The sequences take it as a parameter so that the
// caller binds it to its store.
using HistoryStep = std::function<void(std::int64_t now_ms, std::uint32_t history_retention_days)>;

// The history step itself, on a shared store.
void prune_history(SharedStore& store, std::int64_t now_ms, std::uint32_t history_retention_days);
// `prune_history` bound to `store`, as the sequences below take it.
[[nodiscard]] HistoryStep store_history_step(SharedStore store);

// The collector's prune state, kept for the thread's whole life.
struct PeriodicPruneState {
    std::int64_t last_periodic_prune_ms = 0;
    std::optional<PruneOutcome> last_outcome;  // the most recent periodic file pass
};

// Total usage above which the periodic and post-session sequences run a file pass: four fifths
// of the total budget, in whole bytes.
[[nodiscard]] std::uint64_t prune_trigger_bytes(const StorageBudget& budget);

// Start-up of the ui-backend service, before the collector starts: a file pass that spares the
// directories of the sessions stored as running, then the history step. Does nothing when
// `auto_prune_on_start` is off. Logs what it freed, if anything.
void run_startup_prune(const TembrixConfig& config, SharedStore& store, const HistoryStep& history_step);

// Every collector tick, with the tick's time: does nothing until more than
// `auto_prune_interval_minutes` have passed since the last run (the first tick always runs);
// then a file pass when total usage is above the trigger, and the history step every time.
void run_periodic_prune(const TembrixConfig& config, std::int64_t now_ms, StorageUsageCache& cache,
                        PeriodicPruneState& state, const HistoryStep& history_step);

// The end of a wrapped run: a file pass above the trigger that spares the run's own session, with
// a progress line on standard error when it freed anything. History is left alone.
void run_post_session_prune(const TembrixConfig& config, const Uuid& session_id);

}  // namespace tembrix
