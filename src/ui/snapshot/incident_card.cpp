/*
 * Turns the triage rows, the monitor state, captured artifacts, action feedback and history into
 * the one incident card. With a suspect, the facts about its row are gathered first, then the
 * stage and next action are settled from them, because the decision, response and rationale
 * sentences all depend on both. With no rows, a separate path describes memory pressure or quiet
 * watching instead. Nothing is kept between calls, so each card rests on its arguments alone.
 */
#include "ui/snapshot/incident_card.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "contract/texts.hpp"
#include "process_meta/process_role.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/incident_evidence.hpp"
#include "ui/snapshot/incident_steps.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

namespace {

constexpr std::string_view kEvidenceRunningResponse =
    "Response: evidence capture is running; wait for wrapped results before remediation.";
constexpr std::string_view kTiming = "after captured evidence";

// These are the two suggestions that may become the card's button once an artifact exists; other
// suggestions give way to an inspect button.
bool is_remedy(SuggestedAction action) { return action == SuggestedAction::Recover || action == SuggestedAction::Restart; }

// The headline names the program whose figures and buttons the card shows, under pressure too;
// a family holding more memory gets a line of its own (`incident_larger_family_line`).
std::string headline(const TriageRow& row, PressureLevel pressure) {
    // Pressure wording wins over severity. Only the Normal level leaves this switch without
    // returning and lets the severity choose the sentence.
    switch (pressure) {
        case PressureLevel::High:
        case PressureLevel::Emergency: return row.title + " is a leading pressure contributor";
        case PressureLevel::Elevated: return row.title + " is active while memory pressure is rising";
        case PressureLevel::Normal: break;
    }
    switch (row.severity) {
        case 1: return row.title + " is worth watching";
        case 2: return row.title + " is becoming suspicious";
        case 3: return row.title + " is the lead memory suspect";
        default: return row.title + " is in critical runaway territory";
    }
}

std::string attribution_line(const AppGroup* group) {
    if (group == nullptr) return "Process family attribution unavailable";
    const std::string_view noun = group_kind_label(*group);
    std::optional<std::string> place;
    const auto& root = workspace_root(*group);
    const auto& label = workspace_label(*group);
    // The label is consulted only when there is no root. If the chosen text is empty, the place is
    // left out and the sentences below use their shorter form.
    if (const auto& text = root ? root : label; text && !text->empty()) place = text::escape_for_display(last_nonempty_segment(*text));
    // Without any attribution strength the card does not name an owner from the role; it gives
    // just the kind of group and, if known, the place.
    if (identity_strength(*group) == kAttributionNone) {
        return place ? fmt::format("{} in {}", noun, *place) : fmt::format("{} process family", noun);
    }
    const std::string owner = text::escape_for_display(process_meta::process_role_label(group->role, group->display_name));
    return place ? fmt::format("{} \u00b7 {} in {}", owner, noun, *place) : fmt::format("{} \u00b7 {}", owner, noun);
}

// Finishes the decision sentence from the id of the chosen button, so the text and the button
// agree. A new id in incident_stage_and_action needs a branch here, or it will read as a capture.
std::string decision_phrase(const IncidentTerms& terms, IncidentStage stage, const ActionDescriptor& next) {
    if (next.id == "recover") return "try recovery after captured evidence";
    if (next.id == "restart") return "restart after captured evidence";
    if (next.id == "select_detail") {
        if (stage == IncidentStage::EvidenceRunning) return "inspect wrapped evidence before acting";
        if (stage == IncidentStage::ActionTaken) return "inspect the recorded outcome before acting again";
        return "inspect details before acting";
    }
    const AppGroup* group = terms.lead_group;
    // Wrapping is promised only when there is a lead group and it can be relaunched that way;
    // without a group the plain wording stands.
    const std::string_view label = group == nullptr              ? "capture evidence"
                                   : terms.can_relaunch_under_wrap ? "wrap and capture evidence"
                                                                   : "capture evidence";
    if (group) {
        if (const auto owner = incident_owner_and_noun(*group)) return fmt::format("{} before disrupting the {}", label, owner->second);
    }
    return fmt::format("{} before acting", label);
}

std::optional<std::string> impact_line(const AppGroup* group, const app::MonitorState& state) {
    if (group == nullptr || group->footprint_bytes == 0) return std::nullopt;
    // Both figures are unsigned, so available memory above the total would wrap round to a huge
    // number; it counts as nothing used instead.
    const std::uint64_t machine_used =
        state.available_ram_bytes > state.total_ram_bytes ? 0 : state.total_ram_bytes - state.available_ram_bytes;
    // The larger of the two used figures is the base, which keeps the share from being overstated
    // when one reading is low or zero. With 16 GiB in total, 8 GiB available, a smaller pressure
    // figure and a 2 GiB footprint, the share is 25%. The divisor is at least 1, so a zero reading
    // cannot divide by zero.
    const std::uint64_t used = std::max(state.pressure.used_bytes, machine_used);
    const double divisor = used < 2 ? 1.0 : static_cast<double>(used);
    const double share = std::round(static_cast<double>(group->footprint_bytes) / divisor * 100.0);
    return fmt::format("Impact: {} is {:.0f}% of used memory; {} headroom remains under {} pressure.",
                       format_bytes(group->footprint_bytes), share, format_bytes(state.available_ram_bytes),
                       name_of(state.pressure.level));
}

// The order of the checks decides the sentence: running evidence first, then the cases with no
// recorded action, then the kind of record, and last its outcome. Moving a later check up would
// let a general sentence hide a more specific one.
std::string response_line(const IncidentTerms& terms, IncidentStage stage, const ActionDescriptor& next) {
    if (stage == IncidentStage::EvidenceRunning) return std::string(kEvidenceRunningResponse);
    if (!terms.recent_action) {
        // The stage can be ActionTaken without a record, since feedback alone is enough for
        // incident_stage_and_action to choose it.
        if (stage == IncidentStage::ActionTaken) return "Response: outcome observed; inspect the effect before another action.";
        // An artifact sets the stage to EvidenceCaptured even while a probe session is present.
        // This test must stay ahead of the captured case so that the line still asks the user to
        // wait.
        if (terms.probe_session) return std::string(kEvidenceRunningResponse);
        if (stage == IncidentStage::EvidenceCaptured) {
            return fmt::format("Response: evidence captured; {} is now safer than acting from passive suspicion.",
                               action_phrase(next));
        }
        if (stage == IncidentStage::Suspicious || stage == IncidentStage::StrongSignal) {
            return "Response: suspect identified; capture evidence before remediation.";
        }
        return "Response: watch state; inspect before disrupting processes.";
    }
    const ActionRecord& action = *terms.recent_action;
    // Such a record means a command was copied, not that memory was acted on, so it is answered
    // before any outcome is judged.
    if (is_manual_wrap_record(action)) {
        return "Response: manual wrap command copied; run the wrapped copy before remediation.";
    }
    // For a wrapped run that has ended the reader is sent to History, and the record's own outcome
    // is not turned into "helped" or "failed" here.
    if (terms.wrapped_run_ended) return "Response: the wrapped probe ended; see in History how its run ended before acting again.";
    const std::string_view label = actions::action_label(action.action);
    const auto outcome = describe_last_action_outcome(action);
    std::string text;
    // When the record says too little to judge its effect, its success flag picks the wording, and
    // a success then claims completion but no improvement.
    if (!outcome) {
        text = action.success ? fmt::format("{} completed; inspect the effect before another action.", label)
                              : fmt::format("{} failed; inspect the error before trying another action.", label);
    } else {
        switch (outcome->kind) {
            case ActionOutcomeKind::Helped: text = fmt::format("{} helped; inspect the effect before another action.", label); break;
            case ActionOutcomeKind::Failed:
                text = fmt::format("{} failed; inspect the error before trying another action.", label);
                break;
            case ActionOutcomeKind::Unresolved:
                text = fmt::format("{} did not clearly improve memory; capture stronger evidence before repeating it.", label);
                break;
        }
    }
    return "Response: " + text;
}

// Explains the suggested button, branching on the same ids as decision_phrase. Whatever is not
// recover, restart or select_detail reaches the capture sentences at the end. In the owner pair,
// the first text names the program and the second is the noun used after "the".
std::string action_rationale(const IncidentTerms& terms, IncidentStage stage, const ActionDescriptor& next) {
    const AppGroup* group = terms.lead_group;
    const auto owner = group ? incident_owner_and_noun(*group) : std::nullopt;
    if (next.id == "recover") {
        if (owner) {
            return fmt::format("Safe next move: try recovery {} for {}; force quit remains a separate confirmation.",
                               kTiming, owner->first);
        }
        return fmt::format("Safe next move: try recovery {}; force quit remains a separate confirmation.", kTiming);
    }
    if (next.id == "restart") {
        // The text carries its own leading space because the format puts none before it; an empty
        // text then leaves no double space. With it, the sentence without an owner reads "restart
        // using the captured relaunch command after captured evidence".
        const std::string_view relaunch =
            group && group->launch_command ? " using the captured relaunch command" : "";
        if (owner) {
            return fmt::format("Safe next move: restart the {}{} {} for {}; force quit remains a separate confirmation.",
                               owner->second, relaunch, kTiming, owner->first);
        }
        return fmt::format("Safe next move: restart{} {}; force quit remains a separate confirmation.", relaunch, kTiming);
    }
    if (next.id == "select_detail") {
        if (stage == IncidentStage::EvidenceRunning) {
            return "Safe next move: inspect wrapped evidence while capture is running before acting again.";
        }
        // A recorded action counts here whatever the stage: a captured artifact without a
        // suggested remedy also leads to select_detail, and an earlier action should then be
        // looked at first.
        if (stage == IncidentStage::ActionTaken || terms.recent_action) {
            return "Safe next move: inspect the recorded outcome before acting again.";
        }
        return "Safe next move: inspect details before choosing any disruptive action.";
    }
    if (terms.can_relaunch_under_wrap) {
        if (owner) {
            return fmt::format(
                "Safe next move: relaunch {} under wrap mode for stronger evidence before restarting or force quitting the {}.",
                owner->first, owner->second);
        }
        return "Safe next move: relaunch under wrap mode for stronger evidence before remediation.";
    }
    if (owner) {
        return fmt::format("Safe next move: capture evidence for {} before restarting or force quitting the {}.",
                           owner->first, owner->second);
    }
    return "Safe next move: capture evidence first; this is a user-triggered proof step before remediation.";
}

// The score is shown in the confidence label and left out of the decision sentence. Without a lead
// group there is no score to read, so the row's own pill text stands in for both.
std::string confidence_or_pill(const IncidentTerms& terms, bool with_score) {
    if (terms.lead_group == nullptr) return terms.lead_row->pill_label;
    const auto& score = terms.lead_group->score;
    return with_score ? fmt::format("{} confidence \u00b7 score {}", confidence_word(score.confidence), score.score)
                      : fmt::format("{} confidence", confidence_word(score.confidence));
}

// "1 same-user process", "8 same-user processes".
std::string same_user_process_count_text(std::uint64_t count) {
    return fmt::format("{} same-user process{}", count, count == 1 ? "" : "es");
}

// An empty optional text is no text.
void drop_empty(std::optional<std::string>& line) {
    if (line && line->empty()) line.reset();
}

// Declared ahead because build_incident_snapshot calls it, while the body stands in the later
// unnamed namespace, which is the same one within this source file.
IncidentSnapshot card_without_suspect(const TriageViewModel& view_model, const app::MonitorState& state,
                                      const actions::ActionFeedback* feedback);

}  // namespace

