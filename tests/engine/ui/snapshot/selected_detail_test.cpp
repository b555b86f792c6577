/*
 * Checks how the cards of a selected group are arranged into the detail pane, and when a
 * destructive step needs confirming. Each test starts from one ready set of cards and changes the
 * fields it is about. Verdict, reasons, actions and facts come from the cards, while the timeline
 * also draws on the state's groups, sessions and actions and on the captured artifacts. Tests that
 * check a timeline first fix the clock, and give action and artifact times relative to that
 * instant.
 */
#include "ui/snapshot/selected_detail.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"
#include "ui/snapshot/incident_steps.hpp"

namespace tembrix::ui {
namespace {

using testing::add_session;
using testing::make_artifact;
using testing::make_group;
using testing::make_monitor_state;
using testing::make_session;

constexpr std::int64_t kNow = 1'700'000'000'000;

// The preview and the pending force quit are left at their defaults, so a test that needs either
// sets it itself.
DetailCards cards_for(std::string key) {
    DetailCards cards;
    cards.title = key + " title";
    // Moved after the title has been built from it.
    cards.key = std::move(key);
    cards.verdict_label = "Leak suspect";
    cards.confidence_label = "Medium confidence";
    cards.headline = "Growing steadily for 20 minutes.";
    cards.top_reasons = {"steady growth", "no release"};
    cards.next_commands = {{"copy_next_command_0", "vmmap", "vmmap 42 -summary", "Region summary"}};
    cards.verdict_steps = {SuggestedAction::CaptureStrongerEvidence, SuggestedAction::Restart};
    cards.facts = {"pid 42"};
    cards.evidence_labels = {"Passive only"};
    cards.metrics = {{"Footprint", "1.0 GB"}};
    return cards;
}

TEST(SelectedDetail, BlocksFromTheCards) {
    clock::ScopedTestClock clock(kNow);
    DetailCards cards = cards_for("k");
    cards.artifact_preview = ArtifactPreview{"Evidence", "Not shown inline", "Open the folder", {"type: vmmap"},
                                             {{"open_artifact", "Open folder"}}};
    const auto detail = build_selected_detail(cards, make_monitor_state({}), {});
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->key, "k");
    EXPECT_EQ(detail->title, "k title");
    EXPECT_EQ(detail->verdict_block, (VerdictBlock{"Leak suspect", "Medium confidence", "Growing steadily for 20 minutes."}));
    EXPECT_EQ(detail->why_block.reasons, cards.top_reasons);
    // Each suggested step becomes a descriptor bound to the group's key, in the order of the
    // cards.
    EXPECT_EQ(detail->act_block.actions,
              (std::vector<ActionDescriptor>{action_descriptor_for(SuggestedAction::CaptureStrongerEvidence, "k"),
                                             action_descriptor_for(SuggestedAction::Restart, "k")}));
    // The command's id becomes the id of a Copy button carrying the key. Its short name, "vmmap",
    // does not appear in the block; the full command line and the description do.
    EXPECT_EQ(detail->act_block.next_commands,
              (std::vector<NextCommandDescriptor>{
                  {"vmmap 42 -summary", "Region summary",
                   action_descriptor("copy_next_command_0", "Copy", ActionStyle::Secondary, "k")}}));
    // Restart is among the steps, yet it does not call for a destructive confirmation.
    EXPECT_FALSE(detail->act_block.requires_destructive_confirmation);
    EXPECT_EQ(detail->diagnostics_block,
              (DiagnosticsBlock{{"pid 42"}, {"Passive only"}, {DiagnosticMetric{"Footprint", "1.0 GB"}}}));
    ASSERT_TRUE(detail->artifact_boundary);
    // The preview gives its action as an id and a label; the block adds the Secondary style and
    // the group's key.
    EXPECT_EQ(*detail->artifact_boundary,
              (ArtifactBoundaryBlock{"Evidence", "Not shown inline", "Open the folder", {"type: vmmap"},
                                     {action_descriptor("open_artifact", "Open folder", ActionStyle::Secondary, "k")}}));
    // Nothing recorded, running or captured: no timeline at all.
    EXPECT_TRUE(detail->timeline.empty());

