// The disk and time bounds of what the engine keeps, and the three ready-made budgets the user
// picks from in the app's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace tembrix {

enum class StorageMode : std::uint8_t { Low, Balanced, DeepInvestigation };

// Members in key order of the `storage` object; the defaults are the balanced preset, which is
// also what each key missing from a present `storage` object takes.
struct StorageBudget {
    std::uint64_t total_storage_budget_mb = 512;
    std::uint64_t artifact_storage_budget_mb = 384;
    std::uint64_t database_storage_budget_mb = 64;
    std::uint64_t logs_storage_budget_mb = 16;
    std::uint64_t exports_storage_budget_mb = 48;
    std::uint32_t artifact_retention_days = 14;
    std::uint32_t logs_retention_days = 7;
    std::uint32_t history_retention_days = 30;
    std::uint32_t max_auto_captures_per_session = 2;
    std::uint32_t max_auto_captures_per_process_per_day = 2;
    std::uint64_t artifact_soft_cap_mb = 16;
    bool truncate_large_artifacts = true;
    bool auto_prune_on_start = true;
    std::uint64_t auto_prune_interval_minutes = 60;

    bool operator==(const StorageBudget&) const = default;
};

// The preset budget of a storage mode.
[[nodiscard]] StorageBudget storage_budget_for_mode(StorageMode mode);

// "low", "balanced" or "deep_investigation".
[[nodiscard]] std::string_view storage_mode_name(StorageMode mode);
// How a person reads the mode: "low", "balanced" or "deep investigation".
[[nodiscard]] std::string_view storage_mode_words(StorageMode mode);
// The mode named by a word, matched exactly.
[[nodiscard]] std::optional<StorageMode> storage_mode_from_word(std::string_view word);
// The mode of a `storage_mode` JSON value: one of the three words, exactly; anything else
// (another word, another case, a value that is not a string) is an error.
[[nodiscard]] Result<StorageMode> storage_mode_from_name(const json::Ordered& value);

// Reads the `storage` object of config.json. Unknown keys are skipped and missing ones take
// their balanced value; a wrong type or an integer beyond the key's width is an error.
[[nodiscard]] Result<StorageBudget> parse_storage_budget(const json::Ordered& value);

// The `storage` object as written to config.json, keys in member order.
[[nodiscard]] json::Ordered storage_budget_to_json(const StorageBudget& budget);

}  // namespace tembrix
