/*
 * Builds finding rows from small triage rows and compares the texts, actions and estimates with
 * literal expected values. Most tests go through build_finding_row, which takes a row and the
 * available memory in bytes, while the unit, curvature and sparkline rules are also tested by
 * calling their helpers directly. Rates are in MB per minute and curvatures in MB per minute
 * squared, so an estimate can be checked by hand. The tests share row_with and no mutable state,
 * so they can run in any order.
 */
#include "ui/snapshot/finding_rows.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/monitor_fixtures.hpp"
#include "ui/snapshot/growth_projection.hpp"

namespace tembrix::ui {
namespace {

using testing::kGiB;
using testing::kMiB;
using enum SuggestedAction;

// Both curvature fields get the same number, so one argument drives the label and the projection
// together. A test in which the two should differ has to set projection_curvature itself
// afterwards.
TriageRow row_with(double rate, double curvature) {
    TriageRow row;
    row.key = "com.example.app";
    row.title = "Example";
    row.rate_text = "+1.0 MB/min";
    row.rate = rate;
    row.curvature = curvature;
    row.projection_curvature = curvature;
    row.severity = 2;
    return row;
}

// Inspect is put first whatever the row asks for, so None and SelectDetail add nothing to the
// list. A remedy named as both primary and secondary appears once: Restart with Restart gives two
// actions, not three.
TEST(FindingRows, OrderedActionsStartWithInspectAndNeverRepeatAnId) {
    struct Case {
        SuggestedAction primary;
        SuggestedAction secondary;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases{
        {SelectDetail, Recover, {"select_detail", "recover"}},
        {None, Ignore, {"select_detail", "ignore"}},
        {SelectDetail, SelectDetail, {"select_detail"}},
        {Restart, Restart, {"select_detail", "restart"}},
        {CaptureStrongerEvidence, RequestForceQuit, {"select_detail", "capture_stronger_evidence", "request_force_quit"}},
        {None, None, {"select_detail"}},
    };
    for (const auto& c : cases) {
        TriageRow row = row_with(0.0, 0.0);
        row.primary_action = c.primary;
        row.secondary_action = c.secondary;
        const auto snapshot = build_finding_row(row, 8 * kGiB);
        std::vector<std::string> ids;
        for (const auto& action : snapshot.ordered_actions) {
            ids.push_back(action.id);
            EXPECT_EQ(action.target_key, row.key);
        }
        // Comparing whole vectors checks the order as well as the members, so a secondary action
        // placed before the primary one fails too.
        EXPECT_EQ(ids, c.ids) << static_cast<int>(c.primary) << "/" << static_cast<int>(c.secondary);
        EXPECT_EQ(snapshot.ordered_actions.front().label, "Inspect");
    }
}

// The projection's gates, one rule per line.
TEST(FindingRows, ExhaustionEstimateFollowsTheProjectionGates) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        double rate;
        double curvature;
        std::uint64_t available;
        std::optional<std::string> estimate;
    };
    // A linear estimate is available divided by rate: 1 GiB is 1024 MB, at 2 MB/min 512 minutes,
    // or 8.5 hours. A curved one solves rate * t + curvature / 2 * t * t = available: 1, 0.5 and
    // 100 MB give 18.1 minutes, while 10, -0.5 and 100 MB give a discriminant of 0 and 20 minutes.
    // The 0.001 case would come to about 459 minutes if it were solved as a curve, so its 8.5
    // hours shows that the linear path was taken.
    const std::vector<Case> cases{
        {"rate exactly 0.1 is too slow", 0.1, 0.0, 1 * kGiB, std::nullopt},
        {"nothing available", 5.0, 0.0, 0, std::nullopt},
        {"linear 512 minutes", 2.0, 0.0, 1 * kGiB, "~8.5h until RAM full"},
        {"linear 50 minutes", 10.0, 0.0, 500 * kMiB, "~50m until RAM full"},
        {"59.7 minutes round up", 10.0, 0.0, 597 * kMiB, "~60m until RAM full"},
        {"past one year", 1.0, 0.0, 2048 * kGiB, std::nullopt},
        {"exactly one year", 1.0, 0.0, 525600 * kMiB, "~365d until RAM full"},
        {"accelerating root", 1.0, 0.5, 100 * kMiB, "~18m until RAM full"},
        {"decelerating, discriminant zero", 10.0, -0.5, 100 * kMiB, "~20m until RAM full"},
        {"decelerating, no real root: linear figure", 1.0, -0.5, 100 * kMiB, "~1.7h until RAM full"},
        {"decelerating, no real root, past one year", 1.0, -0.5, 2048 * kGiB, std::nullopt},
        {"curvature 0.001 counts as linear", 2.0, 0.001, 1 * kGiB, "~8.5h until RAM full"},
        {"NaN rate", nan, 0.0, 1 * kGiB, std::nullopt},
        {"infinite rate", inf, 0.0, 1 * kGiB, std::nullopt},
        {"NaN curvature", 2.0, nan, 1 * kGiB, std::nullopt},
        {"infinite curvature", 2.0, -inf, 1 * kGiB, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto snapshot = build_finding_row(row_with(c.rate, c.curvature), c.available);
        EXPECT_EQ(snapshot.exhaustion_estimate, c.estimate) << c.name;
    }
}

// The unit is picked from the minutes before rounding. That is why 1439 minutes prints as 24.0h,
// one minute short of the switch to days, and 60 minutes is already 1.0h.
TEST(FindingRows, RamFullTextPicksItsUnit) {
    EXPECT_EQ(ram_full_text(18.1), "~18m until RAM full");
    EXPECT_EQ(ram_full_text(60.0), "~1.0h until RAM full");
    EXPECT_EQ(ram_full_text(1439.0), "~24.0h until RAM full");
    EXPECT_EQ(ram_full_text(1440.0), "~1d until RAM full");
}

TEST(FindingRows, CurvatureLabelNeedsAClearChange) {
    // The limit of 0.01 is itself excluded, in both directions. A value just past it, 0.0123, gets
    // a label although its printed figure rounds back to +0.01.
    const std::vector<std::pair<double, std::optional<std::string>>> cases{
        {0.01, std::nullopt},
        {-0.01, std::nullopt},
        {0.0123, "Accelerating (+0.01 MB/min\u00b2)"},
        {-0.2, "Decelerating (-0.20 MB/min\u00b2)"},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& [curvature, label] : cases) EXPECT_EQ(curvature_label(curvature), label) << curvature;
}

TEST(FindingRows, SparklineIsClampedPerMille) {
    // Values are multiplied by 1000, rounded to nearest and held within 0 to 1000: 0.2504 gives
    // 250, 0.2506 gives 251 and 0.0005 rounds up to 1. NaN must become 0 before the conversion,
    // because converting NaN to an integer is undefined in C++.
    const std::vector<double> values{-0.2, 0.2504, 0.2506, 1.7, std::numeric_limits<double>::quiet_NaN(), 0.0005};
    EXPECT_EQ(sparkline_per_mille(values), (std::vector<std::uint16_t>{0, 250, 251, 1000, 0, 1}));
    EXPECT_TRUE(sparkline_per_mille({}).empty());
    // No samples were set on this row, yet the snapshot still carries the full number of points,
    // so a reader can count on that length.
    EXPECT_EQ(build_finding_row(row_with(0.0, 0.0), 0).sparkline_samples.size(), kSparklinePoints);
}

TEST(FindingRows, CopiesTextsAndMapsTheSeverity) {
    struct Case {
        std::uint8_t severity;
        FindingVerdict verdict;
        FindingSeverity tone;
    };
    // Severities 2 and 3 keep separate verdicts but share the Suspect tone, so the tone cannot be
    // turned back into a verdict.
    const std::vector<Case> cases{
        {0, FindingVerdict::Normal, FindingSeverity::AllClear},
        {1, FindingVerdict::Watch, FindingSeverity::Watch},
        {2, FindingVerdict::Suspect, FindingSeverity::Suspect},
        {3, FindingVerdict::Probable, FindingSeverity::Suspect},
        {4, FindingVerdict::CriticalRunaway, FindingSeverity::Critical},
    };
    for (const auto& c : cases) {
        TriageRow row = row_with(0.0, 0.0);
        row.severity = c.severity;
        row.pill_label = "pill";
        row.explanation = "why";
        const auto snapshot = build_finding_row(row, 0);
        EXPECT_EQ(snapshot.verdict, c.verdict);
        EXPECT_EQ(snapshot.severity, c.tone);
        EXPECT_EQ(snapshot.key, row.key);
        EXPECT_EQ(snapshot.title, row.title);
        EXPECT_EQ(snapshot.rate, row.rate_text);
        EXPECT_EQ(snapshot.confidence_pill_label, "pill");
        EXPECT_EQ(snapshot.explanation, "why");
    }
}

}  // namespace
}  // namespace tembrix::ui