// Settles stage and button together by precedence: an artifact, then a running wrap or probe, then
// plain severity if nothing was done, and otherwise the outcome of an action. The lead row is
// dereferenced without a check, so callers must set it.
std::pair<IncidentStage, ActionDescriptor> incident_stage_and_action(const IncidentTerms& terms) {
    const TriageRow& row = *terms.lead_row;
    const std::string& key = row.key;
    if (terms.lead_artifact) {
        // The primary suggestion is tried before the secondary, so when both are remedies the card
        // offers the primary one.
        if (is_remedy(row.primary_action)) return {IncidentStage::EvidenceCaptured, action_descriptor_for(row.primary_action, key)};
        if (is_remedy(row.secondary_action)) {
            return {IncidentStage::EvidenceCaptured, action_descriptor_for(row.secondary_action, key)};
        }
        return {IncidentStage::EvidenceCaptured, action_descriptor("select_detail", "Inspect", ActionStyle::Secondary, key)};
    }
    // A wrapped launch counts as running until its end is known. After that, with no probe
    // session, the record itself leads to the ActionTaken stage at the bottom.
    const bool wrap_going =
        terms.recent_action && is_wrapped_launch_record(*terms.recent_action) && !terms.wrapped_run_ended;
    if (wrap_going || terms.probe_session) {
        return {IncidentStage::EvidenceRunning,
                action_descriptor("select_detail", "Inspect evidence", ActionStyle::Secondary, key)};
    }
    if (!terms.feedback && !terms.recent_action) {
        // Severity 1 or lower is only watched and gets an inspect button. Severity 2 is
        // Suspicious, and 3 or more is StrongSignal; both offer a capture, labelled by whether a
        // wrapped relaunch is possible.
        if (row.severity <= 1) {
            return {IncidentStage::Watch, action_descriptor("select_detail", "Inspect", ActionStyle::Secondary, key)};
        }
        const IncidentStage stage = row.severity == 2 ? IncidentStage::Suspicious : IncidentStage::StrongSignal;
        return {stage, action_descriptor("capture_stronger_evidence",
                                         terms.can_relaunch_under_wrap ? "Wrap & capture" : "Capture evidence",
                                         ActionStyle::Primary, key)};
    }
    return {IncidentStage::ActionTaken, action_descriptor("select_detail", "Inspect outcome", ActionStyle::Secondary, key)};
}

