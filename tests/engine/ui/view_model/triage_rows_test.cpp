/*
 * These tests check the rows of the triage list, which join two sources: what the monitor found
 * about a group and whether the relief plan recommends it. Each test builds a monitor state, and a
 * helper derives the group contexts and the relief plan from that one state before building the
 * rows. Without raised pressure there is no plan, so those tests see the findings alone. The
 * expected texts are exact, and they record which fact wins when several apply.
 */
#include "ui/view_model/triage_rows.hpp"

#include <cmath>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using testing::make_group;
using testing::make_monitor_state;
using enum SuggestedAction;

// Fixture groups must not be taken for the engine, so its pid is set to one they do not use.
// Otherwise the real pid of the test process would be the default.
const app::OwnProcesses kNoEngine{.engine_pid = 1};

RankedRows rank(const app::MonitorState& state) {
    const auto contexts = build_group_contexts(state, {});
    // The plan is built from the same state as the contexts, so both describe the same groups and
    // the keys match when the rows are joined.
    const auto plan = build_relief_plan(state.groups, state.pressure.available_bytes, state.pressure.level,
                                        state.total_ram_bytes, TembrixConfig{}, kNoEngine);
    return build_triage_rows(contexts, state, plan);
}

// An empty result records a failure and hands back a default row, so the caller's field checks
// fail plainly instead of reading the front of an empty list. A fatal assertion cannot be used
// here, because it returns without a value.
TriageRow only_row(const app::MonitorState& state) {
    const auto ranked = rank(state);
    EXPECT_EQ(ranked.rows.size(), 1u);
    return ranked.rows.empty() ? TriageRow{} : ranked.rows.front();
}

// The verdict is Normal, so the row exists only because the plan recommends the group. Severity is
// 1 at elevated pressure and 2 above it, and an emergency goes no higher than high pressure does.
// The second action and the verb in the text both follow the action the candidate carries.
TEST(TriageRows, ReliefOnlyRowFollowsThePressure) {
    struct Case {
        std::string name;
        PressureLevel level;
        bool leak_shaped_with_launch_command;
        std::uint8_t severity;
        std::string tone;
        SuggestedAction secondary;
        std::string reclaim;
    };
    const std::vector<Case> cases{
        {"elevated", PressureLevel::Elevated, false, 1, "slate", Recover, "quit"},
        {"high", PressureLevel::High, false, 2, "amber", Recover, "quit"},
        {"emergency", PressureLevel::Emergency, false, 2, "amber", Recover, "quit"},
        {"restartable", PressureLevel::Elevated, true, 1, "slate", Restart, "restart"},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("com.example.idle", Verdict::Normal, 2 * kGiB);
        if (c.leak_shaped_with_launch_command) {
            // A slope of 1.5 makes the group leak-shaped without touching its verdict. Together
            // with the launch command this turns quit into restart.
            group.slope_15m = 1.5;
            group.launch_command = LaunchCommand{"/usr/bin/idle", {}, {}};
        }
        // 2 GiB available of 16 GiB is well short of the headroom, so the single group is
        // recommended, and the same 2 GiB shows up in the explanation.
        const auto row = only_row(make_monitor_state({group}, c.level, 16 * kGiB, 2 * kGiB));
        EXPECT_EQ(row.severity, c.severity) << c.name;
        EXPECT_EQ(row.tone, c.tone) << c.name;
        EXPECT_EQ(row.pill_label, "relief") << c.name;
        EXPECT_EQ(row.primary_action, SelectDetail) << c.name;
        EXPECT_EQ(row.secondary_action, c.secondary) << c.name;
        EXPECT_EQ(row.explanation, "Relief candidate. Holding 2.0 GB while idle in the background; 2.0 GB available; "
                                   "inspect before acting, then " +
                                       c.reclaim + " could reclaim memory.")
            << c.name;
    }
    // The same group at normal pressure has no plan and no finding: no row.
    EXPECT_TRUE(rank(make_monitor_state({make_group("com.example.idle", Verdict::Normal, 2 * kGiB)})).rows.empty());
}

