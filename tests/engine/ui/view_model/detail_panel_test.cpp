/*
 * Builds a detail panel from hand-made monitor states and compares its labels, metric rows and
 * facts with exact text, so a change of wording, rounding or row order fails here. The tests set
 * fields on a fixture group, wrap it in a monitor state and pass that to the fixture's helper,
 * which derives the group contexts and builds the panel from one of them. Sessions and artifacts
 * have to be in place before that call. UI state and configuration live in the fixture, and the
 * clock is pinned because several texts are ages relative to now.
 */
#include "ui/view_model/detail_panel.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;

// Milliseconds since the Unix epoch. The artifact path expected further down ends in
// 1699999880000, which is 120,000 ms earlier and therefore reads as "2m ago captured".
constexpr std::int64_t kNow = 1'700'000'000'000;
// The panel shows the first eight characters, 67e55044, so a new id also changes the expected
// session fact.
constexpr const char* kSessionId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

class DetailPanelTest : public ::testing::Test {
protected:
    // Has to be alive while a panel is built; with a moving clock, texts such as "just now" and
    // "2m ago captured" would depend on when the test runs.
    clock::ScopedTestClock clock_{kNow};
    TembrixConfig config_;
    // Read afresh by each detail_of call, so a test can change it between two calls and compare
    // the panels.
    app::UiSessionState ui_;

    // Rebuilds the contexts on each call, so edits to the group count only once a new state has
    // been made from it. The index selects a context, and at() throws std::out_of_range when there
    // are too few, which fails the test instead of reading past the end.
    DetailPanel detail_of(const app::MonitorState& state, std::size_t index = 0,
                          const std::vector<ArtifactMetadata>& artifacts = {}) {
        const auto contexts = build_group_contexts(state, artifacts);
        return build_detail_panel(contexts.at(index), state, ui_, config_);
    }
};

// Returns the value of the first row with this label. The "<absent>" marker keeps a missing row
// apart from one whose value is a placeholder such as "no baseline yet", and lets the tables below
// expect absence as an ordinary string.
std::string metric(const DetailPanel& panel, std::string_view label) {
    for (const auto& row : panel.metrics) {
        if (row.label == label) return row.value;
    }
    return "<absent>";
}

TEST_F(DetailPanelTest, MetricRowsOfAFinding) {
    AppGroup group = make_group("com.example.editor", Verdict::LeakSuspect, 600 * kMiB);
    // Above the current 600 MiB, which is what makes the peak row appear; an equal peak leaves it
    // out.
    group.peak_footprint_bytes = 700 * kMiB;
    group.cpu_percent = 12.6;
    group.slope_5m = -0.34;
    group.slope_15m = 1.55;
    group.score.features.monotonicity_15m = 0.426;
    group.score.features.idle_growth_fraction = 0.1;
    // Zero is a measured value here: the row stays and reads 0%.
    group.score.features.release_ratio = 0.0;
    group.score.features.curvature_15m = -0.2;
    // In order: ratio to the baseline, median, 90th percentile, and whether there is enough
    // history. "Baseline current" does not come from here but repeats the group's footprint of 600
    // MiB.
    group.baseline_hit = BaselineHit{1.3, 400 * kMiB, 500 * kMiB, true};
    const auto panel = detail_of(make_monitor_state({group}));
    const std::vector<MetricRow> expected{
        {"Footprint", "600.0 MB"},
        {"Peak footprint", "700.0 MB"},
        {"CPU now", "13%"},
        {"Baseline median", "400.0 MB"},
        {"Baseline p90", "500.0 MB"},
        {"Baseline current", "600.0 MB"},
        {"Slope over window", "+1.6 MB/min over 15m"},
        {"Growth (5m)", "-0.3 MB/min"},
        {"Growth (15m)", "+1.6 MB/min"},
        {"Monotonicity", "43%"},
        {"Idle growth share", "10%"},
        {"Release ratio", "0%"},
        {"Growth curvature", "-0.20 MB/min\u00b2"},
    };
    EXPECT_EQ(panel.metrics, expected);
}

