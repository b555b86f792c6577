// The incident card's confidence steps, attribution facts and timeline for a lead suspect, and
// the helpers behind its timeline and outcome line, which the relief-mode card and the recent
// findings reuse.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/contract/snapshot.hpp"
#include "ui/snapshot/incident_terms.hpp"

namespace tembrix::ui {

// At most this many timeline items: now, action or feedback, probe, evidence.
inline constexpr std::size_t kIncidentTimelineLimit = 4;

// "<n>s ago", "<n>m ago" or "<n>h ago" against the wall clock; a time in the future is 0s ago.
[[nodiscard]] std::string format_age_ago(std::int64_t at_ms);
// The sentence of what an action did; never empty. `run_ended`: the action is a wrapped launch
// whose run is over (wrapped_run_ended), which says so rather than that its probe is starting.
[[nodiscard]] std::string action_outcome_text(const ActionRecord& action, bool run_ended = false);
[[nodiscard]] IncidentTimelineItem last_action_line(const ActionRecord& action, bool run_ended = false);
// The action or feedback item, then the probe item, then the evidence item, each when given.
[[nodiscard]] std::vector<IncidentTimelineItem> wrapped_probe_line(const actions::ActionFeedback* feedback,
                                                                   const ActionRecord* action,
                                                                   const SessionRecord* session,
                                                                   const ArtifactMetadata* artifact,
                                                                   bool run_ended = false);
// "<footprint> footprint; <growth>; <tree>; ...; score <n>."
[[nodiscard]] std::string row_metric_line(const AppGroup& group);
// The card's outcome line: the first of wrapped launch, feedback, action, artifact, next proof
// step, watch advice that applies.
[[nodiscard]] std::optional<std::string> proof_step_lines(IncidentStage stage, const actions::ActionFeedback* feedback,
                                                          const ActionRecord* action, const ArtifactMetadata* artifact,
                                                          bool run_ended = false);

[[nodiscard]] std::vector<IncidentConfidenceStep> incident_confidence_steps(const IncidentTerms& terms);
[[nodiscard]] std::vector<IncidentAttributionFact> incident_attribution_facts(const AppGroup* group);
[[nodiscard]] std::vector<IncidentTimelineItem> incident_timeline(const IncidentTerms& terms);

}  // namespace tembrix::ui
