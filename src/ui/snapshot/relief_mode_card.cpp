/*
 * Decides whether the relief plan takes the incident card and, if so, fills the card from it.
 * relief_mode_applies must be true before build_relief_mode_incident runs, because the card takes
 * the plan's first candidate as its lead without checking that there is one. Memory figures come
 * from relief_memory_figures, are formatted once and reused in several lines, so the card does not
 * contradict itself. Recommended candidates become reasons, the others become context.
 */
#include "ui/snapshot/relief_mode_card.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "store/stored_forms.hpp"
#include "ui/snapshot/incident_steps.hpp"
#include "ui/snapshot/incident_terms.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {
namespace {

// "1 candidate" up to a single recommendation, "<n> candidates" above.
std::string top_text(std::uint32_t recommended_count) {
    if (recommended_count <= 1) return "1 candidate";
    return fmt::format("{} candidates", recommended_count);
}

}  // namespace

// The bare level word is also used in lower case inside the card's sentences; this is the form for
// labels, so "high" becomes "High pressure".
std::string pressure_label(PressureLevel level) {
    return capitalize_first(pressure_level_word(level)) + " pressure";
}

bool relief_mode_applies(const std::optional<ReliefPlan>& plan, const app::MonitorState& state) {
    // The plan is tested first, so the later terms may dereference it. The >= relies on the order
    // of the urgency values: anything ranked below ActNow leaves the card to the rows.
    return plan && !plan->candidates.empty() && plan->urgency >= ReliefUrgencyTone::ActNow &&
           state.suspect_count == 0 && state.critical_count == 0;
}

ReliefMemoryFigures relief_memory_figures(const app::MonitorState& state) {
    ReliefMemoryFigures figures;
    figures.used_bytes = state.pressure.used_bytes;
    // Each figure falls back on its own, so one may come from the pressure reading and the other
    // from the machine. With no used figure, 16 GiB in all and 3 GiB available give 13 GiB. If the
    // total is not above the available bytes, used stays 0 and the unsigned subtraction is not
    // made.
    if (figures.used_bytes == 0 && state.total_ram_bytes > state.available_ram_bytes) {
        figures.used_bytes = state.total_ram_bytes - state.available_ram_bytes;
    }
    figures.available_bytes =
        state.pressure.available_bytes != 0 ? state.pressure.available_bytes : state.available_ram_bytes;
    return figures;
}

IncidentSnapshot build_relief_mode_incident(const ReliefPlan& plan, const app::MonitorState& state,
                                            const std::optional<actions::ActionFeedback>& fresh_feedback) {
    // A reference into the plan; front() on an empty list is undefined, hence the need for at
    // least one candidate.
    const ReliefCandidate& lead = plan.candidates.front();
    // The card asks for the recommended candidates to be closed: an action on one of them is its
    // outcome; a banner about anything else is not.
    const bool on_plan = fresh_feedback && std::ranges::any_of(plan.candidates, [&](const ReliefCandidate& c) {
        // A non-null result means that the banner is about this candidate. Feedback on one that is
        // merely available does not change the card's stage.
        return c.recommended && feedback_on(fresh_feedback, c.key) != nullptr;
    });
    const ReliefMemoryFigures memory = relief_memory_figures(state);
    const std::string used = format_bytes(memory.used_bytes);
    const std::string available = format_bytes(memory.available_bytes);
    const std::string reclaim = format_bytes(plan.projected_reclaim_bytes);
    const std::string top = top_text(plan.recommended_count);
    // The same level is needed in three forms: the lower-case word for sentences, the full label,
    // and the capitalised word alone for the metric.
    const std::string pressure_word(pressure_level_word(state.pressure.level));
    const std::string pressure = pressure_label(state.pressure.level);
    const std::string pressure_title = capitalize_first(pressure_word);

    IncidentSnapshot card;
    card.key = lead.key;
    card.stage = on_plan ? IncidentStage::ActionTaken : IncidentStage::StrongSignal;
    card.stage_label = on_plan ? "Action taken" : "Strong signal";
    card.headline = relief_urgency_title(plan.urgency);
    card.suspect_title = fmt::format("{} · {}", lead.title, candidate_footprint_text(lead));
    card.attribution_line = lead.detail;
    card.decision_line = fmt::format(
        "Decision: review the top {} for up to {} of possible relief under {} pressure; target ~{} of headroom.", top,
        reclaim, pressure_word, format_bytes(plan.target_free_bytes));
    card.impact_line = fmt::format(
        "Impact: {} used of {}; only {} available while the kernel's out-of-memory killer may start ending apps.",
        used, format_bytes(state.total_ram_bytes), available);
    card.response_line = "Response: " + relief_review_line(plan);
    card.confidence_label = pressure;
    // Counts all candidates, while the "top" text counts only the recommended ones: a plan of 5
    // with 2 recommended shows "5 relief candidates" beside "2 candidates".
    card.evidence_label = fmt::format("{} relief candidates", plan.candidates.size());
    card.confidence_steps = {
        {"Signal", pressure_word + " pressure", IncidentConfidenceTone::Strong},
        {"Owner", "aggregate session load", IncidentConfidenceTone::Watch},
        {"Suggestion", "review " + top, IncidentConfidenceTone::Strong},
    };
    card.timeline = {{
        "Now",
        pressure,
        fmt::format("{} used; {} available; reviewing the top {} could free up to {}.", used, available, top, reclaim),
        TimelineTone::Action,
    }};
    card.metric_line = fmt::format("{} used · {} available", used, available);
    card.primary_metrics = {
        {"Pressure", pressure_title},
        {"Available", available},
        {"Potential relief", reclaim},
    };
    // One pass splits the plan in its own order, so the lead's detail comes first among the
    // reasons when the lead is recommended.
    for (const ReliefCandidate& candidate : plan.candidates) {
        if (candidate.recommended) {
            card.why_lines.push_back(candidate.detail);
        } else {
            card.context_lines.push_back(
                fmt::format("Also available: {} ({})", candidate.title, candidate_footprint_text(candidate)));
        }
    }
    card.next_action = relief_action_line(lead);
    card.action_rationale = lead.detail;
    // The feedback is handed over only when it is on the plan, so that the outcome line matches
    // the stage chosen above. The dereference is valid because on_plan implies a value.
    card.outcome_line = proof_step_lines(card.stage, on_plan ? &*fresh_feedback : nullptr, nullptr, nullptr);
    return card;
}

}  // namespace tembrix::ui