// Covers when a row is left out, when it shows a placeholder, and which span names the growth
// rows. Limits are exclusive: CPU at 0.05 gives no row, while 0.06 gives one that rounds down to
// "0%".
TEST_F(DetailPanelTest, OptionalMetricRowsSitOnStrictThresholds) {
    struct Case {
        std::string name;
        // Edits a fresh group in place, so a case states just what differs from the fixture's
        // defaults.
        std::function<void(AppGroup&)> change;
        std::string label;
        std::string value;
    };
    // The growth cases turn on trend_span_ms. At 120,000 ms the whole history is two minutes, so
    // slope_15m is shown as "Growth (2m)" and the five-minute row is dropped. At 480,000 ms
    // slope_5m gets its own row, +3.0. At exactly 300,000 ms one row remains, named 5m but filled
    // from slope_15m, hence +0.0 although slope_5m is 3.0.
    const std::vector<Case> cases{
        {"peak equal to current", [](AppGroup&) {}, "Peak footprint", "<absent>"},
        {"cpu exactly 0.05", [](AppGroup& g) { g.cpu_percent = 0.05; }, "CPU now", "<absent>"},
        {"cpu just above", [](AppGroup& g) { g.cpu_percent = 0.06; }, "CPU now", "0%"},
        {"curvature exactly 0.005", [](AppGroup& g) { g.score.features.curvature_15m = 0.005; }, "Growth curvature",
         "<absent>"},
        {"no baseline", [](AppGroup&) {}, "Baseline median", "no baseline yet"},
        {"zero baseline", [](AppGroup& g) { g.baseline_hit = BaselineHit{}; }, "Baseline p90", "no baseline yet"},
        {"warming up", [](AppGroup& g) { g.baseline_hit = BaselineHit{0.0, 10 * kMiB, 0, false}; }, "Baseline median",
         "warming up"},
        {"first bucket", [](AppGroup& g) { g.baseline_hit = BaselineHit{0.0, 10 * kMiB, 0, false}; }, "Baseline p90",
         "first bucket"},
        {"enough history without p90", [](AppGroup& g) { g.baseline_hit = BaselineHit{1.0, 10 * kMiB, 0, true}; },
         "Baseline p90", "first bucket"},
        {"no relief rows without relief", [](AppGroup&) {}, "System available", "<absent>"},
        {"NaN slope", [](AppGroup& g) { g.slope_15m = std::nan(""); }, "Growth (15m)", "+nan MB/min"},
        // Two minutes of history: one growth row, named by those two minutes.
        {"young family: no five-minute row", [](AppGroup& g) { g.trend_span_ms = 120'000; }, "Growth (5m)",
         "<absent>"},
        {"young family: its span", [](AppGroup& g) { g.trend_span_ms = 120'000; g.slope_15m = 2.0; }, "Growth (2m)",
         "+2.0 MB/min"},
        {"eight minutes: both windows", [](AppGroup& g) { g.trend_span_ms = 480'000; g.slope_5m = 3.0; },
         "Growth (5m)", "+3.0 MB/min"},
        {"exactly five minutes: one row", [](AppGroup& g) { g.trend_span_ms = 300'000; g.slope_5m = 3.0; },
         "Growth (5m)", "+0.0 MB/min"},
    };
    for (const auto& c : cases) {
        // Made anew inside the loop so that no change leaks into the next case.
        AppGroup group = make_group("g", Verdict::Watch);
        c.change(group);
        EXPECT_EQ(metric(detail_of(make_monitor_state({group})), c.label), c.value) << c.name;
    }
}

// The state is a code, not a rank: a complete artifact gives 3, a truncated one 4, a session 2, a
// baseline anomaly 1, a low score 5 and nothing special 0. Precedence shows in the first case,
// where artifact, session and anomaly are all present and 3 results, and in the third, where the
// session beats the anomaly.
TEST_F(DetailPanelTest, EvidenceStateTakesTheStrongestProof) {
    struct Case {
        std::string name;
        bool artifact;
        bool truncated;
        bool session;
        std::optional<BaselineHit> baseline;
        std::uint32_t score;
        std::uint8_t state;
    };
    // Counts as an anomaly on two conditions, a ratio above 1.0 and enough history. The cases with
    // 1.5 but short history and with exactly 1.0 each break one of them and fall back to 0.
    const BaselineHit elevated{1.5, kMiB, kMiB, true};
    const std::vector<Case> cases{
        {"artifact wins", true, false, true, elevated, 80, 3},
        {"truncated artifact", true, true, false, std::nullopt, 80, 4},
        {"session", false, false, true, elevated, 80, 2},
        {"baseline anomaly", false, false, false, elevated, 80, 1},
        {"anomaly needs enough history", false, false, false, BaselineHit{1.5, kMiB, kMiB, false}, 80, 0},
        {"ratio exactly 1.0", false, false, false, BaselineHit{1.0, kMiB, kMiB, true}, 80, 0},
        {"low score", false, false, false, std::nullopt, 29, 5},
        {"score 30", false, false, false, std::nullopt, 30, 0},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("g", Verdict::Watch);
        // Set explicitly because the score decides the last two cases: 29 gives state 5 and 30
        // gives 0. The other cases use 80 to stay clear of that limit.
        group.score.score = c.score;
        group.baseline_hit = c.baseline;
        auto state = make_monitor_state({group});
        // The session carries a process id, and that is what ties it to the group. It must be
        // added before detail_of derives the contexts from the state.
        if (c.session) testing::add_session(state, testing::make_session(kSessionId, group.pids.front()));
        std::vector<ArtifactMetadata> artifacts;
        if (c.artifact) {
            // Made with the group's key "g", by which the artifact finds its group.
            artifacts.push_back(testing::make_artifact("g"));
            artifacts.back().truncated = c.truncated;
        }
        const auto panel = detail_of(state, 0, artifacts);
        EXPECT_EQ(panel.evidence_state, c.state) << c.name;
    }
}

// Checks the fact list twice, once with as many sources filled as possible and once nearly bare,
// to show which lines disappear and which fall back to a default text.
TEST_F(DetailPanelTest, FactsDescribeIdentityWorkspaceAndEvidence) {
    AppGroup group = make_group("com.example.chrome", Verdict::ProbableLeak, kGiB, 6);
    group.display_name = "Chrome";
    group.archetype = Archetype::Browser;
    // A path under a temporary directory adds the "ephemeral dev launcher" remark to the duplicate
    // fact. The metric row with the same finding leaves that remark out.
    group.executable_path = "/private/tmp/run/chrome";
    // 7265 seconds are 2 h 1 min 5 s; the uptime text drops the seconds.
    group.age_secs = 7265;
    group.process_tree.max_depth = 2;
    // The trailing slash must not produce an empty name: the fact shows the last real component,
    // "proj".
    group.workspace.project_root = "/home/u/proj/";
    group.role.owner = "Chrome";
    group.role.helper = "renderer";
    // Attribution code 1 reads "medium" and evidence code 3 reads "parent process" in the identity
    // fact; the bare group below uses 0 for both and gets "high" and "executable path".
    group.role.attribution_code = 1;
    group.role.evidence_code = 3;
    auto state = make_monitor_state({group});
    // Uses the third process on purpose: a session belongs to the group through a member that is
    // not the first.
    testing::add_session(state, testing::make_session(kSessionId, group.pids[2]));
    const auto panel = detail_of(state, 0, {testing::make_artifact("com.example.chrome")});
    const std::vector<std::string> expected{
        "browser",
        "6 processes",
        "process tree: 6-process tree, depth 2",
        "workspace: proj",
        "uptime: 2h 1m",
        "probe session: 67e55044",
        "duplicate launch pattern: duplicate swarm: 6 Chrome processes; looks like an ephemeral dev launcher path",
        "identity: Chrome \u2192 helper: renderer \u00b7 medium \u00b7 parent process",
        "artifact type: external tool evidence",
        "artifact source: manual capture",
        "artifact size: 3.0 MB",
        "artifact path: /data/artifacts/snapshots/com.example.chrome_1699999880000",
    };
    EXPECT_EQ(panel.facts, expected);
    EXPECT_EQ(metric(panel, "Duplicate launch"), "duplicate swarm: 6 Chrome processes");
    EXPECT_EQ(panel.evidence_labels, (std::vector<std::string>{"Artifact captured", "2m ago captured"}));
    EXPECT_EQ(panel.verdict_label, "Probable Leak");

    // Without workspace, session, swarm or artifact; a role that trims to nothing.
    AppGroup bare = make_group("bare");
    // Blank after trimming, so the identity fact starts directly with the strength, without a name
    // or an arrow in front.
    bare.role.owner = "  ";
    bare.role.attribution_code = 0;
    bare.role.evidence_code = 0;
    // Stands in for the missing project root, again shortened to its last component.
    bare.workspace.configured_root = "/w/configured";
    bare.workspace.kind = WorkspaceMatch::kKindInherited;
    const auto bare_panel = detail_of(make_monitor_state({bare}));
    EXPECT_EQ(bare_panel.facts, (std::vector<std::string>{"app", "1 process", "process tree: single process",
                                                          "workspace: configured", "uptime: 1h 0m",
                                                          "probe session: none",
                                                          "identity: high \u00b7 executable path"}));
    // The identity fact of this group reads "high", so "medium" here goes with the inherited
    // workspace match set above.
    EXPECT_EQ(bare_panel.evidence_labels.back(), "medium attribution");
    // Index 3 relies on the fact order checked above: archetype, process count, process tree,
    // workspace.
    EXPECT_EQ(detail_of(make_monitor_state({make_group("nowhere")})).facts[3], "workspace: unknown");
}

// Without a relief recommendation the panel passes the group's own score, confidence and reasons
// through unchanged.
TEST_F(DetailPanelTest, OwnVerdictReasonsActionsAndPendingForceQuit) {
    AppGroup group = make_group("com.example.editor", Verdict::CriticalRunaway, kGiB);
    group.bundle_id = "com.example.editor";
    group.score.confidence = Confidence::High;
    group.score.reasons = {"Grew 900 MB in 15 minutes"};
    // Names the group by its key. The comparison is exact, as the upper-case spelling further down
    // shows: it leaves the flag unset.
    ui_.pending_force_quit_key = "com.example.editor";
    const auto panel = detail_of(make_monitor_state({group}));
    EXPECT_EQ(panel.verdict_label, "Critical Runaway");
    EXPECT_EQ(panel.confidence_label, "High confidence");
    EXPECT_EQ(panel.score, 92u);
    EXPECT_EQ(panel.reasons, group.score.reasons);
    EXPECT_TRUE(panel.force_quit_pending);
    EXPECT_EQ(panel.updated_text, "just now");
    // A fatal assertion, because the next lines index both sections.
    ASSERT_EQ(panel.action_sections.size(), 2u);
    EXPECT_EQ(panel.action_sections[0].title, "Take action");
    EXPECT_FALSE(panel.action_sections[0].destructive);
    EXPECT_EQ(panel.action_sections[0].actions.size(), 3u);
    // Force termination sits alone in its own section marked destructive, apart from the three
    // ordinary actions.
    EXPECT_EQ(panel.action_sections[1],
              (DetailActionSection{"Destructive", {ActionChoice{"force", "Force terminate"}}, true}));
    EXPECT_FALSE(panel.next_commands.empty());
    // The action name ends in the command's position, counted from zero.
    EXPECT_EQ(panel.next_commands.front().action, "copy_next_command_0");

    ui_.pending_force_quit_key = "COM.EXAMPLE.EDITOR";
    EXPECT_FALSE(detail_of(make_monitor_state({group})).force_quit_pending);
    // With no reasons the panel shows one placeholder sentence, so the list is not empty.
    group.score.reasons.clear();
    EXPECT_EQ(detail_of(make_monitor_state({group})).reasons,
              std::vector<std::string>{"No concise reasons recorded yet."});
}

// Under pressure a recommended group without a real finding gets relief wording in place of its
// own label, confidence and reasons. The score is the larger of its own and a floor: 35 for
// "Relief watch", 55 for "Relief candidate". So 20 is shown as 35 and 10 at high pressure as 55,
// while 40 and 60 already lie above their floors and stay.
TEST_F(DetailPanelTest, RecommendedNormalOrWatchGroupIsShownInReliefContext) {
    struct Case {
        std::string name;
        Verdict verdict;
        std::uint32_t score;
        PressureLevel level;
        std::string verdict_label;
        std::uint32_t shown_score;
    };
    // Pressure changes the label of a Normal group only: "Relief watch" at elevated, "Relief
    // candidate" at high and emergency. A Watch group keeps "Relief watch" even at emergency.
    const std::vector<Case> cases{
        {"watch at elevated", Verdict::Watch, 20, PressureLevel::Elevated, "Relief watch", 35},
        {"watch at emergency", Verdict::Watch, 40, PressureLevel::Emergency, "Relief watch", 40},
        {"normal at elevated", Verdict::Normal, 10, PressureLevel::Elevated, "Relief watch", 35},
        {"normal at high", Verdict::Normal, 10, PressureLevel::High, "Relief candidate", 55},
        {"normal at emergency, score above the floor", Verdict::Normal, 60, PressureLevel::Emergency,
         "Relief candidate", 60},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("com.example.idle", c.verdict, 2 * kGiB);
        group.display_name = "Idle App";
        group.score.score = c.score;
        // Must not show up in the panel; the expected reasons below consist entirely of pressure
        // sentences.
        group.score.reasons = {"own reason"};
        // 16 GiB in total with 2 GiB available leaves 14 GiB used, and 14/16 is 87.5%, shown as
        // 88%.
        const auto state = make_monitor_state({group}, c.level, 16 * kGiB, 2 * kGiB);
        const auto panel = detail_of(state);
        EXPECT_EQ(panel.verdict_label, c.verdict_label) << c.name;
        EXPECT_EQ(panel.confidence_label, "System pressure context") << c.name;
        EXPECT_EQ(panel.score, c.shown_score) << c.name;
        EXPECT_EQ(panel.reasons,
                  (std::vector<std::string>{
                      "System memory pressure is high: 2.0 GB available while 14.0 GB is committed system-wide",
                      "Idle App is a ranked relief candidate at 2.0 GB and is idle in the background",
                      "This is pressure relief context, not leak proof; inspect first, then choose the explicit "
                      "recovery action if it matches what you are seeing."}))
            << c.name;
        EXPECT_EQ(metric(panel, "System available"), "2.0 GB") << c.name;
        EXPECT_EQ(metric(panel, "System used"), "14.0 GB (88%)") << c.name;
        // The system rows are appended behind the group's own metrics.
        EXPECT_EQ(panel.metrics.back().label, "System used") << c.name;
    }

    // Leak-shaped growth adds its own sentence.
    AppGroup growing = make_group("com.example.grow", Verdict::Watch, 2 * kGiB);
    // One frontmost process turns "idle in the background" into "in active use".
    growing.frontmost_count = 1;
    // Large enough for the extra sentence. Exactly 1.25 lies halfway between two tenths and comes
    // out as +1.2, not +1.3.
    growing.slope_15m = 1.25;
    const auto grow_panel = detail_of(make_monitor_state({growing}, PressureLevel::High, 16 * kGiB, 2 * kGiB));
    // Stops here if the growth sentence is missing, since the checks below read reasons 1 and 2.
    ASSERT_EQ(grow_panel.reasons.size(), 4u);
    EXPECT_EQ(grow_panel.reasons[1], "com.example.grow is a ranked relief candidate at 2.0 GB and is in active use");
    EXPECT_EQ(grow_panel.reasons[2], "It also has leak-shaped growth at +1.2 MB/min over 15 minutes");
}

// Relief wording needs both a recommendation and a verdict of Normal or Watch. The first half
// fails the verdict condition even at emergency pressure, the second half fails the
// recommendation.
TEST_F(DetailPanelTest, RealFindingsAndUnrecommendedGroupsKeepTheirOwnVerdict) {
    AppGroup suspect = make_group("com.example.suspect", Verdict::LeakSuspect, 3 * kGiB);
    suspect.score.reasons = {"steady growth"};
    const auto panel = detail_of(make_monitor_state({suspect}, PressureLevel::Emergency, 16 * kGiB, kGiB));
    EXPECT_EQ(panel.verdict_label, "Leak Suspect");
    EXPECT_EQ(panel.confidence_label, "Low confidence");
    EXPECT_EQ(panel.score, 60u);
    EXPECT_EQ(panel.reasons, suspect.score.reasons);
    EXPECT_EQ(metric(panel, "System available"), "<absent>");

    // Enough headroom: only the best candidate is recommended, so the second is no relief.
    const auto state = make_monitor_state({make_group("big", Verdict::Normal, 3 * kGiB),
                                           make_group("small", Verdict::Normal, kGiB)},
                                          PressureLevel::Elevated, 16 * kGiB, 6 * kGiB);
    // Both groups are Normal, so the difference comes from the recommendation alone: the 3 GiB
    // group is chosen and relabelled, the 1 GiB group keeps its verdict.
    EXPECT_EQ(detail_of(state, 0).verdict_label, "Relief watch");
    EXPECT_EQ(detail_of(state, 1).verdict_label, "Normal");
}

}  // namespace
}  // namespace tembrix::ui
