/*
 * Pins down when a low-memory relief plan takes over the lead card and what the card then says.
 * One helper builds a plan with three candidates at high pressure; the tests alter it and hand it,
 * with a monitor state, to the mode check or the card builder. The plan supplies the candidates,
 * the relief total and the target, while the used and available figures come from the state. An
 * optional feedback banner moves the card to its action-taken stage.
 */
#include "ui/snapshot/relief_mode_card.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_monitor_state;

ReliefCandidate candidate(std::string key, std::uint64_t footprint, bool recommended) {
    ReliefCandidate c;
    c.title = key + " app";
    c.detail = key + " is idle in the background.";
    // The title and detail above read the key, so it is moved only after them; a moved-from string
    // has no dependable content.
    c.key = std::move(key);
    c.footprint_bytes = footprint;
    c.recommended = recommended;
    c.action_id = "restart";
    c.action_kind = ActionKind::RestartApp;
    return c;
}

// Three candidates of which the first is recommended, at high pressure.
ReliefPlan act_now_plan() {
    ReliefPlan plan;
    plan.candidates = {candidate("a", 3 * kGiB, true), candidate("b", 2 * kGiB, false),
                       candidate("c", 1 * kGiB, false)};
    plan.urgency = ReliefUrgencyTone::ActNow;
    plan.pressure_level = PressureLevel::High;
    // The count and the reclaim are set by hand to agree with the flags above: one recommended
    // candidate of 3 GiB. A test that flips the flags has to change the count too.
    plan.recommended_count = 1;
    plan.projected_reclaim_bytes = 3 * kGiB;
    plan.target_free_bytes = 2 * kGiB;
    plan.total_bytes = 16 * kGiB;
    plan.available_bytes = kGiB + 512 * kMiB;
    return plan;
}

// The banner of an action on the recommended candidate "a".
actions::ActionFeedback feedback(std::string title, std::string message) {
    return {"feedback-1", std::move(title), std::move(message), 1'700'000'000'000, actions::ActionFeedbackKind::Success,
            "a"};
}

// Two conditions must hold together: the tone is ActNow or Critical, and nothing is suspected. The
// suspect rows keep a tone that would pass, so it is the counts that turn their answer to false.
TEST(ReliefModeApplies, OnlyAtActNowOrWorseWithNothingSuspicious) {
    const struct {
        const char* name;
        ReliefUrgencyTone urgency;
        std::uint64_t suspects;
        std::uint64_t critical;
        bool expected;
    } cases[] = {
        {"act now, calm", ReliefUrgencyTone::ActNow, 0, 0, true},
        {"critical, calm", ReliefUrgencyTone::Critical, 0, 0, true},
        {"advisory", ReliefUrgencyTone::Advisory, 0, 0, false},
        {"one suspect", ReliefUrgencyTone::ActNow, 1, 0, false},
        {"one critical", ReliefUrgencyTone::Critical, 1, 1, false},
    };
    for (const auto& c : cases) {
        ReliefPlan plan = act_now_plan();
        plan.urgency = c.urgency;
        app::MonitorState state = make_monitor_state({}, PressureLevel::High);
        state.suspect_count = c.suspects;
        state.critical_count = c.critical;
        EXPECT_EQ(relief_mode_applies(plan, state), c.expected) << c.name;
    }
    // Without a plan the answer is false even at high pressure.
    EXPECT_FALSE(relief_mode_applies(std::nullopt, make_monitor_state({}, PressureLevel::High)));
}

