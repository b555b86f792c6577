// Every sentence the score gives is read beside numbers of the same group: the span its trend
// was fitted over, its CPU, its trend, its baseline. Each case builds a group's history and
// checks the sentences against those numbers.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "samples.hpp"
#include "scoring/scoring.hpp"
#include "support/case_names.hpp"

namespace tembrix::scoring {
namespace {

using namespace testing;
using Reasons = std::vector<std::string>;

struct Fixture {
    std::vector<FootprintHistory> histories;
    std::uint64_t footprint = 0;
    BaselineHit baseline;  // no baseline when its p90 is 0
};

struct StatementCase {
    const char* what;
    std::function<Fixture()> fixture;
    Reasons expected;
    friend void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.what; }
};

// One sample a second, `count` of them, the footprint and CPU given per second.
FootprintHistory per_second(int count, const std::function<std::uint64_t(int)>& bytes_at,
                            const std::function<double(int)>& cpu_at) {
    FootprintHistory out;
    for (int i = 0; i < count; ++i) out.push_back(sample(kT0 + 1000LL * i, bytes_at(i), cpu_at(i)));
    return out;
}

Fixture seen_for_one_second() {
    // Two readings a second apart, 8 MiB more in the second: 480 MiB a minute, over one second.
    return {{history_of({sample(kT0, 100 * kMiB), sample(kT0 + 1000, 108 * kMiB)})}, 108 * kMiB, {}};
}

Fixture four_minutes_at_two_mib_a_minute() {
    // 2 MiB a minute for four minutes while busy: the 5- and 15-minute trends rest on 4 minutes.
    return {{per_second(241, [](int i) { return 100 * kMiB + static_cast<std::uint64_t>(i) * 2 * kMiB / 60; },
                        [](int) { return 30.0; })},
            108 * kMiB,
            {}};
}

Fixture growing_idle_until_now() {
    // Grew at 5% CPU for five minutes; only the last reading is busy. The sentence speaks of the
    // growth steps of the window, nearly all of them idle, not of the CPU now.
    return {{per_second(301, [](int i) { return 100 * kMiB + static_cast<std::uint64_t>(i) * 3 * kMiB / 120; },
                        [](int i) { return i == 300 ? 30.0 : 5.0; })},
            105 * kMiB,
            {}};
}

Fixture ten_seconds_of_growth_after_a_long_pause() {
    // Flat readings, then sampling stops for twenty minutes (a machine that slept), then ten
    // seconds of growth at 1 MiB a second: the trends rest on those ten seconds.
    FootprintHistory h = per_second(60, [](int) { return 100 * kMiB; }, [](int) { return 30.0; });
    const std::int64_t resume = kT0 + 60'000 + 20 * 60'000;
    for (int i = 0; i <= 10; ++i) h.push_back(sample(resume + 1000LL * i, 100 * kMiB + i * kMiB, 30.0));
    return {{h}, 110 * kMiB, {}};
}

Fixture falling_with_small_rises() {
    // Falls 0.2 MiB a minute over four minutes, with a 64 KiB rise on every other reading: half
    // the steps grow, none of it is growth.
    return {{per_second(241,
                        [](int i) {
                            return 200 * kMiB - static_cast<std::uint64_t>(i) * kMiB / 300 +
                                   (i % 2 == 1 ? 64 * 1024 : 0);
                        },
                        [](int) { return 1.0; })},
            199 * kMiB,
            {}};
}

Fixture flat_at_35_times_its_p90() {
    // Flat, and far above its healthy p90: the multiple is 34.9, past the anomaly's cap of 5.
    const std::uint64_t p90 = 10 * kMiB;
    const std::uint64_t now = 349 * kMiB;
    return {{per_second(60, [=](int) { return now; }, [](int) { return 1.0; })},
            now,
            BaselineHit{.anomaly_ratio = 34.9, .median_footprint_bytes = 9 * kMiB, .p90_footprint_bytes = p90,
                        .enough_history = true}};
}

Fixture flat_at_two_and_a_half_times_its_p90() {
    const std::uint64_t now = 250 * kMiB;
    return {{per_second(60, [=](int) { return now; }, [](int) { return 1.0; })},
            now,
            BaselineHit{.anomaly_ratio = 2.5, .median_footprint_bytes = 90 * kMiB,
                        .p90_footprint_bytes = 100 * kMiB, .enough_history = true}};
}

class Statements : public ::testing::TestWithParam<StatementCase> {};

TEST_P(Statements, AgreeWithTheNumbersBesideThem) {
    const StatementCase& c = GetParam();
    const Fixture f = c.fixture();
    const ScoreResult r = score_of(f.histories, {.footprint = f.footprint,
                                                 .baseline = f.baseline.p90_footprint_bytes != 0 ? &f.baseline : nullptr});
    EXPECT_EQ(r.reasons, c.expected);

    // The numbers shown beside them, from the same history.
    std::vector<const FootprintHistory*> ptrs;
    for (const FootprintHistory& h : f.histories) ptrs.push_back(&h);
    const std::vector<const FootprintSample*> merged = merge_histories(ptrs);
    const std::string five = trend_span_long(observed_span_ms(merged, kWindow5mMs));
    const std::string fifteen = trend_span_long(observed_span_ms(merged, kWindow15mMs));
    for (const std::string& reason : r.reasons) {
        if (reason.starts_with("Growing ") && reason.find(" MB/min over ") != std::string::npos) {
            EXPECT_TRUE(reason.ends_with(" over " + five)) << reason << " beside a 5-minute trend over " << five;
        }
        if (reason.starts_with("Sustained growth")) {
            EXPECT_TRUE(reason.ends_with(" over " + fifteen)) << reason << " beside a trend over " << fifteen;
        }
        if (reason.starts_with("Growing while")) {
            EXPECT_GE(window_slope(merged, kWindow15mMs), 0.1) << reason << " beside a trend that does not grow";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Statements,
    ::testing::Values(
        StatementCase{"process seen for one second", seen_for_one_second,
                      {"Growing 480.0 MB/min over 1 second", "Sustained growth 480.0 MB/min over 1 second",
                       "Growing while mostly idle (CPU < 20%)", "Growing while backgrounded"}},
        StatementCase{"four minutes of busy growth", four_minutes_at_two_mib_a_minute,
                      {"Growing 2.0 MB/min over 4 minutes", "Sustained growth 2.0 MB/min over 4 minutes",
                       "Memory growth is 100% monotonic (rarely releases)", "Growing while backgrounded"}},
        StatementCase{"idle growth with a busy last reading", growing_idle_until_now,
                      {"Growing 1.5 MB/min over 5 minutes", "Sustained growth 1.5 MB/min over 5 minutes",
                       "Memory growth is 100% monotonic (rarely releases)", "Growing while mostly idle (CPU < 20%)",
                       "Growing while backgrounded"}},
        StatementCase{"growth after a pause in sampling", ten_seconds_of_growth_after_a_long_pause,
                      {"Growing 60.0 MB/min over 10 seconds", "Sustained growth 60.0 MB/min over 10 seconds",
                       "Memory growth is 100% monotonic (rarely releases)", "Growing while backgrounded"}},
        StatementCase{"falling footprint with small rises", falling_with_small_rises,
                      {"Shows cache-like release pattern (50% of intervals)"}},
        StatementCase{"far above the healthy p90", flat_at_35_times_its_p90,
                      {"Using 34.9x more memory than historical p90",
                       "baseline_anomaly confidence=1.00: 34.9x p90 (+339.0 MB above p90)"}},
        StatementCase{"a multiple below the cap", flat_at_two_and_a_half_times_its_p90,
                      {"Using 2.5x more memory than historical p90",
                       "baseline_anomaly confidence=0.50: 2.5x p90 (+150.0 MB above p90)"}}),
    ::tembrix::testing::NameFromWhat{});

// The busy case shows no idle sentence beside a CPU of 30%; the idle one shows it only while
// most growth steps were idle.
TEST(IdleStatement, FollowsTheShareOfIdleGrowthSteps) {
    for (const int idle_steps : {0, 150, 151, 300}) {
        const FootprintHistory h =
            per_second(301, [](int i) { return 100 * kMiB + static_cast<std::uint64_t>(i) * kMiB / 60; },
                       [=](int i) { return i >= 1 && i <= idle_steps ? 5.0 : 30.0; });
        const ScoreResult r = score_of({h}, {.footprint = 105 * kMiB});
        const bool said = std::find(r.reasons.begin(), r.reasons.end(), "Growing while mostly idle (CPU < 20%)") !=
                          r.reasons.end();
        EXPECT_EQ(said, idle_steps * 2 > 300) << idle_steps << " of 300 growth steps idle";
        EXPECT_DOUBLE_EQ(r.features.idle_growth_fraction, idle_steps / 300.0);
    }
}

}  // namespace
}  // namespace tembrix::scoring