std::string incident_evidence_label(const IncidentTerms& terms) {
    if (terms.lead_artifact) {
        // There is no default case, so a tier outside these three would fall through to the checks
        // on the probe and the recent action.
        switch (terms.lead_artifact->tier) {
            case ArtifactTier::SummaryOnly: return "Summary evidence captured";
            case ArtifactTier::ExternalToolEvidence: return "External-tool evidence captured";
            case ArtifactTier::FullHistoryProbe: return "Full-history evidence captured";
        }
    }
    if (terms.probe_session) return "Wrapped probe running";
    if (!terms.recent_action) return "Passive suspicion only";
    if (is_wrapped_launch_record(*terms.recent_action)) {
        return terms.wrapped_run_ended ? "Wrapped probe ended" : "Wrapped probe starting";
    }
    // The manual case comes before the success flag because a copied command has no observed
    // outcome yet, whichever way the flag stands.
    if (is_manual_wrap_record(*terms.recent_action)) return "Manual wrap pending";
    if (!terms.recent_action->success) return "Action failed";
    return "Outcome observed";
}

IncidentSnapshot build_incident_snapshot(const TriageViewModel& view_model, const app::MonitorState& state,
                                         std::span<const ArtifactMetadata> artifacts,
                                         const std::optional<actions::ActionFeedback>& feedback,
                                         const std::optional<AdvancedHistorySnapshot>& history,
                                         std::size_t lead_row) {
    if (view_model.triage.rows.empty()) {
        // With no lead the card still reports an action on a family (one just ignored, say), but
        // never a banner that concerns no family.
        const bool on_family = feedback && feedback->target_key;
        return card_without_suspect(view_model, state, on_family ? &*feedback : nullptr);
    }
    const auto& rows = view_model.triage.rows;
    // An index past the end falls back to the first row: 5 with three rows gives row 0. The rows
    // are known not to be empty here.
    const TriageRow& row = lead_row < rows.size() ? rows[lead_row] : rows.front();
    const IncidentTerms terms = find_incident_terms(row, state, artifacts, feedback);
    const auto [stage, next] = incident_stage_and_action(terms);

    IncidentSnapshot card;
    card.key = row.key;
    card.stage = stage;
    card.stage_label = stage_label(stage);
    card.headline = headline(row, state.pressure.level);
    card.suspect_title = row.title;
    card.attribution_line = attribution_line(terms.lead_group);
    card.confidence_label = confidence_or_pill(terms, true);
    card.evidence_label = incident_evidence_label(terms);

    // The decision sentence prefers the owner's label to the row title; the headline and suspect
    // title keep the row title.
    std::string name = row.title;
    if (terms.lead_group) {
        if (auto owner = incident_owner_label(*terms.lead_group)) name = std::move(*owner);
    }
    card.decision_line = fmt::format("Decision: {} is the current suspect; {}; {}.", name,
                                     confidence_or_pill(terms, false), decision_phrase(terms, stage, next));
    card.impact_line = impact_line(terms.lead_group, state);
    card.response_line = response_line(terms, stage, next);
    card.action_rationale = action_rationale(terms, stage, next);
    card.outcome_line =
        proof_step_lines(stage, terms.feedback, terms.recent_action, terms.lead_artifact, terms.wrapped_run_ended);
    card.next_action = next;

    // This call receives the card to fill and must come before the pass that drops empty texts,
    // since that pass also covers the cause, responsibility, change and memory lines, which are
    // not set directly here.
    fill_incident_evidence(card, terms, state, history);
    card.confidence_steps = incident_confidence_steps(terms);
    card.attribution_facts = incident_attribution_facts(terms.lead_group);
    card.timeline = incident_timeline(terms);

    // After this pass a line that is present has text in it, so a reader of the card need only
    // test for presence.
    for (auto* line : {&card.decision_line, &card.impact_line, &card.response_line, &card.cause_line,
                       &card.responsibility_line, &card.change_line, &card.memory_line, &card.action_rationale,
                       &card.outcome_line}) {
        drop_empty(*line);
    }
    return card;
}

