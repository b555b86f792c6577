#include "prune/history.hpp"

#include "store/retention.hpp"

namespace tembrix {

void prune_history(SharedStore& store, std::int64_t now_ms, std::uint32_t history_retention_days) {
    const std::int64_t history_cutoff = now_ms - static_cast<std::int64_t>(history_retention_days) * kMsPerDay;
    const auto guard = store.lock();
    // Each statement logs its own failure; the later ones still run, vacuum included.
    delete_old_compact_history(guard.store(), history_cutoff);
    delete_old_findings(guard.store(), history_cutoff);
    delete_old_actions(guard.store(), now_ms - kActionRetentionMs);
    vacuum(guard.store());
}

}  // namespace tembrix