// One short label has to stand for several facts, so the table records which one wins. A known
// identity code comes before the score, and scores stop at 99 percent even at 100. The "monotonic"
// label needs a value above 0.7; exactly 0.7 still reads "suspect".
TEST(TriageRows, PillLabels) {
    struct Case {
        std::string name;
        std::function<void(AppGroup&)> change;
        std::string pill;
    };
    const std::vector<Case> cases{
        {"critical at 100 caps at 99", [](AppGroup& g) { g.score.verdict = Verdict::CriticalRunaway; g.score.score = 100; },
         "99%"},
        {"identity beats the score",
         [](AppGroup& g) {
             g.score.verdict = Verdict::CriticalRunaway;
             g.role.attribution_code = 0;
         },
         "id high"},
        {"probable", [](AppGroup& g) { g.score.verdict = Verdict::ProbableLeak; g.score.score = 75; }, "75%"},
        {"watch", [](AppGroup& g) { g.score.verdict = Verdict::Watch; }, "watch"},
        {"suspect at 0.7", [](AppGroup& g) { g.score.features.monotonicity_15m = 0.7; }, "suspect"},
        {"monotonic suspect", [](AppGroup& g) { g.score.features.monotonicity_15m = 0.71; }, "monotonic"},
        {"low identity", [](AppGroup& g) { g.role.attribution_code = 2; }, "id low"},
    };
    for (const auto& c : cases) {
        // The base verdict is a leak suspect, so cases that set only a feature or an identity code
        // are judged under that verdict.
        AppGroup group = make_group("g", Verdict::LeakSuspect);
        c.change(group);
        EXPECT_EQ(only_row(make_monitor_state({group})).pill_label, c.pill) << c.name;
    }
    // A recommended Watch candidate shows relief, whatever its identity.
    AppGroup watch = make_group("w", Verdict::Watch, 2 * kGiB);
    // Code 0 would read "id high" on a group that is not recommended; here it must lose to the
    // relief label.
    watch.role.attribution_code = 0;
    EXPECT_EQ(only_row(make_monitor_state({watch}, PressureLevel::Elevated, 16 * kGiB, 2 * kGiB)).pill_label, "relief");
}

// An explanation is the verdict followed by the facts worth telling, in a fixed order. The group
// holds 1 GiB, so a median of 512 MiB gives 2.0 times, and a p90 of 800 MiB gives 1024 - 800 = 224
// MB above it. A p90 of 2 GiB gives 1.0 GB below. The reason text loses its sample count in
// brackets and its capital letter, and the unrelated reason "other" is left out.
TEST(TriageRows, FactExplanations) {
    struct Case {
        std::string name;
        std::function<void(AppGroup&)> change;
        std::string explanation;
    };
    const std::vector<Case> cases{
        {"initial scan without baseline",
         [](AppGroup& g) { g.score.reasons = {"other", "Initial scan, refining with history (3 samples)"}; },
         "Leak suspect. initial scan, refining with history. no baseline yet \u2014 first 24h of observation."},
        {"established above p90",
         [](AppGroup& g) { g.baseline_hit = BaselineHit{2.0, 512 * kMiB, 800 * kMiB, true}; },
         "Leak suspect. 2.0\u00d7 7-day median, +224.0 MB above p90."},
        {"established below p90", [](AppGroup& g) { g.baseline_hit = BaselineHit{0.5, 0, 2 * kGiB, true}; },
         "Leak suspect. 1.0 GB below p90."},
        {"at p90 counts as above", [](AppGroup& g) { g.baseline_hit = BaselineHit{1.0, 0, kGiB, true}; },
         "Leak suspect. +0 B above p90."},
        {"warming bucket", [](AppGroup& g) { g.baseline_hit = BaselineHit{0.0, 0, kMiB, false}; },
         "Leak suspect. first observation in this baseline bucket."},
        {"empty bucket", [](AppGroup& g) { g.baseline_hit = BaselineHit{}; },
         "Leak suspect. no baseline yet \u2014 first 24h of observation."},
        {"every fact",
         [](AppGroup& g) {
             g.score.verdict = Verdict::CriticalRunaway;
             // An established baseline with a p90 of zero adds no baseline sentence, which keeps
             // the other facts in view. The cases below use the same trick.
             g.baseline_hit = BaselineHit{1.0, 0, 0, true};
             g.role.attribution_code = 1;
             g.score.features.monotonicity_15m = 0.934;
             g.score.features.idle_growth_fraction = 0.51;
             g.score.features.curvature_15m = 0.02;
         },
         "Critical runaway. identity medium. 15m monotonic (93%). mostly idle. accelerating."},
        {"decelerating watch",
         [](AppGroup& g) {
             g.score.verdict = Verdict::Watch;
             g.baseline_hit = BaselineHit{1.0, 0, 0, true};
             g.score.features.curvature_15m = -0.02;
         },
         "Watching. decelerating."},
        {"nothing to say",
         [](AppGroup& g) {
             g.baseline_hit = BaselineHit{1.0, 0, 0, true};
             // Each of these three values sits just at or under the point where its fact would be
             // mentioned: 0.51 idle growth and 0.02 curvature are reported above, 0.5 and 0.01 are
             // not. With no fact left, the text is a general phrase without the verdict.
             g.score.features.monotonicity_15m = 0.5;
             g.score.features.idle_growth_fraction = 0.5;
             g.score.features.curvature_15m = 0.01;
         },
         "Growth detected"},
    };
    for (const auto& c : cases) {
        AppGroup group = make_group("g", Verdict::LeakSuspect, kGiB);
        c.change(group);
        EXPECT_EQ(only_row(make_monitor_state({group})).explanation, c.explanation) << c.name;
    }
}

