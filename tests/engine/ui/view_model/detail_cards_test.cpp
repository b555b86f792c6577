/*
 * Checks the detail panel of a wrapped probe session and the cards derived from it. The fixture
 * tests start from a monitor state: the state and its artifacts become session contexts, the first
 * context becomes a panel, and the panel becomes cards. The remaining tests skip the state and
 * fill a panel by hand, so they cover the last step alone: verdict steps, artifact preview,
 * headline and copied fields. The fixture's clock, configuration and UI state feed the panel, so a
 * test has to set them before it asks for one.
 */
#include "ui/view_model/detail_cards.hpp"

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::make_group;

// The fixture holds the clock at this time, which keeps relative texts such as "uptime: 10m" and
// "2m ago captured" the same on every run.
constexpr std::int64_t kNow = 1'700'000'000'000;
// The panel's key carries the whole id after "session:", while its title shows only the first
// eight characters, 67e55044.
constexpr const char* kSessionId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
using enum SuggestedAction;

// Googletest builds a new fixture object for each test, so changes to config_ or ui_ do not leak
// from one test into the next.
class ProbeSessionDetail : public ::testing::Test {
protected:
    clock::ScopedTestClock clock_{kNow};
    TembrixConfig config_;
    app::UiSessionState ui_;

    // Builds the contexts anew on each call, so a test can change ui_ and call again to see the
    // effect. Only the first session is shown, and at(0) throws if the state has none.
    DetailPanel detail(const app::MonitorState& state, const std::vector<ArtifactMetadata>& artifacts = {}) {
        const auto contexts = build_session_contexts(state, artifacts);
        return build_probe_session_detail(contexts.at(0), state, ui_, config_);
    }
};

// With neither a group nor an artifact the panel has to rest on the session alone: the workspace
// is unknown, the score is 0 and the only metric is the probe mode.
TEST_F(ProbeSessionDetail, WithoutAGroup) {
    auto state = testing::make_monitor_state({});
    testing::add_session(state, testing::make_session(kSessionId, std::nullopt, "npm run dev"));
    // The chosen mode appears as the "Probe mode" metric, "deep investigation", which shows that
    // the panel reads it from the configuration.
    config_.storage_mode = StorageMode::DeepInvestigation;
    const auto panel = detail(state);
    EXPECT_EQ(panel.key, "session:67e55044-10b1-426f-9247-bb680e5fe0c8");
    EXPECT_EQ(panel.title, "Probe 67e55044");
    EXPECT_EQ(panel.facts, (std::vector<std::string>{"npm run dev", "status: running", "workspace: unknown",
                                                     "uptime: 10m"}));
    EXPECT_EQ(panel.verdict_label, "Monitoring");
    EXPECT_EQ(panel.confidence_label, "Probe evidence pending");
    EXPECT_EQ(panel.updated_text, "just now");
    EXPECT_EQ(panel.evidence_state, 2);
    EXPECT_EQ(panel.evidence_labels, std::vector<std::string>{"Wrapped-session evidence"});
    EXPECT_EQ(panel.metrics, (std::vector<MetricRow>{{"Probe mode", "deep investigation"}}));
    EXPECT_EQ(panel.reasons, std::vector<std::string>{"Wrapped session is active. Evidence will strengthen if growth "
                                                      "persists or artifacts are captured."});
    EXPECT_TRUE(panel.next_commands.empty());
    EXPECT_EQ(panel.action_sections[0].actions,
              (std::vector<ActionChoice>{{"recover", "Try recovery"}, {"stop", "Stop process"}}));
    EXPECT_EQ(panel.action_sections[1].actions, (std::vector<ActionChoice>{{"force", "Force terminate"}}));
    EXPECT_EQ(panel.score, 0u);
    EXPECT_FALSE(panel.force_quit_pending);

    const auto cards = build_detail_cards(panel);
    EXPECT_EQ(cards.verdict_steps, (std::vector<SuggestedAction>{SelectDetail, Ignore}));
    // Evidence state 2 does not bring a preview by itself. The hand-made panel further down has
    // the same state plus a "just now captured" label, and that one does get a preview.
    EXPECT_FALSE(cards.artifact_preview.has_value());

    // The pending force quit names the session exactly, case included.
    ui_.pending_force_quit_key = "session:67e55044-10b1-426f-9247-bb680e5fe0c8";
    EXPECT_TRUE(detail(state).force_quit_pending);
    // The same id with its letters in upper case must not match, or a pending force quit could be
    // shown on a panel whose key is different.
    ui_.pending_force_quit_key = "session:67E55044-10B1-426F-9247-BB680E5FE0C8";
    EXPECT_FALSE(detail(state).force_quit_pending);
}