    // No selected cards means no detail at all, not an empty one.
    EXPECT_FALSE(build_selected_detail(std::nullopt, make_monitor_state({}), {}));
}

// Either condition is enough. In the second row no offered step is destructive, so the true answer
// can come only from the pending flag.
TEST(SelectedDetail, DestructiveConfirmationNeededByStepOrPendingQuit) {
    const struct {
        const char* name;
        std::vector<SuggestedAction> steps;
        bool pending;
        bool expected;
    } cases[] = {
        {"force quit offered", {SuggestedAction::RequestForceQuit}, false, true},
        {"quit pending, nothing destructive offered", {SuggestedAction::SelectDetail}, true, true},
        {"neither", {SuggestedAction::Recover, SuggestedAction::Ignore}, false, false},
    };
    for (const auto& c : cases) {
        DetailCards cards = cards_for("k");
        cards.verdict_steps = c.steps;
        cards.force_quit_pending = c.pending;
        const auto detail = build_selected_detail(cards, make_monitor_state({}), {});
        EXPECT_EQ(detail->act_block.requires_destructive_confirmation, c.expected) << c.name;
    }
}

TEST(SelectedDetail, TimelineOfAGoneGroupStartsWithTheHeadline) {
    clock::ScopedTestClock clock(kNow);
    // Two artifacts of "k", five minutes and one minute old, and a newer one of another group.
    // Choosing the newest without looking at the key would pick the wrong one.
    const std::vector<ArtifactMetadata> artifacts{make_artifact("k", kNow - 300'000), make_artifact("k", kNow - 60'000),
                                                  make_artifact("other", kNow)};
    // The state holds no group "k", so there is no live metric line to open with; the first item
    // takes the headline and the Watch tone instead.
    app::MonitorState state = make_monitor_state({});
    ActionRecord action;
    action.app_group_key = "k";
    action.timestamp_ms = kNow - 120'000;
    action.action = ActionKind::TryRecovery;
    action.success = true;
    state.latest_actions = {action};

    const auto detail = build_selected_detail(cards_for("k"), state, artifacts);
    // Built from the action and the one-minute-old artifact, the two records the builder has to
    // find by key on its own.
    const std::vector<IncidentTimelineItem> probe =
        wrapped_probe_line(nullptr, &action, nullptr, &artifacts[1]);
    // Must stop the test on a mismatch, since the item access and the begin() + 1 range below need
    // a first item.
    ASSERT_EQ(detail->timeline.size(), 1 + probe.size());
    EXPECT_EQ(detail->timeline[0],
              (IncidentTimelineItem{"Now", "Leak suspect", "Growing steadily for 20 minutes.", TimelineTone::Watch}));
    EXPECT_EQ(std::vector<IncidentTimelineItem>(detail->timeline.begin() + 1, detail->timeline.end()), probe);
}

TEST(SelectedDetail, TimelineOfALiveGroupKeepsAtMostFourItems) {
    clock::ScopedTestClock clock(kNow);
    AppGroup group = make_group("k", Verdict::Normal);
    app::MonitorState state = make_monitor_state({group});
    // The session is made with the group's first pid and not with its key, so the pid is what
    // links it to "k" for the active probe item.
    add_session(state, make_session("11111111-1111-4111-8111-111111111111", group.pids.front()));
    ActionRecord action;
    action.app_group_key = "k";
    action.timestamp_ms = kNow - 10'000;
    action.action = ActionKind::RestartApp;
    action.success = true;
    state.latest_actions = {action};
    const std::vector<ArtifactMetadata> artifacts{make_artifact("k", kNow - 5'000)};

    const auto detail = build_selected_detail(cards_for("k"), state, artifacts);
    ASSERT_EQ(detail->timeline.size(), 4u);
    // A live group opens with its row's metric line. The label still comes from the cards, but the
    // tone is Neutral because the group's own verdict is Normal.
    EXPECT_EQ(detail->timeline[0],
              (IncidentTimelineItem{"Now", "Leak suspect", row_metric_line(state.groups[0]), TimelineTone::Neutral}));
    EXPECT_EQ(detail->timeline[2].title, "Wrapped probe active");
    EXPECT_EQ(detail->timeline[3].title, "Evidence captured");

    // A live group that is not calm is watched.
    state.groups[0].score.verdict = Verdict::Watch;
    // The cards are the same as before, so the change of tone comes from the verdict in the state.
    EXPECT_EQ(build_selected_detail(cards_for("k"), state, artifacts)->timeline[0].tone, TimelineTone::Watch);
}

// Offering a force quit is not enough for the dialog. The same step already sets
// requires_destructive_confirmation in the detail pane, so the two must not be taken for one
// condition.
TEST(DestructiveConfirmation, OnlyForAPendingForceQuit) {
    DetailCards cards = cards_for("k");
    cards.verdict_steps = {SuggestedAction::RequestForceQuit};
    EXPECT_FALSE(build_destructive_confirmation(cards));
    EXPECT_FALSE(build_destructive_confirmation(std::nullopt));

    // The single change that makes the dialog appear.
    cards.force_quit_pending = true;
    const auto confirmation = build_destructive_confirmation(cards);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->title, "Confirm destructive action");
    EXPECT_EQ(confirmation->message,
              "Force quit stays explicit. The engine will enforce legality before acting on k title.");
    // Confirm and cancel have ids of their own and both carry the key; confirm alone has the
    // Destructive style.
    EXPECT_EQ(confirmation->confirm_action,
              action_descriptor("confirm_force_quit", "Confirm", ActionStyle::Destructive, "k"));
    EXPECT_EQ(confirmation->cancel_action, action_descriptor("cancel_force_quit", "Cancel", ActionStyle::Secondary, "k"));
}

}  // namespace
}  // namespace tembrix::ui