// A critical row gets severity 4, the red tone and a restart as its second action, while the first
// action stays at opening the detail. Weaker verdicts offer recovery, and Watch offers only to
// ignore the row.
TEST(TriageRows, TextsSparklineAndActionsBySeverity) {
    AppGroup critical = make_group("c", Verdict::CriticalRunaway, 3 * kGiB / 2);
    critical.display_name = "Critical App";
    critical.slope_15m = 35.0;
    critical.score.features.monotonicity_15m = 0.9;
    critical.score.features.curvature_15m = 0.25;
    const auto row = only_row(make_monitor_state({critical}));
    EXPECT_EQ(row.key, "c");
    EXPECT_EQ(row.title, "Critical App");
    EXPECT_EQ(row.rate_text, "+35.0 MB/min");
    EXPECT_EQ(row.footprint_text, "1.5 GB");
    EXPECT_EQ(row.tone, "red");
    EXPECT_EQ(row.severity, 4);
    EXPECT_EQ(row.rate, 35.0);
    EXPECT_EQ(row.curvature, 0.25);
    EXPECT_EQ(row.footprint_bytes, 3 * kGiB / 2);
    EXPECT_DOUBLE_EQ(row.sparkline.front(), 0.33);
    // A rate of 35 MB/min is steep enough for the line to end at its ceiling of 1.0.
    EXPECT_DOUBLE_EQ(row.sparkline.back(), 1.0);
    for (const double v : row.sparkline) {
        EXPECT_GE(v, 0.3);
        EXPECT_LE(v, 1.0);
    }
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ((std::pair{row.primary_action, row.secondary_action}), (std::pair{SelectDetail, Restart}));

    // A NaN rate still shows in the text as "+nan", so the user sees that it is unknown, but it
    // must not reach the sparkline.
    const std::vector<std::tuple<Verdict, double, std::string, SuggestedAction, std::string>> cases{
        {Verdict::Watch, -0.44, "-0.4 MB/min", Ignore, "slate"},
        {Verdict::LeakSuspect, 0.0, "+0.0 MB/min", Recover, "amber"},
        {Verdict::ProbableLeak, std::nan(""), "+nan MB/min", Recover, "amber"},
    };
    for (const auto& [verdict, rate, rate_text, secondary, tone] : cases) {
        AppGroup group = make_group("g", verdict);
        group.slope_15m = rate;
        const auto r = only_row(make_monitor_state({group}));
        EXPECT_EQ(r.rate_text, rate_text);
        EXPECT_EQ(r.primary_action, SelectDetail);
        EXPECT_EQ(r.secondary_action, secondary);
        EXPECT_EQ(r.tone, tone);
        // A flat (or unmeasured) rate draws jitter only: 0.30 .. 0.60, never NaN; a small
        // rate adds at most rate / 20 at the end.
        const double rise = std::isnan(rate) ? 0.0 : std::abs(rate) / 20.0;
        for (const double v : r.sparkline) {
            EXPECT_GE(v, 0.3);
            EXPECT_LE(v, 0.6 + rise + 1e-12);
        }
    }
}

}  // namespace
}  // namespace tembrix::ui
