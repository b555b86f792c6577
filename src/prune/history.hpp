// The history step of the prune sequences: old findings, compact history and actions are
// deleted and the database compacted, all under one hold of the shared store's outer lock.
#pragma once

#include <cstdint>

#include "store/store.hpp"

namespace tembrix {

inline constexpr std::int64_t kMsPerDay = 86'400'000;
inline constexpr std::int64_t kActionRetentionMs = 90 * kMsPerDay;

void prune_history(SharedStore& store, std::int64_t now_ms, std::uint32_t history_retention_days);

}  // namespace tembrix
