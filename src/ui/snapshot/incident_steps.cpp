/*
 * Works out how far a case has come: the confidence steps, the ownership facts, the timeline and
 * the sentence on proof or the next move. The builders choose among the same sources (feedback,
 * recent action, probe session, artifact) by fixed precedence, so that one event is not told
 * twice. A wrapped launch is handled apart throughout: it counts as proof under way rather than as
 * an outcome, and feedback does not replace it. The caller's run_ended flag decides whether such a
 * launch reads as pending or over. Ages are measured against the clock at the moment of the call.
 */
#include "ui/snapshot/incident_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/arith.hpp"
#include "common/clock.hpp"
#include "common/format_bytes.hpp"
#include "common/text.hpp"
#include "process_meta/process_role.hpp"
#include "scoring/scoring.hpp"
#include "ui/snapshot/advanced_history_builder.hpp"
#include "ui/snapshot/incident_evidence.hpp"
#include "ui/view_model/group_facts.hpp"
#include "ui/view_model/text_helpers.hpp"

namespace tembrix::ui {

namespace {

using Tone = IncidentConfidenceTone;

// The openings that last_action_line cuts off its detail. Each must match the text of
// action_outcome_text or of the outcome sentences to the letter, trailing space included. None is
// the beginning of another, so their order does not matter.
constexpr std::array<std::string_view, 5> kOutcomePrefixes{"Last action: ", "Last action helped: ",
                                                           "Last action unresolved: ", "Last action failed: ",
                                                           "Last action observed: "};
// A wrapped launch whose run is over, a killed wrap's included: History lists how it ended (a
// failed run with its reason), so the card and the detail point there.
constexpr std::string_view kWrappedRunEndedOutcome = "Last action: wrapped probe ended; History tells how its run ended.";
constexpr std::string_view kWrappedRunEndedDetail = "The wrapped run is over; History tells how it ended.";

// Indexed by severity minus one, for severities 1 to 4; incident_timeline clamps before it looks
// here.
constexpr std::array<std::string_view, 4> kSeverityTitles{"Watch", "Leak Suspect", "Probable Leak", "Critical Runaway"};

// Error leaves the switch and shares the final return, so a value outside the enumerators also
// reads as a failure rather than as a success.
std::string_view feedback_title(actions::ActionFeedbackKind kind) {
    switch (kind) {
        case actions::ActionFeedbackKind::Success: return "Outcome recorded";
        case actions::ActionFeedbackKind::Warning: return "Action needs review";
        case actions::ActionFeedbackKind::Error: break;
    }
    return "Action failed";
}

// Lower-case counterpart of feedback_title for a step's value, with the same fall through to
// failure. Used only when the feedback has a blank title.
std::string_view feedback_step_value(actions::ActionFeedbackKind kind) {
    switch (kind) {
        case actions::ActionFeedbackKind::Success: return "action completed";
        case actions::ActionFeedbackKind::Warning: return "action warning";
        case actions::ActionFeedbackKind::Error: break;
    }
    return "action failed";
}

// Returns an owned string, so the result may outlive both arguments. Text made only of whitespace
// counts as empty; the fallback is passed on untrimmed.
std::string trimmed_or(std::string_view text, std::string_view fallback) {
    const std::string_view trimmed = text::trim_unicode(text);
    return std::string(trimmed.empty() ? fallback : trimmed);
}

// Verdict index 0..4 as the signal's tone.
Tone signal_tone(std::uint8_t level) {
    if (level == 0) return Tone::Neutral;
    // Takes a verdict index as well as a row's severity: 1 and 2 give Watch, 3 and 4 give Strong.
    return level <= 2 ? Tone::Watch : Tone::Strong;
}

// Zero is the strong grade here, not a missing one. The missing grade is kAttributionNone, which
// callers must sort out first, since this function has no neutral answer.
Tone strength_tone(std::uint8_t strength) { return strength == 0 ? Tone::Strong : Tone::Watch; }

// A failed action takes the strongest colour a step has, so that the card, the banner and the
// timeline never tell a failure in the colours of a success.
Tone feedback_tone(actions::ActionFeedbackKind kind) {
    switch (kind) {
        case actions::ActionFeedbackKind::Success: return Tone::Outcome;
        case actions::ActionFeedbackKind::Warning: return Tone::Watch;
        case actions::ActionFeedbackKind::Error: break;
    }
    return Tone::Strong;
}

// The timeline has its own set of tones: a failure is Watch here but Strong in feedback_tone.
// last_action_line gives a failed action the same Watch, so the timeline looks alike whether it
// tells the banner or the record.
TimelineTone feedback_timeline_tone(actions::ActionFeedbackKind kind) {
    switch (kind) {
        case actions::ActionFeedbackKind::Success: return TimelineTone::Outcome;
        case actions::ActionFeedbackKind::Warning: return TimelineTone::Action;
        case actions::ActionFeedbackKind::Error: break;
    }
    return TimelineTone::Watch;
}

// The kind settles the tone and also the wording when the title is blank, so the step does not
// show an empty value.
IncidentConfidenceStep outcome_from_feedback(const actions::ActionFeedback& feedback) {
    return {"Outcome", trimmed_or(feedback.title, feedback_step_value(feedback.kind)), feedback_tone(feedback.kind)};
}

// The age is a fixed text and no clock is read, which holds only because callers pass feedback
// while it is fresh. Title and message fall back separately, so a blank message shows the wording
// for the kind, not the banner's title.
IncidentTimelineItem feedback_item(const actions::ActionFeedback& feedback) {
    const std::string_view fallback = feedback_title(feedback.kind);
    return {"Just now", trimmed_or(feedback.title, fallback), trimmed_or(feedback.message, fallback),
            feedback_timeline_tone(feedback.kind)};
}

// Gives a word even for a grade without one, so callers may use it before they know whether a
// workspace was attributed.
std::string workspace_word(std::uint8_t strength) {
    return std::string(strength_word(strength).value_or("none"));
}

}  // namespace

std::string format_age_ago(std::int64_t at_ms) {
    // The subtraction saturates instead of overflowing on extreme timestamps, and a time in the
    // future is held at zero and reads "0s ago".
    const std::int64_t d = std::max<std::int64_t>(saturating_sub(clock::now_ms(), at_ms), 0);
    // Each unit is cut, not rounded: 59,999 ms is "59s ago", 60,000 is "1m ago" and 3,600,000 is
    // "1h ago". Hours are the largest unit, so two days read "48h ago".
    if (d > 59'999) {
        if (d > 3'599'999) return fmt::format("{}h ago", d / 3'600'000);
        return fmt::format("{}m ago", d / 1000 / 60);
    }
    return fmt::format("{}s ago", d / 1000);
}

// Picks the most specific wording on hand: the wrapped launch texts, the recorded summary, the
// sentence derived from the record, and last a plain completed or failed. The wrapped case comes
// first, so a summary on such a record is not used here.
std::string action_outcome_text(const ActionRecord& action, bool run_ended) {
    if (is_wrapped_launch_record(action)) {
        return run_ended ? std::string(kWrappedRunEndedOutcome)
                         : "Proof step: wrapped session launched; evidence artifact pending.";
    }
    // A blank summary counts as none and falls through to the derived sentence.
    if (action.outcome_summary) {
        if (const std::string_view summary = text::trim_unicode(*action.outcome_summary); !summary.empty()) {
            return fmt::format("Last action: {}", summary);
        }
    }
    if (auto outcome = describe_last_action_outcome(action)) return std::move(outcome->sentence);
    // Reached when the record has neither a usable summary nor anything to derive a sentence from;
    // it rests on the label and the success flag alone.
    return fmt::format("Last action: {} {}.", actions::action_label(action.action),
                       action.success ? "completed" : "failed");
}

// Turns the action record into a timeline entry. A wrapped launch gets its own titles, ended or
// starting, and the remaining kinds reuse action_outcome_text with its opening removed.
IncidentTimelineItem last_action_line(const ActionRecord& action, bool run_ended) {
    if (is_wrapped_launch_record(action) && run_ended) {
        return {format_age_ago(action.timestamp_ms), "Wrapped probe ended", std::string(kWrappedRunEndedDetail),
                TimelineTone::Watch};
    }
    if (is_wrapped_launch_record(action)) {
        return {format_age_ago(action.timestamp_ms), "Wrapped probe starting",
                "Evidence artifact pending; inspect wrapped evidence before remediation.", TimelineTone::Evidence};
    }
    // The run flag is left out because it matters only to wrapped launches, which have returned
    // above.
    std::string detail = action_outcome_text(action);
    // The title already says that this is an action's outcome, so "Last action helped: " and the
    // like would repeat it. Only the first match is cut, once; text without a known opening stays
    // whole.
    for (const std::string_view prefix : kOutcomePrefixes) {
        if (detail.starts_with(prefix)) {
            detail.erase(0, prefix.size());
            break;
        }
    }
    return {format_age_ago(action.timestamp_ms), action.success ? "Outcome recorded" : "Action failed",
            std::move(detail), action.success ? TimelineTone::Outcome : TimelineTone::Watch};
}

// Gathers the entries after "Now" in a fixed order: action or feedback, running probe, captured
// evidence. Each source adds at most one, so the list holds between none and three.
std::vector<IncidentTimelineItem> wrapped_probe_line(const actions::ActionFeedback* feedback,
                                                     const ActionRecord* action, const SessionRecord* session,
                                                     const ArtifactMetadata* artifact, bool run_ended) {
    std::vector<IncidentTimelineItem> items;
    if (action) {
        // Fresh feedback and the record of an ordinary action tell of the same step, so feedback
        // takes the place of the record. A wrapped launch keeps its record, because the entry has
        // to say whether the run is pending or over.
        if (!is_wrapped_launch_record(*action) && feedback) {
            items.push_back(feedback_item(*feedback));
        } else {
            items.push_back(last_action_line(*action, run_ended));
        }
    } else if (feedback) {
        items.push_back(feedback_item(*feedback));
    }
    // Not exclusive with the entries around it: a probe can be running while its launch is listed
    // above and an artifact below.
    if (session) {
        items.push_back({"Running", "Wrapped probe active",
                         fmt::format("Started {}; evidence strengthens if growth persists under the wrapped run.",
                                     format_age_ago(session->launch_time_ms)),
                         TimelineTone::Evidence});
    }
    if (artifact) {
        std::string detail = fmt::format("{} \u00b7 {} confidence \u00b7 {}", artifact_tier_words(artifact->tier),
                                         confidence_word(artifact->confidence), format_bytes(artifact->size_bytes));
        if (artifact->truncated) detail += " \u00b7 truncated";
        items.push_back({format_age_ago(artifact->captured_at_ms), "Evidence captured", std::move(detail),
                         TimelineTone::Evidence});
    }
    return items;
}

// Packs the group's figures into the one sentence under "Now". Footprint, growth, process tree and
// score are there in each case; CPU, peak and process counts join only when they add something.
std::string row_metric_line(const AppGroup& group) {
    std::vector<std::string> parts{format_bytes(group.footprint_bytes) + " footprint",
                                   growth_text(group.slope_15m, group.trend_span_ms),
                                   text::escape_for_display(process_tree_label(group))};
    // The same bound as kShownCpuPercent in incident_evidence.cpp. Change both together, or the
    // timeline and the metric tiles will disagree on whether CPU is worth showing.
    if (group.cpu_percent > 0.05) parts.push_back("CPU " + cpu_text(group.cpu_percent));
    if (group.footprint_bytes < group.peak_footprint_bytes) parts.push_back("peak " + format_bytes(group.peak_footprint_bytes));
    if (auto counts = process_count_text(group.frontmost_count, group.background_count)) parts.push_back(std::move(*counts));
    parts.push_back(fmt::format("score {}", group.score.score));
    return fmt::format("{}.", fmt::join(parts, "; "));
}

// One sentence, taken from the first source that applies: wrapped launch, feedback, other action,
// artifact, then advice by stage.
std::optional<std::string> proof_step_lines(IncidentStage stage, const actions::ActionFeedback* feedback,
                                            const ActionRecord* action, const ArtifactMetadata* artifact,
                                            bool run_ended) {
    // Comes before feedback so that a banner about the launch does not hide that its evidence is
    // still pending or that the run is over.
    if (action && is_wrapped_launch_record(*action)) return action_outcome_text(*action, run_ended);
    if (feedback) return "Last action: " + trimmed_or(feedback->message, feedback->title);
    // Wrapped launches were answered above, so the run flag can be left at its default.
    if (action) return action_outcome_text(*action);
    if (artifact) return "Proof artifact saved at " + text::escape_for_display(artifact->dir_path);
    // Advice is given only while nothing has been done or captured yet; stages other than these
    // and Watch leave the line unset.
    if (stage == IncidentStage::Suspicious || stage == IncidentStage::StrongSignal) {
        return "Next proof step: capture evidence, then watch whether memory stabilizes after action.";
    }
    if (stage == IncidentStage::Watch) return "Outcome check: keep watching for sustained growth before acting.";
    return std::nullopt;
}

// Builds the steps in the order Signal, Owner, Proof and, if there is one to tell, Outcome. The
// first three add one step each whatever is missing, so the result has three or four. Needs
// lead_row when there is no group.
std::vector<IncidentConfidenceStep> incident_confidence_steps(const IncidentTerms& terms) {
    const AppGroup* group = terms.lead_group;
    std::vector<IncidentConfidenceStep> steps;
    if (group) {
        steps.push_back({"Signal",
                         fmt::format("{} \u00b7 score {}", confidence_word(group->score.confidence), group->score.score),
                         signal_tone(verdict_index(group->score.verdict))});
    } else {
        // The row's severity takes the place of the verdict index, and its pill text the place of
        // confidence and score.
        steps.push_back({"Signal", terms.lead_row->pill_label, signal_tone(terms.lead_row->severity)});
    }

    // Identity is preferred over workspace: a known program says more about the owner than the
    // folder it runs in. The workspace counts only when identity is absent.
    if (!group) {
        steps.push_back({"Owner", "unattributed", Tone::Neutral});
    } else if (const std::uint8_t identity = identity_strength(*group); identity != kAttributionNone) {
        // The dereference of strength_word relies on the test for kAttributionNone just above;
        // moved out of this branch it could read an empty optional.
        steps.push_back({"Owner",
                         fmt::format("{} identity \u00b7 {}", *strength_word(identity),
                                     attribution_source_label(identity_source(*group))),
                         strength_tone(identity)});
    } else if (const std::uint8_t workspace = workspace_strength(*group); workspace != kAttributionNone) {
        steps.push_back({"Owner",
                         fmt::format("{} workspace \u00b7 {}", workspace_word(workspace),
                                     attribution_source_label(group->workspace.source)),
                         strength_tone(workspace)});
    } else {
        steps.push_back({"Owner", "unattributed", Tone::Neutral});
    }

    // Strongest proof first: a captured artifact, a running probe, a launch on record, then
    // passive observation. An artifact therefore hides a probe that is still running.
    if (terms.lead_artifact) {
        steps.push_back({"Proof",
                         fmt::format("{} \u00b7 {}", artifact_tier_words(terms.lead_artifact->tier),
                                     confidence_word(terms.lead_artifact->confidence)),
                         Tone::Evidence});
    } else if (terms.probe_session) {
        steps.push_back({"Proof", "wrapped probe running", Tone::Evidence});
    } else if (terms.recent_action && is_wrapped_launch_record(*terms.recent_action)) {
        steps.push_back(terms.wrapped_run_ended ? IncidentConfidenceStep{"Proof", "wrapped probe ended", Tone::Watch}
                                                : IncidentConfidenceStep{"Proof", "wrapped probe starting", Tone::Evidence});
    } else {
        steps.push_back({"Proof", "passive only", Tone::Neutral});
    }

    // At most one Outcome step. Feedback wins over the record, and a wrapped launch gets none,
    // even with feedback present, since the Proof step above already speaks for it.
    if (!terms.recent_action) {
        if (terms.feedback) steps.push_back(outcome_from_feedback(*terms.feedback));
    } else if (!is_wrapped_launch_record(*terms.recent_action)) {
        if (terms.feedback) {
            steps.push_back(outcome_from_feedback(*terms.feedback));
        } else {
            const auto& action = *terms.recent_action;
            const std::string_view label = actions::action_label(action.action);
            steps.push_back({"Outcome", fmt::format("{} {}", label, action.success ? "completed" : "failed"),
                             action.success ? Tone::Outcome : Tone::Strong});
        }
    }
    return steps;
}

// Lists what is known of who and what the group is, in the order Owner, Scope, Workspace, Tree,
// Runtime. The first three depend on the data, the last two are added for any group, and a null
// group gives an empty list.
std::vector<IncidentAttributionFact> incident_attribution_facts(const AppGroup* group) {
    std::vector<IncidentAttributionFact> facts;
    if (group == nullptr) return facts;
    const std::uint8_t identity = identity_strength(*group);
    const std::uint8_t workspace = workspace_strength(*group);
    const bool identity_known = identity != kAttributionNone;

    // A role label is used only with a known identity; otherwise the plain display name stands,
    // marked below as unverified or as resting on the workspace. The string is kept in a local
    // because the trimmed view below points into it.
    const std::string owner_text =
        identity_known ? process_meta::process_role_label(group->role, group->display_name) : group->display_name;
    if (const std::string_view owner = text::trim_unicode(owner_text); !owner.empty()) {
        std::string detail;
        Tone tone = Tone::Neutral;
        if (identity_known) {
            detail = fmt::format("{} identity", *strength_word(identity));
            tone = strength_tone(identity);
        } else if (workspace == kAttributionNone) {
            detail = "unverified owner";
        } else {
            detail = fmt::format("{} workspace", workspace_word(workspace));
            tone = strength_tone(workspace);
        }
        facts.push_back({"Owner", text::escape_for_display(owner), std::move(detail), tone});
    }

    const Archetype archetype = group->archetype;
    // Only these kinds have helpers or components that narrow down which part of the program is
    // meant; the others get no Scope fact.
    const bool scoped = archetype == Archetype::Browser || archetype == Archetype::ElectronShell ||
                        archetype == Archetype::ContainerRuntime;
    if (scoped && identity_known) {
        // Takes the optional by reference because the returned view points into the group's own
        // string; a parameter by value would leave it dangling. A missing value becomes an empty
        // view, so the tests below treat absent and blank alike.
        const auto trimmed = [](const std::optional<std::string>& value) {
            return value ? text::trim_unicode(*value) : std::string_view{};
        };
        const std::string_view kind = trimmed(group->role.detail_kind);
        const std::string_view detail = trimmed(group->role.detail);
        const std::string_view helper = trimmed(group->role.helper);
        // Kind and detail are useful only together; with one of them blank the helper name is
        // tried instead.
        if (!kind.empty() && !detail.empty()) {
            // For a bare runtime component the detail says what cannot be seen rather than where
            // the identity came from, so that the reader does not take it for a named container.
            const std::string_view scope_detail = archetype == Archetype::ContainerRuntime && kind == "runtime component"
                                                      ? "container/app name not visible from process list"
                                                      : attribution_source_label(identity_source(*group));
            facts.push_back({"Scope", text::escape_for_display(fmt::format("{}: {}", kind, detail)), std::string(scope_detail),
                             identity == 0 ? Tone::Strong : Tone::Watch});
        } else if (!helper.empty() && archetype != Archetype::ContainerRuntime) {
            facts.push_back({"Scope", text::escape_for_display(helper) + " helper",
                             std::string(archetype == Archetype::Browser ? "tab/window not visible from process list"
                                                                         : "app helper process"),
                             Tone::Watch});
        }
    }

    const auto& root = workspace_root(*group);
    const auto& label = workspace_label(*group);
    // The root is preferred to the label. The value shows the last segment and the detail the full
    // text; both are views into place_text, which lives to the end of this block.
    if (const std::optional<std::string> place_text = root ? root : label) {
        const std::string_view text_trimmed = text::trim_unicode(*place_text);
        const std::string_view value = text::trim_unicode(last_nonempty_segment(text_trimmed));
        if (!value.empty()) {
            // Unlike the Owner fact, this one can appear with no workspace strength at all, so the
            // neutral tone is chosen here instead of through strength_tone.
            const Tone tone = workspace == 0 ? Tone::Strong : workspace == kAttributionNone ? Tone::Neutral : Tone::Watch;
            facts.push_back({"Workspace", text::escape_for_display(value),
                             fmt::format("{} confidence \u00b7 {} \u00b7 {}", workspace_word(workspace),
                                         attribution_source_label(group->workspace.source), text::escape_for_display(text_trimmed)),
                             tone});
        }
    }

    std::vector<std::string> tree;
    const auto& lead = group->lead_pid;
    if (lead) tree.push_back(fmt::format("lead pid {}", *lead));
    std::vector<std::int32_t> roots;
    // The lead pid has its own entry and is left out of the roots. With lead 410 and roots 410 and
    // 512 the detail reads "lead pid 410 · root pid 512".
    for (const std::int32_t pid : group->process_tree.root_pids) {
        if (!lead || pid != *lead) roots.push_back(pid);
    }
    if (roots.size() == 1) tree.push_back(fmt::format("root pid {}", roots.front()));
    if (roots.size() > 1) tree.push_back(fmt::format("root pids {}", fmt::join(roots, ", ")));
    if (const auto& parent = group->process_tree.external_parent_pid) tree.push_back(fmt::format("parent pid {}", *parent));
    // A count of zero is left out instead of being shown as "0 leaves".
    if (const std::uint64_t leaves = group->process_tree.leaf_count; leaves != 0) {
        tree.push_back(leaves == 1 ? std::string("1 leaf") : fmt::format("{} leaves", leaves));
    }
    // Stays unset when no pid or count is known, so the fact carries the tree label alone.
    std::optional<std::string> tree_detail;
    if (!tree.empty()) tree_detail = fmt::format("{}", fmt::join(tree, " \u00b7 "));
    facts.push_back({"Tree", text::escape_for_display(process_tree_label(*group)), std::move(tree_detail), Tone::Neutral});

    const std::string_view runtime = group_kind_label(*group);
    std::optional<std::string> runtime_detail;
    if (group->executable_path) {
        const std::string_view segment = text::trim_unicode(last_nonempty_segment(*group->executable_path));
        // The executable's name is added only when it differs from the kind label, to avoid
        // showing the same word twice.
        if (!segment.empty() && segment != runtime) runtime_detail = text::escape_for_display(segment);
    }
    facts.push_back({"Runtime", std::string(runtime), std::move(runtime_detail), Tone::Neutral});
    // A longer list loses its tail, so a fact's place in the order above decides whether it stays.
    if (facts.size() > 5) facts.resize(5);
    return facts;
}

// Starts with the present state and then appends the entries of wrapped_probe_line. Needs
// lead_row; without a group the "Now" text is put together from the row's own strings.
std::vector<IncidentTimelineItem> incident_timeline(const IncidentTerms& terms) {
    const TriageRow& row = *terms.lead_row;
    // Guards the index into kSeverityTitles. Severity 0 is shown as "Watch", and anything above 4
    // as "Critical Runaway".
    const std::uint8_t severity = std::clamp<std::uint8_t>(row.severity, 1, 4);
    std::vector<IncidentTimelineItem> items{
        {"Now", std::string(kSeverityTitles[severity - 1]),
         terms.lead_group ? row_metric_line(*terms.lead_group)
                          : fmt::format("{} footprint; {} over {}.", row.footprint_text, row.rate_text,
                                        scoring::trend_span_short(row.trend_span_ms)),
         TimelineTone::Watch}};
    auto rest = wrapped_probe_line(terms.feedback, terms.recent_action, terms.probe_session, terms.lead_artifact,
                                   terms.wrapped_run_ended);
    for (auto& item : rest) {
        // The "Now" entry counts towards the limit. What does not fit is dropped from the end, so
        // captured evidence goes before the running probe and the probe before the action.
        if (items.size() >= kIncidentTimelineLimit) break;
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace tembrix::ui
