// The focused incident card at the top of the popover: one lead suspect (or none), its place on
// the incident ladder, at most one next action, and the short sentences that explain it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "ui/contract/advanced_history.hpp"
#include "ui/contract/snapshot.hpp"
#include "ui/snapshot/incident_terms.hpp"
#include "ui/view_model/triage_view_model.hpp"

namespace tembrix::ui {

// The ladder: evidence captured, evidence running, the row's severity, or action taken, with
// the one next action each offers.
[[nodiscard]] std::pair<IncidentStage, ActionDescriptor> incident_stage_and_action(const IncidentTerms& terms);

// The first of: captured artifact tier, running probe, passive, wrapped launch, manual wrap,
// failed action, observed outcome.
[[nodiscard]] std::string incident_evidence_label(const IncidentTerms& terms);

// `feedback` is the last banner only while it is fresh (see `fresh_feedback`); `history` is the
// advanced history of the open detail's key, if any; `lead_row` the triage row the card stands
// for (the first when out of range). Never fails.
[[nodiscard]] IncidentSnapshot build_incident_snapshot(const TriageViewModel& view_model, const app::MonitorState& state,
                                                       std::span<const ArtifactMetadata> artifacts,
                                                       const std::optional<actions::ActionFeedback>& feedback,
                                                       const std::optional<AdvancedHistorySnapshot>& history,
                                                       std::size_t lead_row = 0);

}  // namespace tembrix::ui