// The complete card for the unaltered plan. Used memory is the installed 16.0 GB less the 1.5 GB
// available, which gives the 14.5 GB seen in the impact, timeline and metric lines.
TEST(ReliefModeIncident, DecisionCardWithoutFeedback) {
    const ReliefPlan plan = act_now_plan();
    const app::MonitorState state = make_monitor_state({}, PressureLevel::High, 16 * kGiB, kGiB + 512 * kMiB);
    const IncidentSnapshot card = build_relief_mode_incident(plan, state, std::nullopt);

    EXPECT_EQ(card.key, "a");
    EXPECT_EQ(card.stage, IncidentStage::StrongSignal);
    EXPECT_EQ(card.stage_label, "Strong signal");
    EXPECT_EQ(card.headline, "Low memory: review relief candidates");
    EXPECT_EQ(card.suspect_title, "a app · 3.0 GB");
    EXPECT_EQ(card.attribution_line, "a is idle in the background.");
    // The 1, the 3.0 GB and the 2.0 GB are the plan's recommended count, projected reclaim and
    // target. The sizes of b and c do not enter the relief figure.
    EXPECT_EQ(card.decision_line,
              "Decision: review the top 1 candidate for up to 3.0 GB of possible relief under high pressure; target "
              "~2.0 GB of headroom.");
    EXPECT_EQ(card.impact_line,
              "Impact: 14.5 GB used of 16.0 GB; only 1.5 GB available while the kernel's out-of-memory killer may "
              "start ending apps.");
    // Compared with the helper's own result, so a change of that wording does not break this test.
    EXPECT_EQ(card.response_line, "Response: " + relief_review_line(plan));
    // One check for four optional lines: if any of them is set, the disjunction is true and the
    // test fails.
    EXPECT_FALSE(card.cause_line || card.responsibility_line || card.change_line || card.memory_line);
    EXPECT_EQ(card.confidence_label, "High pressure");
    // Counts every candidate, recommended or not, unlike the "top 1" of the decision line.
    EXPECT_EQ(card.evidence_label, "3 relief candidates");
    EXPECT_EQ(card.confidence_steps,
              (std::vector<IncidentConfidenceStep>{{"Signal", "high pressure", IncidentConfidenceTone::Strong},
                                                   {"Owner", "aggregate session load", IncidentConfidenceTone::Watch},
                                                   {"Suggestion", "review 1 candidate", IncidentConfidenceTone::Strong}}));
    EXPECT_TRUE(card.attribution_facts.empty());
    EXPECT_EQ(card.timeline, (std::vector<IncidentTimelineItem>{
                                 {"Now", "High pressure",
                                  "14.5 GB used; 1.5 GB available; reviewing the top 1 candidate could free up to 3.0 GB.",
                                  TimelineTone::Action}}));
    EXPECT_EQ(card.metric_line, "14.5 GB used · 1.5 GB available");
    EXPECT_EQ(card.primary_metrics, (std::vector<DiagnosticMetric>{
                                        {"Pressure", "High"}, {"Available", "1.5 GB"}, {"Potential relief", "3.0 GB"}}));
    // Recommended candidates give the reasons and the others go to the context lines with their
    // sizes, so three candidates split here into one and two.
    EXPECT_EQ(card.why_lines, std::vector<std::string>{"a is idle in the background."});
    EXPECT_EQ(card.context_lines, (std::vector<std::string>{"Also available: b app (2.0 GB)",
                                                            "Also available: c app (1.0 GB)"}));
    EXPECT_EQ(card.next_action, relief_action_line(plan.candidates.front()));
    EXPECT_EQ(card.action_rationale, "a is idle in the background.");
    EXPECT_EQ(card.outcome_line,
              "Next proof step: capture evidence, then watch whether memory stabilizes after action.");
}

// Feedback alone changes the stage: the plan is the same one that gives StrongSignal in the test
// above.
TEST(ReliefModeIncident, FreshFeedbackMeansActionTaken) {
    const app::MonitorState state = make_monitor_state({}, PressureLevel::High);
    // A message of nothing but spaces counts as no message, so the outcome line falls back to the
    // banner's title.
    const IncidentSnapshot blank_message =
        build_relief_mode_incident(act_now_plan(), state, feedback("Restarted a app", "  "));
    EXPECT_EQ(blank_message.stage, IncidentStage::ActionTaken);
    EXPECT_EQ(blank_message.stage_label, "Action taken");
    EXPECT_EQ(blank_message.outcome_line, "Last action: Restarted a app");

    // With real text the message replaces the title, and its outer spaces are trimmed.
    const IncidentSnapshot with_message =
        build_relief_mode_incident(act_now_plan(), state, feedback("Restarted", " Freed 2.9 GB. "));
    EXPECT_EQ(with_message.outcome_line, "Last action: Freed 2.9 GB.");
}

TEST(ReliefModeIncident, TopCountAndMemoryFallbacks) {
    ReliefPlan plan = act_now_plan();
    // The count and the flags are separate fields, so both are raised to keep the plan consistent.
    plan.recommended_count = 3;
    for (auto& c : plan.candidates) c.recommended = true;
    // No pressure reading: the machine's own figures stand in.
    app::MonitorState state = make_monitor_state({}, PressureLevel::High, 16 * kGiB, 4 * kGiB);
    // With both pressure figures at zero the state's own totals are used: 16 GiB installed less 4
    // GiB available gives 12.0 GB used. The plan still says 1.5 GiB available, so the 4.0 GB below
    // also shows that the card does not take this figure from the plan.
    state.pressure.used_bytes = 0;
    state.pressure.available_bytes = 0;
    const IncidentSnapshot card = build_relief_mode_incident(plan, state, std::nullopt);
    EXPECT_EQ(card.confidence_steps[2].value, "review 3 candidates");
    EXPECT_EQ(card.why_lines.size(), 3u);
    EXPECT_TRUE(card.context_lines.empty());
    EXPECT_EQ(card.metric_line, "12.0 GB used · 4.0 GB available");

    // More available than installed (a failed total reading) gives 0 used, not a wrapped figure.
    state.total_ram_bytes = 0;
    // Available memory is still 4 GiB while the total is now 0, and an unsigned 0 − 4 GiB would
    // come out close to 2^64.
    EXPECT_EQ(relief_memory_figures(state).used_bytes, 0u);
}

// The text for High is the one the decision card shows both as its confidence label and as its
// timeline title.
TEST(PressureLabel, EveryLevel) {
    EXPECT_EQ(pressure_label(PressureLevel::Normal), "Normal pressure");
    EXPECT_EQ(pressure_label(PressureLevel::Elevated), "Elevated pressure");
    EXPECT_EQ(pressure_label(PressureLevel::High), "High pressure");
    EXPECT_EQ(pressure_label(PressureLevel::Emergency), "Emergency pressure");
}

}  // namespace
}  // namespace tembrix::ui
