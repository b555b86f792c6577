/*
 * Checks the texts and tones that the step functions derive from a lead group, action records,
 * feedback, a probe session and an artifact. IncidentTerms passes these inputs on as pointers, so
 * the tests keep them in named locals while the terms are in use. The same terms can go to
 * incident_timeline and incident_confidence_steps, which lets a test compare how both report one
 * outcome. Tests that expect relative ages hold the clock at kTick, because their texts count back
 * from it.
 */
#include "ui/snapshot/incident_steps.hpp"

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "incident_fixtures.hpp"

namespace tembrix::ui {
namespace {

using namespace incident_fixtures;
using testing::kMiB;
using testing::make_group;
using Tone = IncidentConfidenceTone;

// Ages are whole units: 59,999 ms is still 59s, and 60,000 ms turns into 1m. A time ahead of the
// clock reads as 0s, not as a negative age. For the lowest int64 value the plain subtraction would
// overflow, so the age stops at the int64 maximum, and the expected hours are that maximum divided
// by 3,600,000.
TEST(IncidentSteps, FormatAgeAgoRoundsDownAndSaturates) {
    const clock::ScopedTestClock clock(kTick);
    const std::vector<std::pair<std::int64_t, std::string>> cases{
        {kTick - 59'999, "59s ago"},     {kTick - 60'000, "1m ago"}, {kTick - 3'599'999, "59m ago"},
        {kTick - 3'600'000, "1h ago"},   {kTick + 10'000, "0s ago"}, {std::numeric_limits<std::int64_t>::min(),
                                                                      fmt::format("{}h ago", std::numeric_limits<std::int64_t>::max() / 3'600'000)},
    };
    for (const auto& [at, text] : cases) EXPECT_EQ(format_age_ago(at), text) << at;
}

// The outcome line: the first rule that applies wins.
TEST(IncidentSteps, ProofStepOrder) {
    const actions::ActionFeedback feedback{.title = "Recovered", .message = "  Freed 1 GB  "};
    const actions::ActionFeedback blank_feedback{.title = "Recovered", .message = " "};
    const ActionRecord wrapped =
        action_at("a", kTick, ActionKind::CaptureStrongerEvidence, true, "wrapped session launched");
    ActionRecord summarised = action_at("a", kTick);
    summarised.outcome_summary = " Footprint fell. ";
    const ActionRecord failed = action_at("a", kTick, ActionKind::RestartApp, false);
    const ActionRecord plain = action_at("a", kTick, ActionKind::WatchClosely);
    const ArtifactMetadata artifact = testing::make_artifact("a");
    // A null pointer means that the input is absent. An expected nullopt means no line at all,
    // which differs from an empty one.
    struct Case {
        std::string name;
        IncidentStage stage;
        const actions::ActionFeedback* feedback;
        const ActionRecord* action;
        const ArtifactMetadata* artifact;
        std::optional<std::string> expected;
    };
    using enum IncidentStage;
    // Rows for the stronger rules also carry weaker inputs, which is what proves the order: the
    // first has feedback and an artifact too, yet the wrapped launch decides. The last four rows
    // pass null for all three inputs, so the stage alone picks the text.
    const std::vector<Case> cases{
        {"wrapped launch beats feedback", EvidenceRunning, &feedback, &wrapped, &artifact,
         "Proof step: wrapped session launched; evidence artifact pending."},
        {"feedback message", ActionTaken, &feedback, &failed, &artifact, "Last action: Freed 1 GB"},
        {"blank message gives the title", ActionTaken, &blank_feedback, nullptr, nullptr, "Last action: Recovered"},
        {"action summary", ActionTaken, nullptr, &summarised, &artifact, "Last action: Footprint fell."},
        {"failed action", ActionTaken, nullptr, &failed, nullptr, "Last action failed: Restart app did not complete."},
        {"action without outcome", ActionTaken, nullptr, &plain, nullptr, "Last action: Watch closely completed."},
        {"artifact", EvidenceCaptured, nullptr, nullptr, &artifact, "Proof artifact saved at " + artifact.dir_path},
        {"suspicious", Suspicious, nullptr, nullptr, nullptr,
         "Next proof step: capture evidence, then watch whether memory stabilizes after action."},
        {"strong signal", StrongSignal, nullptr, nullptr, nullptr,
         "Next proof step: capture evidence, then watch whether memory stabilizes after action."},
        {"watch", Watch, nullptr, nullptr, nullptr, "Outcome check: keep watching for sustained growth before acting."},
        {"normal", Normal, nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(proof_step_lines(c.stage, c.feedback, c.action, c.artifact), c.expected) << c.name;
}

// The detail is the outcome sentence without its lead-in, while the title says how the action
// went. 120,000 ms before the clock gives "2m ago", and 2 * kMiB is shown as 2.0 MB.
TEST(IncidentSteps, LastActionLineDropsOneKnownPrefix) {
    const clock::ScopedTestClock clock(kTick);
    ActionRecord helped = action_at("a", kTick - 120'000, ActionKind::ForceTerminate);
    helped.pre_footprint_bytes = 2 * kMiB;
    EXPECT_EQ(last_action_line(helped),
              (IncidentTimelineItem{"2m ago", "Outcome recorded", "Force terminate cleared the observed process tree (2.0 MB).",
                                    TimelineTone::Outcome}));
    // The summary itself starts like a lead-in. With "Last action: " put in front, as in the proof
    // step test, taking off one prefix leaves the summary whole; stripping in a loop would cut it
    // down to "twice".
    ActionRecord odd = action_at("a", kTick);
    odd.outcome_summary = "Last action helped: twice";
    EXPECT_EQ(last_action_line(odd).detail, "Last action helped: twice") << "only the first matching prefix goes";
    const ActionRecord failed = action_at("a", kTick, ActionKind::TryRecovery, false);
    EXPECT_EQ(last_action_line(failed),
              (IncidentTimelineItem{"0s ago", "Action failed", "Try recovery did not complete.", TimelineTone::Watch}));
}

// A failure is told in the alarm colours everywhere: the outcome step, the timeline item, and so
// the card that takes its tint from the outcome step.
TEST(IncidentSteps, FailedActionsAndErrorFeedbackNeverTakeTheColoursOfASuccess) {
    const clock::ScopedTestClock clock(kTick);
    AppGroup group = make_group("a", Verdict::ProbableLeak, 100 * kMiB);
    const TriageRow row = lead_row_for(group, 3);
    const ActionRecord failed_copy = action_at("a", kTick, ActionKind::CopyNextCommand, false);
    const ActionRecord copied = action_at("a", kTick, ActionKind::CopyNextCommand, true);
    // A nullopt feedback kind means that no feedback is passed. The step and the timeline item use
    // separate tone scales, so each row states both: a warning is Watch on the step but Action on
    // the item.
    struct Case {
        const char* name;
        std::optional<actions::ActionFeedbackKind> feedback;
        const ActionRecord* action;
        Tone step;
        TimelineTone item;
    };
    // Feedback outranks the record in both directions: an error over a successful copy keeps the
    // alarm tones, and a success over a failed copy takes the Outcome tones. The record decides
    // when there is no feedback.
    const Case cases[] = {
        {"error feedback", actions::ActionFeedbackKind::Error, nullptr, Tone::Strong, TimelineTone::Watch},
        {"error feedback over a success record", actions::ActionFeedbackKind::Error, &copied, Tone::Strong,
         TimelineTone::Watch},
        {"warning feedback", actions::ActionFeedbackKind::Warning, nullptr, Tone::Watch, TimelineTone::Action},
        {"success feedback", actions::ActionFeedbackKind::Success, &failed_copy, Tone::Outcome, TimelineTone::Outcome},
        {"failed record alone", std::nullopt, &failed_copy, Tone::Strong, TimelineTone::Watch},
        {"successful record alone", std::nullopt, &copied, Tone::Outcome, TimelineTone::Outcome},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the if, so that the pointer stored in terms stays valid until the end
        // of the pass.
        std::optional<actions::ActionFeedback> feedback;
        // Title and message are the same for each kind, even for a success, so the difference in
        // tone must come from the kind.
        if (c.feedback) feedback = actions::ActionFeedback{.title = "Copy failed", .message = "why", .kind = *c.feedback};
        const IncidentTerms terms{.lead_row = &row, .lead_group = &group, .recent_action = c.action,
                                  .feedback = feedback ? &*feedback : nullptr};
        EXPECT_EQ(incident_confidence_steps(terms).back().tone, c.step);
        const auto timeline = incident_timeline(terms);
        ASSERT_EQ(timeline.size(), 2u);
        EXPECT_EQ(timeline[1].tone, c.item);
    }
}

TEST(IncidentSteps, TimelineAndOutcomeStepFromFeedbackAndActions) {
    const clock::ScopedTestClock clock(kTick);
    AppGroup group = make_group("a", Verdict::ProbableLeak, 100 * kMiB);
    const TriageRow row = lead_row_for(group, 3);
    // With neither title nor message set, default words are needed: "Action needs review" fills
    // both the title and the detail.
    const actions::ActionFeedback warning{.kind = actions::ActionFeedbackKind::Warning};
    const ActionRecord wrapped =
        action_at("a", kTick, ActionKind::CaptureStrongerEvidence, true, "wrapped session launched");
    const SessionRecord session = testing::make_session("11111111-1111-4111-8111-111111111111", group.pids[0]);
    ArtifactMetadata artifact = testing::make_artifact("a");
    artifact.truncated = true;

    IncidentTerms terms{.lead_row = &row, .lead_group = &group, .feedback = &warning};
    auto timeline = incident_timeline(terms);
    ASSERT_EQ(timeline.size(), 2u);
    EXPECT_EQ(timeline[1], (IncidentTimelineItem{"Just now", "Action needs review", "Action needs review", TimelineTone::Action}));
    const auto steps = incident_confidence_steps(terms);
    EXPECT_EQ(steps.back(), (IncidentConfidenceStep{"Outcome", "action warning", Tone::Watch}));

    // With a wrapped launch the feedback is not shown, and four items at most.
    terms = {.lead_row = &row, .lead_group = &group, .lead_artifact = &artifact, .recent_action = &wrapped,
             .probe_session = &session, .feedback = &warning};
    // After the lead item come the launch, the running session and the artifact, in that order.
    // The warning is still in the terms but takes no slot.
    timeline = incident_timeline(terms);
    ASSERT_EQ(timeline.size(), 4u);
    EXPECT_EQ(timeline[1].title, "Wrapped probe starting");
    EXPECT_EQ(timeline[2], (IncidentTimelineItem{"Running", "Wrapped probe active",
                                                 "Started 10m ago; evidence strengthens if growth persists under the "
                                                 "wrapped run.",
                                                 TimelineTone::Evidence}));
    EXPECT_EQ(timeline[3], (IncidentTimelineItem{"2m ago", "Evidence captured",
                                                 "external tool evidence \u00b7 low confidence \u00b7 3.0 MB \u00b7 truncated",
                                                 TimelineTone::Evidence}));
    EXPECT_EQ(incident_confidence_steps(terms).size(), 3u) << "a wrapped launch gives no outcome step";
}

// The order of the facts is part of the contract: Owner, Workspace, process details, Runtime. A
// browser gets a Scope fact right after Owner.
TEST(IncidentSteps, AttributionFacts) {
    AppGroup group = make_group("a", Verdict::LeakSuspect, 100 * kMiB, 4);
    group.archetype = Archetype::Editor;
    group.display_name = "editor";
    group.executable_path = "/usr/bin/editor";
    // The lead pid is also a root here. The detail names it once as the lead and leaves it out of
    // the root list, so three roots print as two.
    group.process_tree.root_pids = {group.pids[0], group.pids[2], group.pids[3]};
    group.process_tree.external_parent_pid = 1;
    group.process_tree.leaf_count = 1;
    // The file system root has no last component to serve as a name, so "/" stands for itself.
    group.workspace.project_root = "/";
    group.workspace.kind = WorkspaceMatch::kKindInherited;
    group.workspace.source = WorkspaceMatch::kSourceParent;
    const auto facts = incident_attribution_facts(&group);
    ASSERT_EQ(facts.size(), 4u);
    EXPECT_EQ(facts[0], (IncidentAttributionFact{"Owner", "editor", "medium workspace", Tone::Watch}));
    EXPECT_EQ(facts[1], (IncidentAttributionFact{"Workspace", "/", "medium confidence \u00b7 parent chain \u00b7 /", Tone::Watch}));
    EXPECT_EQ(facts[2].detail, fmt::format("lead pid {} \u00b7 root pids {}, {} \u00b7 parent pid 1 \u00b7 1 leaf",
                                           group.pids[0], group.pids[2], group.pids[3]));
    EXPECT_EQ(facts[3], (IncidentAttributionFact{"Runtime", "editor", std::nullopt, Tone::Neutral}));

    group.archetype = Archetype::Browser;
    // The helper's padding is treated in two ways: Owner keeps the leading space, giving two
    // spaces after the colon, while Scope trims both ends to "renderer helper".
    group.role = {.owner = "Chromium", .helper = " renderer ", .attribution_code = 0, .evidence_code = 0};
    const auto browser = incident_attribution_facts(&group);
    EXPECT_EQ(browser[0].value, "Chromium \u2192 helper:  renderer");
    EXPECT_EQ(browser[0].detail, "high identity");
    EXPECT_EQ(browser[1], (IncidentAttributionFact{"Scope", "renderer helper", "tab/window not visible from process list", Tone::Watch}));
    EXPECT_EQ(browser.size(), 5u);
    // Scope pushes the later facts down by one, so Runtime moves from index 3 to 4. It now has
    // "editor" as its detail, where the Editor archetype gave none.
    EXPECT_EQ(browser[4].detail, "editor");

    EXPECT_TRUE(incident_attribution_facts(nullptr).empty());
}

}  // namespace
}  // namespace tembrix::ui