// A session that failed says why beside its status; any other status has no reason to show.
TEST_F(ProbeSessionDetail, AFailedSessionSaysWhy) {
    auto session = testing::make_session(kSessionId, std::nullopt, "npm run dev");
    session.status = SessionStatus::Failed;
    // The reason contains a real line break, and the fact expected below shows it as a backslash
    // and an "n". The fact thus stays on one line, and the text after the break cannot pass for a
    // line of its own.
    session.failure_reason = "The command exited with status 3.\n[tembrix] forged";
    auto state = testing::make_monitor_state({});
    testing::add_session(state, session);
    auto facts = detail(state).facts;
    ASSERT_GE(facts.size(), 3u);
    EXPECT_EQ(facts[1], "status: failed");
    EXPECT_EQ(facts[2], "reason: The command exited with status 3.\\n[tembrix] forged");

    // The failure reason is still set on the session, so it is the status alone that hides it. The
    // workspace fact then moves up to index 2. A second state is needed because the helper shows
    // only the first session.
    session.status = SessionStatus::Running;
    auto running = testing::make_monitor_state({});
    testing::add_session(running, session);
    facts = detail(running).facts;
    EXPECT_EQ(facts[1], "status: running");
    EXPECT_TRUE(facts[2].starts_with("workspace: ")) << facts[2];
}

// Here the session finds a group, so the verdict, confidence, metrics and reasons come from the
// group instead of the texts used for a session alone.
TEST_F(ProbeSessionDetail, WithACriticalGroupAndATruncatedArtifact) {
    AppGroup group = make_group("com.example.server", Verdict::CriticalRunaway, 2 * kGiB);
    // The expected metrics show the rounding: 12.34 becomes "+12.3 MB/min", and the fractions 0.9
    // and 0.25 become 90% and 25%.
    group.slope_15m = 12.34;
    group.score.features.monotonicity_15m = 0.9;
    group.score.features.idle_growth_fraction = 0.25;
    group.score.confidence = Confidence::Medium;
    group.score.reasons = {"r1"};
    group.workspace.project_root = "/w/server";
    group.workspace.kind = WorkspaceMatch::kKindFound;
    auto state = testing::make_monitor_state({group});
    // Using one of the group's own processes as the session's root is what ties the two together;
    // a root that no group holds would leave the panel without a group.
    auto session = testing::make_session(kSessionId, group.pids.front());
    session.status = SessionStatus::Captured;
    testing::add_session(state, session);
    auto artifact = testing::make_artifact("com.example.server");
    artifact.session_id = session.id;
    artifact.truncated = true;
    artifact.truncation_note = "truncated at the 16 MB cap";
    // A copy that is 1 ms older and not truncated. It is passed first, so the truncation labels
    // below appear only if the newest artifact is chosen by its time and not by its place in the
    // list.
    auto older = artifact;
    older.captured_at_ms -= 1;
    older.truncated = false;

    const auto panel = detail(state, {older, artifact});
    EXPECT_EQ(panel.verdict_label, "Critical Runaway");
    EXPECT_EQ(panel.confidence_label, "Medium confidence");
    EXPECT_EQ(panel.facts[1], "status: captured");
    EXPECT_EQ(panel.facts[2], "workspace: server");
    EXPECT_EQ(panel.facts.size(), 8u);
    EXPECT_EQ(panel.evidence_state, 4);
    EXPECT_EQ(panel.evidence_labels,
              (std::vector<std::string>{"Artifact truncated by storage cap", "2m ago captured",
                                        "truncated at the 16 MB cap", "high attribution"}));
    EXPECT_EQ(panel.metrics, (std::vector<MetricRow>{{"Footprint", "2.0 GB"},
                                                     {"Growth (15m)", "+12.3 MB/min"},
                                                     {"Monotonicity", "90%"},
                                                     {"Idle growth share", "25%"}}));
    EXPECT_EQ(panel.reasons, std::vector<std::string>{"r1"});
    EXPECT_FALSE(panel.next_commands.empty());
    EXPECT_EQ(panel.score, 92u);

    const auto cards = build_detail_cards(panel);
    EXPECT_EQ(cards.verdict_steps, (std::vector<SuggestedAction>{CaptureStrongerEvidence, Restart, RequestForceQuit}));
    ASSERT_TRUE(cards.artifact_preview.has_value());
    // The preview's note varies with the evidence: this truncated capture, in state 4, gets the
    // "too large or partial" text, while the panels in states 3 and 2 below get two other notes.
    EXPECT_EQ(cards.artifact_preview->note,
              "Artifact bundle is too large or partial, so Tembrix cannot render it inline.");
}

// Three labels have steps of their own, and the other labels in the table share the pair
// SelectDetail and Ignore. RequestForceQuit appears only for the two gravest, and Critical Runaway
// leaves out Recover.
TEST(DetailCards, VerdictStepsByLabel) {
    const std::vector<std::pair<std::string, std::vector<SuggestedAction>>> cases{
        {"Critical Runaway", {CaptureStrongerEvidence, Restart, RequestForceQuit}},
        {"Probable Leak", {CaptureStrongerEvidence, Recover, Restart, RequestForceQuit}},
        {"Leak Suspect", {CaptureStrongerEvidence, Recover, Restart}},
        {"Watch", {SelectDetail, Ignore}},
        {"Normal", {SelectDetail, Ignore}},
        {"Monitoring", {SelectDetail, Ignore}},
        {"Relief watch", {SelectDetail, Ignore}},
        {"Relief candidate", {SelectDetail, Ignore}},
        {"leak suspect", {SelectDetail, Ignore}},  // case-sensitive
    };
    for (const auto& [label, steps] : cases) EXPECT_EQ(detail_verdict_steps(label), steps) << label;
}

