// How the popover reads an app group and the monitor state: verdict words and tones, the
// attribution strengths, the workspace texts, the process-tree phrase and the engine's own
// processes. One place for these, so every builder of the popover names a group the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/monitor_state.hpp"
#include "config/storage_budget.hpp"
#include "process_meta/process_tree_label.hpp"
#include "process_meta/records.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::ui {

// 0 Normal .. 4 CriticalRunaway: also the severity and tone level of a finding.
[[nodiscard]] std::uint8_t verdict_index(Verdict verdict);
// "normal", "watch", "leak suspect", "probable leak", "critical runaway".
[[nodiscard]] std::string_view verdict_word(Verdict verdict);
// "green", "slate", "amber", "amber", "red".
[[nodiscard]] std::string_view verdict_tone(Verdict verdict);
// The colour word of a severity or tone level 0..4 (above 4 reads as red).
[[nodiscard]] std::string_view tone_for_level(std::uint8_t level);
// "Low confidence", "Medium confidence", "High confidence".
[[nodiscard]] std::string_view confidence_label(Confidence confidence);
// How the popover names an archetype: "browser", "Electron", "IDE", ..., "app" for GenericApp.
// The enumeration's own names are for files and logs, never for a person.
[[nodiscard]] std::string_view archetype_label(Archetype archetype);

// What kind of program the group is, as the popover names it beside its owner: "script" for a
// family that runs a script through an interpreter (the interpreter's own archetype, a build
// tool for python3 or node, says nothing true of the script), else its archetype's label.
[[nodiscard]] std::string_view group_kind_label(const AppGroup& group);
// True for a group whose lead runs a script through an interpreter.
[[nodiscard]] bool is_script_family(const AppGroup& group);

// Identity attribution: how the group's role was established (0 high .. 3 none) and what backs
// it (0 executable path .. 5 archetype fallback).
[[nodiscard]] std::uint8_t identity_strength(const AppGroup& group);
[[nodiscard]] std::uint8_t identity_source(const AppGroup& group);
// Workspace attribution strength: 0 high (found from the process itself), 1 medium
// (inherited from its parent), 3 none.
[[nodiscard]] std::uint8_t workspace_strength(const AppGroup& group);
// "high", "medium", "low"; nothing for none.
[[nodiscard]] std::optional<std::string_view> strength_word(std::uint8_t strength);
// "executable path", "working directory", "command line", "parent process", "session metadata",
// "archetype fallback".
[[nodiscard]] std::string_view identity_source_label(std::uint8_t source);

// The directory whose workspace markers were found (the project root), and the configured
// workspace root that holds it, which stands in for it when there is none.
[[nodiscard]] const std::optional<std::string>& workspace_root(const AppGroup& group);
[[nodiscard]] const std::optional<std::string>& workspace_label(const AppGroup& group);

// "1 process" or "<n> processes".
[[nodiscard]] std::string process_count_text(std::uint64_t count);

// The process tree phrase is shared with the state report.
using process_meta::process_tree_label;

// "duplicate swarm: <count> <name> process" or "... processes".
[[nodiscard]] std::string duplicate_swarm_text(const scoring::SwarmInfo& swarm);

// The monitor's count of what it watches, as the popover reports it: the processes of every
// group but Tembrix's own.
[[nodiscard]] std::uint64_t watched_process_count(const app::MonitorState& state);
// The number of groups the popover speaks of: every group but Tembrix's own.
[[nodiscard]] std::uint64_t family_count(const app::MonitorState& state);

}  // namespace tembrix::ui
