// Growth slopes: the least-squares fit over a trailing window, and the time-sorted merge of
// several processes' histories into one cloud of points.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <ostream>

#include <gtest/gtest.h>

#include "samples.hpp"
#include "scoring/scoring.hpp"
#include "support/case_names.hpp"

namespace tembrix::scoring {
namespace {

using namespace testing;

struct SlopeCase {
    const char* what;
    std::vector<FootprintSample> samples;
    std::int64_t window_ms;
    double expected;
    friend void PrintTo(const SlopeCase& c, std::ostream* os) { *os << c.what; }
};

class GrowthSlope : public ::testing::TestWithParam<SlopeCase> {};

TEST_P(GrowthSlope, FitsTheWindow) {
    const SlopeCase& c = GetParam();
    const FootprintHistory history = history_of(c.samples);
    const auto list = refs(history);
    const std::int64_t newest = list.empty() ? 0 : list.back()->time_ms;
    EXPECT_DOUBLE_EQ(growth_slope(list, c.window_ms, newest), c.expected) << c.what;
    // The history form finds the newest time itself and agrees on every sorted list.
    EXPECT_DOUBLE_EQ(window_slope(history, c.window_ms), c.expected) << c.what;
    EXPECT_DOUBLE_EQ(window_slope(list, c.window_ms), c.expected) << c.what;
}

TEST(WindowSlope, TheLastSampleGivesTheNewestTimeEvenIfAnEarlierOneIsLater) {
    const FootprintHistory history =
        history_of({sample(kT0 + 200'000, 50 * kMiB), sample(kT0, 0), sample(kT0 + 60'000, kMiB)});
    const double slope = window_slope(history, kWindow1mMs);
    // Taking the latest time instead would leave one sample in the window and a flat 0.
    EXPECT_NE(slope, 0.0);
    EXPECT_DOUBLE_EQ(slope, growth_slope(refs(history), kWindow1mMs, kT0 + 60'000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrowthSlope,
    ::testing::Values(
        SlopeCase{"empty list", {}, kWindow5mMs, 0.0},
        SlopeCase{"a single sample", {sample(kT0, 100 * kMiB)}, kWindow5mMs, 0.0},
        SlopeCase{"the window holds only the newest sample",
                  {sample(kT0, 10 * kMiB), sample(kT0 + 200'000, 90 * kMiB)},
                  kWindow1mMs,
                  0.0},
        SlopeCase{"all samples at one time have no spread",
                  {sample(kT0, 10 * kMiB), sample(kT0, 50 * kMiB), sample(kT0, 90 * kMiB)},
                  kWindow5mMs,
                  0.0},
        SlopeCase{"1 MiB a minute is exactly 1.0",
                  {sample(kT0, 100 * kMiB), sample(kT0 + 60'000, 101 * kMiB), sample(kT0 + 120'000, 102 * kMiB),
                   sample(kT0 + 180'000, 103 * kMiB)},
                  kWindow5mMs,
                  1.0},
        SlopeCase{"a steady fall is negative and not clamped",
                  {sample(kT0, 103 * kMiB), sample(kT0 + 60'000, 102 * kMiB), sample(kT0 + 120'000, 101 * kMiB),
                   sample(kT0 + 180'000, 100 * kMiB)},
                  kWindow5mMs,
                  -1.0},
        // The outlier 61 s back is outside; the sample exactly at the cut-off is inside and
        // makes the fit 1 MiB/min (a strict cut-off would leave one sample and give 0).
        SlopeCase{"the cut-off is inclusive and older samples are ignored",
                  {sample(kT0 - 1, 900 * kMiB), sample(kT0, 100 * kMiB), sample(kT0 + 60'000, 101 * kMiB)},
                  kWindow1mMs,
                  1.0}),
    ::tembrix::testing::NameFromWhat{});

TEST(GrowthSlopeEdges, ExtremeTimesDoNotOverflowTheCutOff) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const FootprintHistory history = history_of({sample(lowest, 0), sample(lowest + 1, kMiB)});
    const auto list = refs(history);
    // Both times convert to the same double, so the fit is flat rather than undefined.
    EXPECT_EQ(growth_slope(list, kWindow15mMs, lowest + 1), 0.0);
}

TEST(MergeHistories, SortsByTimeAndKeepsHistoryOrderAmongEqualTimes) {
    const FootprintHistory a = history_of({sample(0, 1), sample(10, 2)});
    const FootprintHistory b = history_of({sample(0, 3), sample(5, 4)});
    const FootprintHistory c = history_of({sample(0, 5)});
    const std::vector<const FootprintHistory*> histories{&a, &b, &c};
    const auto merged = merge_histories(histories);
    ASSERT_EQ(merged.size(), 5U);
    EXPECT_EQ(merged[0], &a[0]);
    EXPECT_EQ(merged[1], &b[0]);
    EXPECT_EQ(merged[2], &c[0]);
    EXPECT_EQ(merged[3], &b[1]);
    EXPECT_EQ(merged[4], &a[1]);
}

TEST(MergeHistories, EqualTimesKeepOrderInLongHistories) {
    // Long enough that an unstable sort would reorder ties.
    FootprintHistory small;
    FootprintHistory large;
    for (int i = 0; i < 400; ++i) {
        small.push_back(sample(kT0 + 1000 * (i / 4), 1));
        large.push_back(sample(kT0 + 1000 * (i / 4), 2));
    }
    const std::vector<const FootprintHistory*> histories{&small, &large};
    const auto merged = merge_histories(histories);
    ASSERT_EQ(merged.size(), 800U);
    for (std::size_t i = 0; i < merged.size(); ++i) {
        // Per time: the four samples of `small`, then the four of `large`.
        EXPECT_EQ(merged[i]->footprint_bytes, (i % 8) < 4 ? 1U : 2U) << "position " << i;
    }
}

TEST(MergedSlopes, ProcessesAreFittedAsOneCloudOfPoints) {
    // Two flat processes of very different sizes, sampled together every 10 s: no growth.
    FootprintHistory small;
    FootprintHistory large;
    for (int i = 0; i < 60; ++i) {
        small.push_back(sample(kT0 + 10'000 * i, 100 * kMiB));
        large.push_back(sample(kT0 + 10'000 * i, 2000 * kMiB));
    }
    const ScoreFeatures together = features_of({small, large});
    EXPECT_NEAR(together.slope_5m, 0.0, 1e-9);
    EXPECT_NEAR(together.slope_15m, 0.0, 1e-9);

    // The larger process only in the later half of the 15-minute window: the cloud rises,
    // although neither process does.
    FootprintHistory late_large;
    for (int i = 30; i < 60; ++i) {
        late_large.push_back(sample(kT0 + 10'000 * i, 2000 * kMiB));
    }
    const ScoreFeatures late = features_of({small, late_large});
    EXPECT_GT(late.slope_15m, 100.0);
}

// ---- the span a trend rests on ----------------------------------------------------------------

struct SpanCase {
    const char* what;
    std::vector<std::int64_t> seconds;  // reading times after kT0, oldest first
    std::int64_t window_ms;
    std::int64_t span_ms;
    std::string long_text;
    std::string short_text;
    friend void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.what; }
};

class TrendSpan : public ::testing::TestWithParam<SpanCase> {};

TEST_P(TrendSpan, IsTheHistoryTheWindowReallyHolds) {
    const SpanCase& c = GetParam();
    FootprintHistory h;
    for (const std::int64_t s : c.seconds) h.push_back(sample(kT0 + s * 1000, kMiB));
    const std::vector<const FootprintSample*> list = refs(h);
    const std::int64_t span = observed_span_ms(list, c.window_ms);
    EXPECT_EQ(span, c.span_ms);
    EXPECT_EQ(trend_span_long(span), c.long_text);
    EXPECT_EQ(trend_span_short(span), c.short_text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrendSpan,
    ::testing::Values(
        SpanCase{"a single reading", {0}, kWindow5mMs, 0, "0 seconds", "0s"},
        SpanCase{"two readings a second apart", {0, 1}, kWindow5mMs, 1000, "1 second", "1s"},
        SpanCase{"four minutes of readings", {0, 60, 120, 180, 240}, kWindow5mMs, 240'000, "4 minutes", "4m"},
        SpanCase{"a minute and a half rounds down", {0, 90}, kWindow15mMs, 90'000, "1 minute", "1m"},
        // The first reading inside the window falls just after the cut-off, but an older one
        // shows the whole window was watched.
        SpanCase{"history older than the window", {0, 2, 301}, kWindow5mMs, 300'000, "5 minutes", "5m"},
        SpanCase{"eight and a half minutes in a quarter-hour window", {0, 511}, kWindow15mMs, 511'000, "8 minutes",
                 "8m"},
        SpanCase{"a reading exactly at the cut-off", {0, 300}, kWindow5mMs, 300'000, "5 minutes", "5m"},
        // After a long pause in sampling only the readings since cover the window.
        SpanCase{"ten seconds after a twenty-minute pause", {0, 1, 1201, 1206, 1211}, kWindow5mMs, 10'000,
                 "10 seconds", "10s"},
        SpanCase{"ten seconds after a pause, quarter-hour window", {0, 1, 1201, 1206, 1211}, kWindow15mMs, 10'000,
                 "10 seconds", "10s"},
        SpanCase{"a pause inside the window does not shorten it", {0, 10, 20, 200, 210, 310}, kWindow5mMs, 300'000,
                 "5 minutes", "5m"}),
    ::tembrix::testing::NameFromWhat{});

// ---- what the readings of the stated span show --------------------------------------------

TEST(ObservedChange, IsEachProcessLastReadingLessItsFirstInTheStatedSpan) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::pair<std::int64_t, std::uint64_t>>> processes;  // (seconds after kT0, MiB)
        std::int64_t span_ms;
        double expected_mib;
    };
    const Case cases[] = {
        {"one growing process", {{{0, 100}, {60, 400}, {120, 1300}}}, 120'000, 1200.0},
        {"a fall is negative", {{{0, 900}, {120, 600}}}, 120'000, -300.0},
        // Two processes of different sizes: the cloud of their points rises, neither process does.
        {"processes are read one by one, never against each other", {{{0, 10}, {120, 10}}, {{60, 2000}, {120, 2000}}},
         120'000, 0.0},
        {"two growing processes add up", {{{0, 10}, {120, 30}}, {{0, 500}, {120, 600}}}, 120'000, 120.0},
        // A span of 2m59s is stated as 2m: the reading 179 s before the newest is outside it.
        {"readings before the stated span are left out", {{{0, 100}, {59, 400}, {179, 500}}}, 179'000, 100.0},
        {"a single reading shows no change", {{{0, 700}}}, 0, 0.0},
    };
    for (const auto& c : cases) {
        std::vector<FootprintHistory> histories;
        for (const auto& readings : c.processes) {
            FootprintHistory h;
            for (const auto& [seconds, mib] : readings) h.push_back(sample(kT0 + seconds * 1000, mib * kMiB));
            histories.push_back(std::move(h));
        }
        std::vector<const FootprintHistory*> list;
        for (const auto& h : histories) list.push_back(&h);
        EXPECT_DOUBLE_EQ(observed_change_mib(list, c.span_ms), c.expected_mib) << c.what;
    }
}

}  // namespace
}  // namespace tembrix::scoring