// Sets just the fields that the preview tests vary; reasons, metrics and verdict label stay at
// their defaults, so a test that needs them has to fill them in.
DetailPanel panel_with(std::vector<std::string> facts, std::vector<std::string> labels, std::uint8_t state) {
    DetailPanel panel;
    panel.key = "k";
    panel.title = "Editor";
    panel.facts = std::move(facts);
    panel.evidence_labels = std::move(labels);
    panel.evidence_state = state;
    return panel;
}

TEST(DetailCards, ArtifactPreviewPicksTheArtifactLines) {
    // Unrelated facts such as "Browser" are dropped, and of the two "artifact type" facts only the
    // first is kept. The source line is made from the panel's title, so "artifact source: manual
    // capture" does not appear.
    const auto preview = build_artifact_preview(panel_with(
        {"Browser", "artifact type: summary only", "artifact source: manual capture", "artifact size: 2 KB",
         "artifact path: /p", "artifact type: second"},
        {"Artifact captured", "3m ago captured"}, 3));
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->title, "Artifact preview unavailable");
    EXPECT_EQ(preview->message, "Tembrix found evidence for Editor but cannot render this artifact bundle inline.");
    EXPECT_EQ(preview->note,
              "Tembrix captured evidence for this suspect, but inline artifact rendering is not available yet.");
    EXPECT_EQ(preview->facts, (std::vector<std::string>{"artifact type: summary only", "source: Editor",
                                                        "artifact size: 2 KB", "artifact path: /p"}));
    EXPECT_EQ(preview->actions, (std::vector<ActionChoice>{{"open_artifact_external", "Open externally"},
                                                           {"reveal_artifact", "Show in file manager"},
                                                           {"copy_artifact_path", "Copy path"},
                                                           {"export_report", "Export evidence"}}));

    // A "source: " fact is added once, unless it repeats the title line.
    const auto other_source = build_artifact_preview(panel_with({"source: elsewhere"}, {"just now captured"}, 2));
    EXPECT_EQ(other_source->facts, (std::vector<std::string>{"source: Editor", "source: elsewhere"}));
    EXPECT_EQ(other_source->note, "Tembrix cannot render this capture inline.");
    const auto same_source = build_artifact_preview(panel_with({"source: Editor"}, {"x captured"}, 3));
    EXPECT_EQ(same_source->facts, std::vector<std::string>{"source: Editor"});

    // An artifact fact is not enough: with no captured label and evidence state 0 there is no
    // preview at all.
    EXPECT_FALSE(build_artifact_preview(panel_with({"artifact type: summary only"}, {"Passive suspicion only"}, 0)));
}

// Most fields must arrive in the cards unchanged. Only the headline and the top reasons are
// derived: of four reasons the first becomes the headline and the first three the top reasons,
// while the full list is kept.
TEST(DetailCards, CopyTheDetailAndSummariseItsReasons) {
    DetailPanel panel = panel_with({"f"}, {"Baseline anomaly"}, 1);
    panel.verdict_label = "Leak Suspect";
    panel.confidence_label = "High confidence";
    panel.reasons = {"a", "b", "c", "d"};
    panel.metrics = {{"Footprint", "1.0 GB"}};
    panel.score = 61;
    panel.force_quit_pending = true;
    panel.updated_text = "just now";
    const auto cards = build_detail_cards(panel);
    EXPECT_EQ(cards.key, "k");
    EXPECT_EQ(cards.title, "Editor");
    EXPECT_EQ(cards.headline, "a");
    EXPECT_EQ(cards.top_reasons, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(cards.reasons, panel.reasons);
    EXPECT_EQ(cards.facts, panel.facts);
    EXPECT_EQ(cards.metrics, panel.metrics);
    EXPECT_EQ(cards.evidence_labels, panel.evidence_labels);
    EXPECT_EQ(cards.evidence_state, 1);
    EXPECT_EQ(cards.score, 61u);
    EXPECT_TRUE(cards.force_quit_pending);
    EXPECT_EQ(cards.verdict_steps, (std::vector<SuggestedAction>{CaptureStrongerEvidence, Recover, Restart}));

    // The same panel without reasons: the headline falls back to a fixed text instead of reading a
    // first element that is not there.
    panel.reasons.clear();
    const auto empty = build_detail_cards(panel);
    EXPECT_EQ(empty.headline, "Growth detected");
    EXPECT_TRUE(empty.top_reasons.empty());
}

}  // namespace
}  // namespace tembrix::ui
