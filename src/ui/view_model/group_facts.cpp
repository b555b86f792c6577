/*
 * Turns the numeric verdicts, codes and attribution records of an app group into the fixed words
 * the popover shows. Most functions are lookups in small tables whose position is the enum value
 * or code, so the order of a table's entries is part of its meaning. Functions that take an enum
 * index directly, while those that take a raw number check the range first. The two counts at the
 * end walk the monitor state and skip the groups it reports as its own.
 */
#include "ui/view_model/group_facts.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/text.hpp"
#include "process_meta/interpreter_script.hpp"
#include "process_meta/tool_names.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

namespace {

// Indexed by verdict_index, so the entries must keep the order of Verdict; the two leak verdicts,
// 2 and 3, share amber.
constexpr std::array<std::string_view, 5> kLevelTones{"green", "slate", "amber", "amber", "red"};
// Strengths run to 3, but 3 means none and has no word here; strength_word relies on the table
// being one shorter.
constexpr std::array<std::string_view, 3> kStrengthWords{"high", "medium", "low"};
constexpr std::array<std::string_view, 6> kIdentitySourceLabels{
    "executable path", "working directory", "command line", "parent process", "session metadata", "archetype fallback",
};

}  // namespace

std::uint8_t verdict_index(Verdict verdict) { return static_cast<std::uint8_t>(verdict); }

std::string_view verdict_word(Verdict verdict) { return words_of(verdict); }

std::string_view verdict_tone(Verdict verdict) { return kLevelTones[verdict_index(verdict)]; }

std::string_view tone_for_level(std::uint8_t level) {
    return level < kLevelTones.size() ? kLevelTones[level] : kLevelTones.back();
}

// High leaves the switch by break, so a value outside the enumeration also reads as high and the
// function still returns a text.
std::string_view confidence_label(Confidence confidence) {
    switch (confidence) {
        case Confidence::Low: return "Low confidence";
        case Confidence::Medium: return "Medium confidence";
        case Confidence::High: break;
    }
    return "High confidence";
}

// The index is not range-checked: a new Archetype needs its label at the same position, or later
// labels shift and the last one reads past the table.
std::string_view archetype_label(Archetype archetype) {
    static constexpr std::array<std::string_view, 13> labels{
        "browser", "Electron", "IDE", "editor", "terminal", "build tool", "database", "VM", "container runtime",
        "game",    "app",      "background daemon", "wrapped target"};
    return labels[static_cast<std::size_t>(archetype)];
}

// The key prefix is tried first because it needs no parsing; a group with neither that prefix nor
// a launch command is not a script family.
bool is_script_family(const AppGroup& group) {
    if (group.key.starts_with("script:")) return true;
    // Inside a workspace the key names the workspace instead; the lead's command line still tells.
    if (!group.launch_command) return false;
    const LaunchCommand& command = *group.launch_command;
    const std::string name = process_meta::normalize_basename(command.executable);
    return process_meta::keyed_script(name, command.executable, command.args, command.working_directory).has_value();
}

std::string_view group_kind_label(const AppGroup& group) {
    return is_script_family(group) ? std::string_view("script") : archetype_label(group.archetype);
}

// Codes from kAttributionNone upwards all read as none, so callers never see a strength beyond the
// scale.
std::uint8_t identity_strength(const AppGroup& group) {
    return group.role.attribution_code < kAttributionNone ? group.role.attribution_code : kAttributionNone;
}

// Passed on unclamped; identity_source_label does the range check.
std::uint8_t identity_source(const AppGroup& group) { return group.role.evidence_code; }

// Gives 0, 1 or none; a workspace has no low strength (2), and kinds other than found and
// inherited count as none.
std::uint8_t workspace_strength(const AppGroup& group) {
    switch (group.workspace.kind) {
        case WorkspaceMatch::kKindFound: return 0;
        case WorkspaceMatch::kKindInherited: return 1;
        default: return kAttributionNone;
    }
}

std::optional<std::string_view> strength_word(std::uint8_t strength) {
    if (strength < kStrengthWords.size()) return kStrengthWords[strength];
    return std::nullopt;
}

// An unknown source reads as the last entry, the fallback, rather than claiming firmer evidence.
std::string_view identity_source_label(std::uint8_t source) {
    return source < kIdentitySourceLabels.size() ? kIdentitySourceLabels[source] : kIdentitySourceLabels.back();
}

// Returns a reference into the group, as workspace_label does, so the group must outlive its use.
const std::optional<std::string>& workspace_root(const AppGroup& group) { return group.workspace.project_root; }

const std::optional<std::string>& workspace_label(const AppGroup& group) { return group.workspace.configured_root; }

std::string process_count_text(std::uint64_t count) {
    return count == 1 ? std::string("1 process") : fmt::format("{} processes", count);
}

std::string duplicate_swarm_text(const scoring::SwarmInfo& swarm) {
    return fmt::format("duplicate swarm: {} {} process{}", swarm.process_count, text::escape_for_display(swarm.display_name),
                       swarm.process_count == 1 ? "" : "es");
}

std::uint64_t watched_process_count(const app::MonitorState& state) {
    // Every tracked process belongs to exactly one group, so the groups' members are what the
    // monitor watches.
    std::uint64_t count = 0;
    for (const auto& group : state.groups) {
        if (app::is_own_key(state, group.key)) continue;
        // On overflow the count stops at the largest value instead of wrapping to a small one.
        if (__builtin_add_overflow(count, group.pids.size(), &count)) return UINT64_MAX;
    }
    return count;
}

// Uses the same own-key test as watched_process_count, so both numbers describe the same set of
// groups.
std::uint64_t family_count(const app::MonitorState& state) {
    return static_cast<std::uint64_t>(
        std::ranges::count_if(state.groups, [&](const AppGroup& group) { return !app::is_own_key(state, group.key); }));
}

}  // namespace tembrix::ui
