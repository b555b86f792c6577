/*
 * Turns a storage mode into its preset limits, and reads and writes both the mode's word and the
 * `storage` JSON object. One table, `kFields`, ties each key to a member of `StorageBudget`; the
 * parser looks keys up in it and the writer runs through it, so a row added there is both read and
 * written. The kind of member pointer a row holds picks the overload of `ReadMember`, and with it
 * the check on the value. Mode words come from three constants shared by both directions, so a
 * name that was written reads back as the same mode.
 */
#include "config/storage_budget.hpp"

#include <array>
#include <limits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "config/json_fields.hpp"

namespace tembrix {

namespace {

using Member = std::variant<std::uint64_t StorageBudget::*, std::uint32_t StorageBudget::*, bool StorageBudget::*>;

// Key order of the `storage` object.
constexpr std::array<std::pair<std::string_view, Member>, 14> kFields{{
    {"total_storage_budget_mb", &StorageBudget::total_storage_budget_mb},
    {"artifact_storage_budget_mb", &StorageBudget::artifact_storage_budget_mb},
    {"database_storage_budget_mb", &StorageBudget::database_storage_budget_mb},
    {"logs_storage_budget_mb", &StorageBudget::logs_storage_budget_mb},
    {"exports_storage_budget_mb", &StorageBudget::exports_storage_budget_mb},
    {"artifact_retention_days", &StorageBudget::artifact_retention_days},
    {"logs_retention_days", &StorageBudget::logs_retention_days},
    {"history_retention_days", &StorageBudget::history_retention_days},
    {"max_auto_captures_per_session", &StorageBudget::max_auto_captures_per_session},
    {"max_auto_captures_per_process_per_day", &StorageBudget::max_auto_captures_per_process_per_day},
    {"artifact_soft_cap_mb", &StorageBudget::artifact_soft_cap_mb},
    {"truncate_large_artifacts", &StorageBudget::truncate_large_artifacts},
    {"auto_prune_on_start", &StorageBudget::auto_prune_on_start},
    {"auto_prune_interval_minutes", &StorageBudget::auto_prune_interval_minutes},
}};

// The visitor for one row of `kFields`: the member's own type selects the overload, so the
// accepted range follows the field's width. A refused value leaves the member as it was. It holds
// references only, so it must not outlive the budget or the value.
struct ReadMember {
    StorageBudget& budget;
    const json::Ordered& value;

