// The vocabulary of the incident card: which row, group, artifact, action and probe session the
// card is about, whether the group can be relaunched under `wrap`, the card's display words, and
// the helpers that name a group's owner and phrase an action. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "actions/outcome.hpp"
#include "app/monitor_state.hpp"
#include "store/artifact_metadata.hpp"
#include "ui/contract/snapshot.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/triage_rows.hpp"

namespace tembrix::ui {

// An action on the lead group this recent (before the tick, both ends included) still shapes
// the card.
inline constexpr std::int64_t kRecentActionWindowMs = 900'000;
// Action feedback is shown while at most this old.
inline constexpr std::int64_t kFreshFeedbackMs = 12'000;

// What the card is about. Pointers point into the inputs the terms were found in, which must
// outlive them; null means none (a null group: the group is missing).
struct IncidentTerms {
    const TriageRow* lead_row = nullptr;  // never null
    const AppGroup* lead_group = nullptr;
    const ArtifactMetadata* lead_artifact = nullptr;
    const ActionRecord* recent_action = nullptr;
    const SessionRecord* probe_session = nullptr;
    const actions::ActionFeedback* feedback = nullptr;
    bool can_relaunch_under_wrap = false;
    // The recent action is a wrapped launch whose run has ended (wrapped_run_ended).
    bool wrapped_run_ended = false;
};

// The first group of the state with the row's key.
[[nodiscard]] const AppGroup* find_lead_group(const app::MonitorState& state, std::string_view key);
// The first artifact of the group in list order; not the newest one.
[[nodiscard]] const ArtifactMetadata* find_lead_artifact(std::span<const ArtifactMetadata> artifacts,
                                                         std::string_view key);
// The newest action of the key in [tick - 900,000 ms, tick]; of equal times the later in the list.
// A copied command is no action on the program and never the card's recent action.
[[nodiscard]] const ActionRecord* find_recent_action(const app::MonitorState& state, std::string_view key);
// The first listed session whose root process belongs to the group.
[[nodiscard]] const SessionRecord* find_probe_session(const app::MonitorState& state, const AppGroup* group);
// Whether the record is a wrapped launch whose run is over: no running session of the state is
// the one it started (found by the process the launch started, which is the session's program or
// its wrap). A session leaves that list once it completed or failed, a killed wrap's included,
// whatever processes of the program still run: its probe no longer starts nor runs. A launch
// that named no process it started has no run to follow, and counts as ended too.
[[nodiscard]] bool wrapped_run_ended(const ActionRecord& record, const app::MonitorState& state);

// The feedback counts only when it was given for the lead group, and a copy note only while no
// recent action has an outcome to tell.
[[nodiscard]] IncidentTerms find_incident_terms(const TriageRow& lead_row, const app::MonitorState& state,
                                                std::span<const ArtifactMetadata> artifacts,
                                                const std::optional<actions::ActionFeedback>& feedback);

// The feedback while it is at most 12,000 ms old; a banner stamped after `now_ms` (the clock
// stepped back) counts as just made. Its title and message, which may name the program or quote
// an error about its files, come back safe to draw (text::escape_for_display); its id and target
// key stay as they are.
[[nodiscard]] std::optional<actions::ActionFeedback> fresh_feedback(
    const std::optional<actions::ActionFeedback>& feedback, std::int64_t now_ms);

// The feedback when it was given for an action on the group `key`; none otherwise. A banner
// marks only the family acted on: a copy for one family, or an exported report, changes no
// other family's card.
[[nodiscard]] const actions::ActionFeedback* feedback_on(const std::optional<actions::ActionFeedback>& feedback,
                                                         std::string_view key);

// A successful CaptureStrongerEvidence whose reason begins "wrapped session launched".
[[nodiscard]] bool is_wrapped_launch_record(const ActionRecord& record);
// A successful CaptureStrongerEvidence whose reason is longer than 19 bytes and begins
// "manual wrap required".
[[nodiscard]] bool is_manual_wrap_record(const ActionRecord& record);

// Whether the captured launch command can be run again under `wrap`, and whether that is worth
// ending the running program for: the program can be started again (`actions::can_relaunch`, the
// rule the executor and the suggested commands follow too), with the allocation tracer installed
// (`platform::find_allocation_tracer` over `search_path`, the engine's PATH when none is given).
// Without the tracer a relaunched program yields only the evidence an in-place capture gives.
[[nodiscard]] bool can_relaunch_under_wrap(const AppGroup* group,
                                           std::optional<std::string_view> search_path = std::nullopt);

// ---- display words ------------------------------------------------------------------------------

[[nodiscard]] std::string_view stage_label(IncidentStage stage);
[[nodiscard]] std::string_view owner_noun(Archetype archetype);
// "low", "medium", "high".
[[nodiscard]] std::string_view confidence_word(Confidence confidence);
// Attribution sources 0..5: "executable path" .. "unknown source".
[[nodiscard]] std::string_view attribution_source_label(std::uint8_t source);

[[nodiscard]] bool is_developer_owner_archetype(Archetype archetype);

// The last non-empty "/" segment, or the whole text when it has none.
[[nodiscard]] std::string_view last_nonempty_segment(std::string_view text);

// The owner (display name without identity attribution, else the role label), trimmed, with
// " in <workspace place>" when the group has a workspace text; nothing for an empty owner.
[[nodiscard]] std::optional<std::string> incident_owner_label(const AppGroup& group);
// The owner label and the noun of the group's archetype, when the group has a nameable owner.
[[nodiscard]] std::optional<std::pair<std::string, std::string_view>> incident_owner_and_noun(const AppGroup& group);
// "recovery", "restart", or the action's label as a lower-case fragment.
[[nodiscard]] std::string action_phrase(const ActionDescriptor& action);
// Trimmed, trailing full stops removed, first character lower-cased (full Unicode mapping).
[[nodiscard]] std::string lowercase_fragment(std::string_view text);

}  // namespace tembrix::ui