namespace {

// Builds the card when no family leads. Pressure picks between two sets of texts, and feedback,
// which may be null, then overrides the stage and evidence label. The next action is left at its
// default because there is no program to act on.
IncidentSnapshot card_without_suspect(const TriageViewModel& view_model, const app::MonitorState& state,
                                      const actions::ActionFeedback* feedback) {
    const PressureLevel pressure = state.pressure.level;
    const bool pressured = pressure != PressureLevel::Normal;
    const std::string level(name_of(pressure));
    const std::uint64_t machine_used =
        state.available_ram_bytes > state.total_ram_bytes ? 0 : state.total_ram_bytes - state.available_ram_bytes;
    // The pressure reading's own figures come first; a zero there is taken as no reading and
    // replaced by the figure from the machine totals.
    const std::string used = format_bytes(state.pressure.used_bytes != 0 ? state.pressure.used_bytes : machine_used);
    const std::string avail =
        format_bytes(state.pressure.available_bytes != 0 ? state.pressure.available_bytes : state.available_ram_bytes);
    const std::string total = format_bytes(state.total_ram_bytes);
    const std::string machine_available = format_bytes(state.available_ram_bytes);
    const std::uint64_t watched = watched_process_count(state);

    IncidentSnapshot card;
    if (feedback) {
        card.stage = IncidentStage::ActionTaken;
    } else {
        // Without feedback the stage follows pressure: Elevated gives Watch, while High and
        // Emergency both give StrongSignal.
        card.stage = pressure == PressureLevel::Normal     ? IncidentStage::Normal
                     : pressure == PressureLevel::Elevated ? IncidentStage::Watch
                                                           : IncidentStage::StrongSignal;
    }
    card.stage_label = stage_label(card.stage);
    // A title of nothing but white space counts as empty, so the card does not end up with a blank
    // headline.
    card.headline = text::trim_unicode(view_model.triage.title).empty() ? std::string(contract::kQuietHeadline)
                                                                        : view_model.triage.title;
    card.outcome_line = proof_step_lines(card.stage, feedback, nullptr, nullptr);

    if (watched != 0) card.context_lines.push_back("watched: " + process_count_text(watched));
    card.context_lines.push_back("pressure: " + level);
    // One reason is given, by rank: pressure hides the warm-up note, and the warm-up note hides
    // the statement about no sustained growth. The passive monitoring line follows in each case.
    if (pressured) {
        card.why_lines.push_back(fmt::format(
            "System memory pressure is {} while no process family has enough sustained signal.", level));
    } else if (state.bootstrap_scan) {
        card.why_lines.push_back(
            fmt::format("{} watched while Tembrix warms up local baselines", same_user_process_count_text(watched)));
    } else {
        card.why_lines.emplace_back(contract::kNoSustainedGrowthLine);
    }
    card.why_lines.emplace_back(contract::kPassiveMonitoringLine);

    // Only the pressured branch sets decision, impact and response lines; on a quiet machine they
    // stay unset, as there is nothing to decide.
    if (pressured) {
        card.suspect_title = "System memory pressure";
        card.attribution_line = "No responsible process family identified yet";
        card.decision_line = fmt::format(
            "Decision: memory pressure is {}, but no same-user process family has enough sustained evidence; keep "
            "watching before disrupting apps.",
            level);
        card.impact_line = fmt::format("Impact: {} used of {}; {} headroom remains under {} pressure.", used, total,
                                       avail, level);
        card.response_line = "Response: keep monitoring; Tembrix has not identified a safe process action yet.";
        card.confidence_label = "System pressure signal";
        card.evidence_label = "Pressure only, no suspect yet";
        // The signal's tone follows the stage rule above: Watch at Elevated, Strong at High or
        // Emergency. Owner and proof do not vary, because no family has been identified.
        card.confidence_steps = {
            {"Signal", level + " pressure",
             pressure == PressureLevel::Elevated ? IncidentConfidenceTone::Watch : IncidentConfidenceTone::Strong},
            {"Owner", "not identified yet", IncidentConfidenceTone::Neutral},
            {"Proof", "pressure only", IncidentConfidenceTone::Watch},
        };
        card.timeline = {{"Now", capitalize_first(level) + " pressure",
                          fmt::format("{} used; {} available; no responsible process family yet.", used, avail),
                          TimelineTone::Watch}};
        card.metric_line = fmt::format("{} used \u00b7 {} available", used, avail);
        card.primary_metrics = {{"Pressure", capitalize_first(level)}, {"Available", avail}, {"Used", used}};
        card.change_line = fmt::format("Changed: memory pressure is {}; {} remains available", level, machine_available);
    } else {
        card.suspect_title = contract::kQuietSuspectTitle;
        card.attribution_line = watched == 0 ? std::string(contract::kAwaitingSampleLine)
                                             : same_user_process_count_text(watched) + " watched";
        card.confidence_label = contract::kPassiveConfidenceLabel;
        card.evidence_label = contract::kNoStrongerEvidenceLabel;
        // A total of zero means there are no memory figures to show, so the card says so and lists
        // no metrics rather than printing "available of" a zero total.
        if (state.total_ram_bytes == 0) {
            card.metric_line = std::string(contract::kMetricsUnavailableLine);
            card.primary_metrics = {};
        } else {
            card.metric_line = fmt::format("{} available of {}", machine_available, total);
            card.primary_metrics = {{"Available", machine_available}, {"Total", total}};
        }
        if (state.bootstrap_scan) card.change_line = "Changed: Tembrix is still warming up local baselines";
    }
    // This has to follow the branches above, since both write the evidence label and would
    // otherwise overwrite the result of the user's action.
    if (feedback) {
        switch (feedback->kind) {
            case actions::ActionFeedbackKind::Success: card.evidence_label = "Outcome observed"; break;
            case actions::ActionFeedbackKind::Warning: card.evidence_label = "Action needs review"; break;
            case actions::ActionFeedbackKind::Error: card.evidence_label = "Action failed"; break;
        }
    }
    return card;
}

}  // namespace

}  // namespace tembrix::ui