    Status operator()(std::uint64_t StorageBudget::*member) const {
        auto number = config_json::read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
        if (!number) return std::unexpected(number.error());
        budget.*member = *number;
        return {};
    }
    Status operator()(std::uint32_t StorageBudget::*member) const {
        auto number = config_json::read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32");
        if (!number) return std::unexpected(number.error());
        // The cast loses nothing, since `read_unsigned` has already refused anything above the
        // 32-bit maximum.
        budget.*member = static_cast<std::uint32_t>(*number);
        return {};
    }
    Status operator()(bool StorageBudget::*member) const {
        auto flag = config_json::read_bool(value);
        if (!flag) return std::unexpected(flag.error());
        budget.*member = *flag;
        return {};
    }
};

// These words are both written and matched, so changing one makes names stored earlier unknown.
constexpr std::string_view kLowWord = "low";
constexpr std::string_view kBalancedWord = "balanced";
constexpr std::string_view kDeepWord = "deep_investigation";

}  // namespace

StorageBudget storage_budget_for_mode(StorageMode mode) {
    switch (mode) {
        case StorageMode::Low:
            // The four separate budgets add up to the total: 64 + 32 + 8 + 24 = 128. Change one
            // and the sum no longer matches, as nothing here checks it.
            return StorageBudget{
                .total_storage_budget_mb = 128,
                .artifact_storage_budget_mb = 64,
                .database_storage_budget_mb = 32,
                .logs_storage_budget_mb = 8,
                .exports_storage_budget_mb = 24,
                .artifact_retention_days = 3,
                .logs_retention_days = 3,
                .history_retention_days = 7,
                .max_auto_captures_per_session = 1,
                .max_auto_captures_per_process_per_day = 1,
                .artifact_soft_cap_mb = 8,
                .truncate_large_artifacts = true,
                .auto_prune_on_start = true,
                .auto_prune_interval_minutes = 30,
            };
        // The balanced limits are the struct's own member defaults, the same ones
        // `parse_storage_budget` starts from, so changing a default changes this mode too.
        case StorageMode::Balanced: return StorageBudget{};
        case StorageMode::DeepInvestigation:
            // Here too the parts fill the total: 1536 + 256 + 64 + 192 = 2048.
            return StorageBudget{
                .total_storage_budget_mb = 2048,
                .artifact_storage_budget_mb = 1536,
                .database_storage_budget_mb = 256,
                .logs_storage_budget_mb = 64,
                .exports_storage_budget_mb = 192,
                .artifact_retention_days = 30,
                .logs_retention_days = 14,
                .history_retention_days = 90,
                .max_auto_captures_per_session = 5,
                .max_auto_captures_per_process_per_day = 5,
                .artifact_soft_cap_mb = 64,
                .truncate_large_artifacts = false,
                .auto_prune_on_start = true,
                .auto_prune_interval_minutes = 120,
            };
    }
    // Reached only by a value that is none of the enumerators; it gets the balanced limits, in
    // line with the fallback in `storage_mode_name`.
    return StorageBudget{};
}

// Only the deep mode differs from its name, by a space in place of the underscore. That form does
// not read back: `storage_mode_from_word` finds no mode for "deep investigation".
std::string_view storage_mode_words(StorageMode mode) {
    return mode == StorageMode::DeepInvestigation ? "deep investigation" : storage_mode_name(mode);
}

std::string_view storage_mode_name(StorageMode mode) {
    switch (mode) {
        case StorageMode::Low: return kLowWord;
        case StorageMode::Balanced: return kBalancedWord;
        case StorageMode::DeepInvestigation: return kDeepWord;
    }
    return kBalancedWord;
}

// The match is exact, case included: "low" is found, while "Low" and an empty word give nothing.
std::optional<StorageMode> storage_mode_from_word(std::string_view word) {
    if (word == kLowWord) return StorageMode::Low;
    if (word == kBalancedWord) return StorageMode::Balanced;
    if (word == kDeepWord) return StorageMode::DeepInvestigation;
    return std::nullopt;
}

Result<StorageMode> storage_mode_from_name(const json::Ordered& value) {
    // The list repeats the three words by hand, so a new or renamed mode must be changed here as
    // well.
    constexpr std::string_view expected = "one of `low`, `balanced`, `deep_investigation`";
    if (!value.is_string()) return std::unexpected(config_json::invalid_type(value, expected));
    const auto& word = value.get_ref<const std::string&>();
    if (auto mode = storage_mode_from_word(word)) return *mode;
    return std::unexpected(Error(fmt::format("unknown variant {}, expected {}", json::quote(word), expected)));
}

// An absent key keeps its default, so an empty object gives the balanced limits. The first bad
// value ends the reading with an error that names its key, and no partly filled budget is
// returned: `"auto_prune_on_start": 1` gives "`auto_prune_on_start`: invalid type: integer `1`,
// expected a boolean".
Result<StorageBudget> parse_storage_budget(const json::Ordered& value) {
    if (!value.is_object()) return std::unexpected(config_json::invalid_type(value, "struct StorageBudget"));
    StorageBudget budget;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        // A key that matches no row runs off the end of this loop and is ignored without an error.
        for (const auto& [name, member] : kFields) {
            if (name != key) continue;
            if (auto status = std::visit(ReadMember{budget, it.value()}, member); !status) {
                return std::unexpected(config_json::for_key(std::move(status.error()), key));
            }
            break;
        }
    }
    return budget;
}

json::Ordered storage_budget_to_json(const StorageBudget& budget) {
    json::Ordered out = json::Ordered::object();
    for (const auto& [name, member] : kFields) {
        // The lambda is generic because the pointer type differs from row to row. The numbers go
        // in as unsigned integers, the only form `read_unsigned` accepts, so the result can be
        // parsed back.
        std::visit([&](auto pointer) { out[std::string(name)] = budget.*pointer; }, member);
    }
    return out;
}

}  // namespace tembrix
