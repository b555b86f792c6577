// The leak score: features from sample histories, the weighted sum and its rounding, the
// provisional verdict and confidence bands, the reasons, the configured thresholds and the
// JSON form for evidence files.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "samples.hpp"
#include "scoring/scoring.hpp"
#include "support/case_names.hpp"

namespace tembrix::scoring {
namespace {

using namespace testing;
using Reasons = std::vector<std::string>;

// Features whose weighted sum is exactly `sum` (the probe bonus is added as it is).
ScoreFeatures summing_to(double sum) {
    ScoreFeatures f;
    // The probe bonus enters the sum with no weight and no cap, so negative, fractional and
    // infinite sums can be built from this one field. The other features stay 0 and add nothing.
    f.probe_bonus = sum;
    return f;
}

// ---- features from histories ----------------------------------------------------------------

TEST(ScoreGroup, NoSamplesScoresZeroOutsideGraceAndFifteenInAProbe) {
    // The age defaults to 3600 s against a grace of 120 s, so nothing is subtracted: the zero here
    // is a sum of nothing, not a negative sum clamped to 0.
    const ScoreResult plain = score_of({});
    EXPECT_EQ(plain.score, 0U);
    EXPECT_EQ(plain.verdict, Verdict::Normal);
    EXPECT_EQ(plain.confidence, Confidence::Low);
    EXPECT_TRUE(plain.reasons.empty());
    EXPECT_TRUE(plain.tags.empty());

    // The probe bonus needs no samples. Its 15 points stay under the 30 of Watch, and under the 50
    // from which a probe session raises the confidence to High, so both remain at their lowest.
    const ScoreResult probe = score_of({}, {.probe = true});
    EXPECT_EQ(probe.score, 15U);
    EXPECT_EQ(probe.verdict, Verdict::Normal);
    EXPECT_EQ(probe.confidence, Confidence::Low);
    EXPECT_EQ(probe.features.probe_bonus, 15.0);
    EXPECT_EQ(probe.reasons, Reasons{"Developer probe session active, confidence elevated"});
}

TEST(ScoreGroup, SteadyGrowthOfOneMibEveryTenSecondsIsALeakSuspect) {
    // 15 minutes of +1 MiB every 10 s, idle and in the background.
    const FootprintHistory h = series(kT0, 10'000, 91, [](int i) { return (100 + i) * kMiB; });
    // One MiB per 10 s is 6 MiB/min in each window. That is above both slope caps (5 and 3
    // MiB/min), so the slopes give their full 20 and 15 points, and faster growth would score the
    // same.
    const ScoreResult r = score_of({h}, {.footprint = 190 * kMiB});
    EXPECT_NEAR(r.features.slope_5m, 6.0, 1e-9);
    EXPECT_NEAR(r.features.slope_15m, 6.0, 1e-9);
    EXPECT_NEAR(r.features.slope_1m, 6.0, 1e-9);
    EXPECT_EQ(r.features.monotonicity_15m, 1.0);
    EXPECT_EQ(r.features.release_ratio, 0.0);
    EXPECT_NEAR(r.features.curvature_15m, 0.0, 1e-6);
    EXPECT_EQ(r.features.idle_growth_fraction, 1.0);
    EXPECT_EQ(r.features.background_growth_fraction, 1.0);
    EXPECT_GE(r.score, 50U);
    EXPECT_EQ(r.score, 68U);  // 20 + 15 + 15 + 10 + 8
    EXPECT_EQ(r.verdict, Verdict::LeakSuspect);
    // Without a probe, High needs a sum of at least 70 along with an anomaly well above the
    // baseline. With 68 points and no baseline, the 50-point rule gives Medium.
    EXPECT_EQ(r.confidence, Confidence::Medium);
    EXPECT_EQ(r.reasons, (Reasons{"Growing 6.0 MB/min over 5 minutes", "Sustained growth 6.0 MB/min over 15 minutes",
                                  "Memory growth is 100% monotonic (rarely releases)",
                                  "Growing while mostly idle (CPU < 20%)", "Growing while backgrounded"}));
}

TEST(ScoreGroup, BusyFrontmostGrowthStillReachesFifty) {
    FootprintHistory h;
    for (int i = 0; i < 91; ++i) {
        // CPU of 55% is not below the idle limit of 20%, and the program is frontmost, so the 10
        // idle and 8 background points fall away. The slopes and monotonicity leave 20 + 15 + 15 =
        // 50, exactly the lowest score of a leak suspect.
        h.push_back(sample(kT0 + 10'000 * i, (100 + i) * kMiB, 55.0, true));
    }
    const ScoreResult r = score_of({h});
    EXPECT_EQ(r.features.idle_growth_fraction, 0.0);
    EXPECT_EQ(r.features.background_growth_fraction, 0.0);
    EXPECT_EQ(r.score, 50U);
    EXPECT_EQ(r.verdict, Verdict::LeakSuspect);
}

TEST(ScoreGroup, MonotonicityUsesThreePointAveragesOverNMinusThree) {
    // Averages 10, 20, 10, 20, 10: two rises out of N - 3 = 4 steps.
    const FootprintHistory h = series(kT0, 10'000, 7, [](int i) { return (i % 2 == 1 ? 30 : 0) * kMiB + kGiB; });
    const ScoreFeatures f = features_of({h});
    EXPECT_EQ(f.monotonicity_15m, 0.5);
    EXPECT_EQ(f.release_ratio, 0.5);  // 3 drops out of 6 steps

    // Three samples make a single average with no other to compare it to, and N - 3 is 0. The
    // feature must then be 0 instead of the result of a division by zero.
    const FootprintHistory three = series(kT0, 10'000, 3, [](int i) { return (100 + i) * kMiB; });
    EXPECT_EQ(features_of({three}).monotonicity_15m, 0.0);
}

TEST(ScoreGroup, StepSharesReadTheLaterSampleOfEachStep) {
    // Four growth steps; only the step into sample 1 is idle and in the background, while
    // sample 0 (before any step) is idle and backgrounded too.
    const FootprintHistory h = history_of({
        sample(kT0, 100 * kMiB, 5.0, false),
        sample(kT0 + 10'000, 101 * kMiB, 19.99, false),
        sample(kT0 + 20'000, 102 * kMiB, 20.0, true),
        sample(kT0 + 30'000, 103 * kMiB, 80.0, true),
        sample(kT0 + 40'000, 104 * kMiB, 80.0, true),
        sample(kT0 + 50'000, 104 * kMiB, 1.0, false),  // equal: neither growth nor drop
    });
    // One of four growth steps is idle, as 19.99 is below 20 and 20.0 is not. Reading the earlier
    // sample of each step would give 2 of 4, because samples 0 and 1 are both idle. Counting the
    // equal last step as growth would give 2 of 5.
    const ScoreFeatures f = features_of({h});
    EXPECT_EQ(f.idle_growth_fraction, 0.25);
    EXPECT_EQ(f.background_growth_fraction, 0.25);
    EXPECT_EQ(f.release_ratio, 0.0);
}

TEST(ScoreGroup, FifteenMinuteFeaturesIgnoreOlderSamples) {
    // A huge sample just outside the window would add a drop and break monotonicity.
    FootprintHistory h;
    // The newest sample is at kT0 + 900,000 ms, so 15 minutes back from it is kT0 and this sample
    // misses the window by 1 ms. If it were counted, the step from 5000 to 100 MiB would be a drop
    // and the release ratio would no longer be 0.
    h.push_back(sample(kT0 - 1, 5000 * kMiB));
    for (int i = 0; i <= 90; ++i) {
        h.push_back(sample(kT0 + 10'000 * i, (100 + i) * kMiB));
    }
    const ScoreFeatures f = features_of({h});
    EXPECT_EQ(f.release_ratio, 0.0);
    EXPECT_EQ(f.monotonicity_15m, 1.0);
}

TEST(ScoreGroup, SawToothReleasesHalfTheSteps) {
    const FootprintHistory h = series(kT0, 10'000, 91, [](int i) { return (i % 2 == 0 ? 600 : 640) * kMiB; });
    // The 91 samples make 90 steps, 45 of them drops, hence a ratio of 0.5. The discount grows
    // from the ratio of 0.3 at which the release sentence starts: (0.5 - 0.3) / (1 - 0.3) = 0.2 /
    // 0.7, about 0.29.
    const ScoreResult r = score_of({h});
    EXPECT_EQ(r.features.release_ratio, 0.5);
    EXPECT_NEAR(r.features.cache_sawtooth_discount, 0.2 / 0.7, 1e-12);
    EXPECT_NE(std::find(r.reasons.begin(), r.reasons.end(), "Shows cache-like release pattern (50% of intervals)"),
              r.reasons.end());
}

TEST(ScoreGroup, CurvatureIsTheQuadraticCoefficientInMibPerMinuteSquared) {
    // y = 100 + x^2 MiB at x = 0..9 minutes.
    const FootprintHistory up = series(kT0, 60'000, 10, [](int x) { return (100 + x * x) * kMiB; });
    // The expected value is the factor of x squared, 1.0, and not the second derivative, which
    // would be 2.0. It is far past the curvature at which the acceleration bonus reaches its full
    // 1.0.
    const ScoreResult accelerating = score_of({up});
    EXPECT_NEAR(accelerating.features.curvature_15m, 1.0, 1e-9);
    EXPECT_EQ(accelerating.features.acceleration_bonus, 1.0);
    EXPECT_EQ(accelerating.features.deceleration_discount, 0.0);
    // The growth also produces slope and monotonicity sentences, so the test looks for this one in
    // the list and does not compare the whole list.
    EXPECT_NE(std::find(accelerating.reasons.begin(), accelerating.reasons.end(),
                        "Growth is accelerating (1.00 MB/min\u00b2), getting worse"),
              accelerating.reasons.end());

    // y = 100 + 20x - x^2 MiB: a plateau coming.
    const FootprintHistory down = series(kT0, 60'000, 10, [](int x) { return (100 + 20 * x - x * x) * kMiB; });
    // This curve still rises at every step, by 19 MiB at first and by 3 MiB at the end (from 196
    // to 199). The discount therefore answers to the bend of the curve, and memory need not shrink
    // to earn it.
    const ScoreResult decelerating = score_of({down});
    EXPECT_NEAR(decelerating.features.curvature_15m, -1.0, 1e-9);
    EXPECT_EQ(decelerating.features.deceleration_discount, 1.0);
    EXPECT_EQ(decelerating.features.acceleration_bonus, 0.0);
    EXPECT_NE(std::find(decelerating.reasons.begin(), decelerating.reasons.end(),
                        "Growth is decelerating (-1.00 MB/min\u00b2), likely plateauing"),
              decelerating.reasons.end());

    // Five samples are too few for a parabola.
    const FootprintHistory five = series(kT0, 60'000, 5, [](int x) { return (100 + x * x) * kMiB; });
    EXPECT_EQ(features_of({five}).curvature_15m, 0.0);
}

TEST(ScoreGroup, StartupGracePenalty) {
    // The penalty is 1 - 30 / 120 = 0.75, weighted by 15 points. With nothing to offset it the sum
    // is -11.25, and the score, being unsigned, is clamped to 0.
    const ScoreResult young = score_of({}, {.grace_secs = 120, .age_secs = 30.0});
    EXPECT_EQ(young.features.startup_grace_penalty, 0.75);
    EXPECT_EQ(young.score, 0U);  // -11.25
    EXPECT_EQ(young.reasons, Reasons{"In startup grace period, scores may be suppressed"});

    // At an age equal to the grace the penalty has just run out. Beyond it the formula would turn
    // negative (1 - 500 / 120 is about -3.2) and add points, so it has to stop at 0. A grace of 0
    // must skip the division altogether, whatever the age.
    EXPECT_EQ(features_of({}, {.grace_secs = 120, .age_secs = 120.0}).startup_grace_penalty, 0.0);
    EXPECT_EQ(features_of({}, {.grace_secs = 120, .age_secs = 500.0}).startup_grace_penalty, 0.0);
    EXPECT_EQ(features_of({}, {.grace_secs = 0, .age_secs = 0.0}).startup_grace_penalty, 0.0);
    EXPECT_EQ(features_of({}, {.grace_secs = 0, .age_secs = -5.0}).startup_grace_penalty, 0.0);
}

TEST(ScoreGroup, BaselineAnomaly) {
    const BaselineHit enough{.anomaly_ratio = 7.0, .median_footprint_bytes = kGiB / 2, .p90_footprint_bytes = kGiB,
                             .enough_history = true};
    const ScoreResult far = score_of({}, {.footprint = 7 * kGiB, .baseline = &enough});
    // The anomaly is the footprint over the p90, less one: 7 - 1 = 6, capped at 5. Its weight is
    // 12 * min(5 / 3, 1), so all 12 points are already reached at an anomaly of 3. The confidence
    // in the detailed sentence is the same fraction, 1.00.
    EXPECT_EQ(far.features.baseline_anomaly, 5.0);
    EXPECT_EQ(far.score, 12U);
    // The feature stops at 5 for the score; both sentences state the real multiple.
    EXPECT_EQ(far.reasons, (Reasons{"Using 7.0x more memory than historical p90",
                                    "baseline_anomaly confidence=1.00: 7.0x p90 (+6.0 GB above p90)"}));

    // Above the p90 by less than a multiple: only the detailed line, the excess in MB.
    const BaselineHit small_p90{.p90_footprint_bytes = 100 * kMiB, .enough_history = true};
    // 150 / 100 - 1 gives 0.5, and 0.5 / 3 is the confidence of 0.17. The baseline leaves its
    // anomaly_ratio unset, so the feature must come from the footprint and the p90.
    const ScoreResult near = score_of({}, {.footprint = 150 * kMiB, .baseline = &small_p90});
    EXPECT_EQ(near.features.baseline_anomaly, 0.5);
    EXPECT_EQ(near.reasons, Reasons{"baseline_anomaly confidence=0.17: 1.5x p90 (+50.0 MB above p90)"});

    // The unit switches to GB at exactly 1 GiB of excess.
    const BaselineHit one_gib{.p90_footprint_bytes = kGiB, .enough_history = true};
    // The excess is one byte short of 1 GiB. The unit is chosen from the exact excess and not from
    // the printed figure, which is why rounding can show 1024.0 MB here.
    EXPECT_EQ(score_of({}, {.footprint = 2 * kGiB - 1, .baseline = &one_gib}).reasons.back(),
              "baseline_anomaly confidence=0.33: 2.0x p90 (+1024.0 MB above p90)");
    EXPECT_EQ(score_of({}, {.footprint = 2 * kGiB, .baseline = &one_gib}).reasons.back(),
              "baseline_anomaly confidence=0.33: 2.0x p90 (+1.0 GB above p90)");

    // Below the p90 the anomaly is 0 and nothing is said.
    const ScoreResult below = score_of({}, {.footprint = 50 * kMiB, .baseline = &small_p90});
    // The formula gives 50 / 100 - 1 = -0.5. It is held at 0, so a program smaller than usual
    // earns no points back against its growth.
    EXPECT_EQ(below.features.baseline_anomaly, 0.0);
    EXPECT_TRUE(below.reasons.empty());

    // Without enough history, or with a p90 of 0, a baseline never counts.
    const BaselineHit young{.p90_footprint_bytes = kMiB, .enough_history = false};
    // A footprint of 50 GiB over a p90 of 1 MiB would be a huge anomaly, so only the
    // enough_history flag keeps this baseline out. The second one claims enough history, but its
    // p90 of 0 cannot be divided by.
    const BaselineHit zero_p90{.enough_history = true};
    for (const BaselineHit* b : {&young, &zero_p90}) {
        const ScoreResult r = score_of({}, {.footprint = 50 * kGiB, .baseline = b});
        EXPECT_EQ(r.features.baseline_anomaly, 0.0);
        EXPECT_TRUE(r.reasons.empty());
    }
}

// ---- weighing -----------------------------------------------------------------------------------

TEST(WeighFeatures, DocumentedMixScoresFortyOneWithMediumConfidence) {
    ScoreFeatures f;
    f.slope_5m = 2.5;
    f.slope_15m = 1.5;
    f.monotonicity_15m = 0.8;
    f.idle_growth_fraction = 0.5;
    f.background_growth_fraction = 1.0;
    f.release_ratio = 0.1;
    // The terms are 2.5 / 5 * 20 = 10, 1.5 / 3 * 15 = 7.5, 0.8 * 15 = 12, 0.5 * 10 = 5 and 1.0 * 8
    // = 8, less 0.1 * 20 = 2 for the releases: 40.5 in all.
    const ScoreResult r = weigh_features(f, 0, nullptr, false);
    EXPECT_EQ(r.score, 41U);  // 40.5, half away from zero
    EXPECT_EQ(r.verdict, Verdict::Watch);
    // The score is below 50, so Medium comes from the growth rule: a 5-minute slope above 2 with
    // monotonicity above 0.5. The idle sentence is missing from the reasons because a share of
    // exactly 0.5 is not above its limit.
    EXPECT_EQ(r.confidence, Confidence::Medium);
    EXPECT_EQ(r.reasons, (Reasons{"Growing 2.5 MB/min over 5 minutes", "Sustained growth 1.5 MB/min over 15 minutes",
                                  "Memory growth is 80% monotonic (rarely releases)", "Growing while backgrounded"}));
}

TEST(WeighFeatures, EveryWeightAtItsMaximumIsClampedToOneHundred) {
    ScoreFeatures f;
    f.slope_5m = 50.0;
    f.slope_15m = 30.0;
    f.monotonicity_15m = 1.0;
    f.idle_growth_fraction = 1.0;
    f.background_growth_fraction = 1.0;
    f.baseline_anomaly = 5.0;
    f.acceleration_bonus = 1.0;
    f.probe_bonus = 15.0;
    // Both slopes are ten times their caps and still give 20 and 15. With 15 for monotonicity, 10
    // idle, 8 background, 12 anomaly, 10 acceleration and 15 for the probe, the sum is 105 before
    // the clamp.
    const ScoreResult r = weigh_features(f, 0, nullptr, true);
    EXPECT_EQ(r.score, 100U);  // 105
    EXPECT_EQ(r.verdict, Verdict::CriticalRunaway);
    EXPECT_EQ(r.confidence, Confidence::High);
}

struct RoundingCase {
    const char* what;
    ScoreFeatures features;
    std::uint32_t score;
    Verdict verdict;
    // GoogleTest prints a parameter through this function when a case fails; without it, a struct
    // with no stream operator is shown as raw bytes.
    friend void PrintTo(const RoundingCase& c, std::ostream* os) { *os << c.what; }
};

class Rounding : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(Rounding, HalvesGoAwayFromZeroAndTheScoreIsClamped) {
    const RoundingCase& c = GetParam();
    // With no footprint, no baseline and no probe, the result depends on the features alone.
    const ScoreResult r = weigh_features(c.features, 0, nullptr, false);
    EXPECT_EQ(r.score, c.score) << c.what;
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
}

ScoreFeatures forty_nine_and_a_half() {
    ScoreFeatures f;
    f.slope_5m = 5.0;                       // 20
    f.slope_15m = 3.0;                      // 15
    f.idle_growth_fraction = 1.0;           // 10
    // 0.5625 is 9/16, which a double holds exactly, and 8 times it is exactly 4.5. The sum is
    // therefore a true 49.5 with no rounding error to push it to either side. The verdict follows
    // the rounded 50.
    f.background_growth_fraction = 0.5625;  // 4.5
    return f;
}

ScoreFeatures nan_slope() {
    ScoreFeatures f = summing_to(90.0);
    // One NaN term makes the whole sum NaN, so the 90 points of the probe bonus are lost with it.
    // The case must be caught before the conversion to an unsigned score, since converting a NaN
    // to an integer is undefined.
    f.slope_5m = std::numeric_limits<double>::quiet_NaN();
    return f;
}

ScoreFeatures infinite_sum() {
    ScoreFeatures f;
    // Infinity cannot be converted to an integer either, so the sum has to be clamped first.
    // Unlike NaN it has a direction: this one ends at 100, and its negative counterpart at 0.
    f.probe_bonus = std::numeric_limits<double>::infinity();
    return f;
}

ScoreFeatures negative_infinite_sum() {
    ScoreFeatures f;
    f.probe_bonus = -std::numeric_limits<double>::infinity();
    return f;
}

// The pair 29.5 and 29.49 shows that the verdict is read from the rounded score, as only the first
// becomes Watch. Away from zero means downwards for a negative sum, so -2.5 becomes -3 before the
// clamp lifts it to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rounding,
    ::testing::Values(RoundingCase{"49.5 rounds up to 50", forty_nine_and_a_half(), 50, Verdict::LeakSuspect},
                      RoundingCase{"29.5 rounds up to 30", summing_to(29.5), 30, Verdict::Watch},
                      RoundingCase{"29.49 stays 29", summing_to(29.49), 29, Verdict::Normal},
                      RoundingCase{"-2.5 rounds to -3 and clamps to 0", summing_to(-2.5), 0, Verdict::Normal},
                      RoundingCase{"a NaN sum counts as 0", nan_slope(), 0, Verdict::Normal},
                      RoundingCase{"an infinite sum saturates", infinite_sum(), 100, Verdict::CriticalRunaway},
                      RoundingCase{"a negative infinite sum saturates", negative_infinite_sum(), 0,
                                   Verdict::Normal}),
    ::tembrix::testing::NameFromWhat{});

struct BandCase {
    double sum;
    Verdict verdict;
};

class ProvisionalVerdict : public ::testing::TestWithParam<BandCase> {};

TEST_P(ProvisionalVerdict, FollowsTheFixedBandsOfTheRoundedSum) {
    const BandCase& c = GetParam();
    // weigh_features receives no configuration, so these bands are fixed. apply_verdict_thresholds
    // later replaces the verdict with one based on the configured limits.
    EXPECT_EQ(weigh_features(summing_to(c.sum), 0, nullptr, false).verdict, c.verdict) << c.sum;
}

// The values sit on both sides of each limit: 29 and 30, 49 and 50, 69 and 70, 84 and 85. The sums
// of -40 and 140 lie outside the score's range and must fall into the outermost bands.
INSTANTIATE_TEST_SUITE_P(Bands, ProvisionalVerdict,
                         ::testing::Values(BandCase{-40, Verdict::Normal}, BandCase{29, Verdict::Normal},
                                           BandCase{30, Verdict::Watch}, BandCase{49, Verdict::Watch},
                                           BandCase{50, Verdict::LeakSuspect}, BandCase{69, Verdict::LeakSuspect},
                                           BandCase{70, Verdict::ProbableLeak}, BandCase{84, Verdict::ProbableLeak},
                                           BandCase{85, Verdict::CriticalRunaway},
                                           BandCase{140, Verdict::CriticalRunaway}),
    [](const auto& info) { return "sum_" + ::tembrix::testing::case_name(fmt::format("{}", info.param.sum)); });

struct ConfidenceCase {
    const char* what;
    ScoreFeatures features;
    // The probe flag is passed to weigh_features separately from the bonus in the features.
    // summing_to can therefore fill the bonus without declaring a probe session.
    bool probe;
    Confidence expected;
    friend void PrintTo(const ConfidenceCase& c, std::ostream* os) { *os << c.what; }
};

class ConfidenceRules : public ::testing::TestWithParam<ConfidenceCase> {};

// High needs a probe session at 50 or more, or a sum of 70 with monotonicity above 0.7 and an
// anomaly above 1.5. Medium needs 50, or a 5-minute slope above 2 with monotonicity above 0.5, or
// a slope above 1 with curvature above 0.05. The remaining cases are Low.
TEST_P(ConfidenceRules, FirstMatchingRuleWins) {
    const ConfidenceCase& c = GetParam();
    EXPECT_EQ(weigh_features(c.features, 0, nullptr, c.probe).confidence, c.expected) << c.what;
}

// Monotonicity and anomaly add 15 * m + 12 * min(a / 3, 1); the probe bonus tops the sum up
// to `total`.
ScoreFeatures with_mono_anomaly(double total, double mono, double anomaly) {
    ScoreFeatures f;
    f.monotonicity_15m = mono;
    f.baseline_anomaly = anomaly;
    // For a total of 70 with monotonicity 0.75 and anomaly 1.8, the two terms give 11.25 + 7.2 =
    // 18.45 and the bonus supplies the other 51.55. The formula repeats the weights of
    // weigh_features, so a change to them there must be made here too, or the cases at 69 and 70
    // drift off their boundary.
    f.probe_bonus = total - (15.0 * mono + 12.0 * std::min(anomaly / 3.0, 1.0));
    return f;
}

ScoreFeatures with_slope(double slope_5m, double mono, double curvature) {
    // These sums stay far below 50: a slope of 2.1 with monotonicity 0.51 gives 8.4 + 7.65, about
    // 16. Medium can then come only from the growth rules. Setting the curvature adds no points,
    // because the score takes the separate acceleration bonus, which remains 0.
    ScoreFeatures f;
    f.slope_5m = slope_5m;
    f.monotonicity_15m = mono;
    f.curvature_15m = curvature;
    return f;
}

// Each near miss keeps the other conditions of its rule met and puts one value exactly on its
// limit, so a failure points to a single comparison. The near misses at 70 drop to Medium and not
// Low, since their sum still satisfies the 50-point rule.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConfidenceRules,
    ::testing::Values(
        ConfidenceCase{"probe at 50", summing_to(50), true, Confidence::High},
        ConfidenceCase{"probe at 49", summing_to(49), true, Confidence::Low},
        ConfidenceCase{"70 with monotonic growth far above baseline", with_mono_anomaly(70, 0.75, 1.8), false,
                       Confidence::High},
        ConfidenceCase{"69 is not enough for high", with_mono_anomaly(69, 0.75, 1.8), false, Confidence::Medium},
        ConfidenceCase{"monotonicity of exactly 0.7 is not above it", with_mono_anomaly(70, 0.7, 1.8), false,
                       Confidence::Medium},
        ConfidenceCase{"anomaly of exactly 1.5 is not above it", with_mono_anomaly(70, 0.75, 1.5), false,
                       Confidence::Medium},
        ConfidenceCase{"50 alone is medium", summing_to(50), false, Confidence::Medium},
        ConfidenceCase{"49 alone is low", summing_to(49), false, Confidence::Low},
        ConfidenceCase{"fast monotonic growth below 50", with_slope(2.1, 0.51, 0.0), false, Confidence::Medium},
        ConfidenceCase{"slope of exactly 2 is not above it", with_slope(2.0, 0.9, 0.0), false, Confidence::Low},
        ConfidenceCase{"monotonicity of exactly 0.5 is not above it", with_slope(2.5, 0.5, 0.0), false,
                       Confidence::Low},
        ConfidenceCase{"accelerating growth", with_slope(1.1, 0.0, 0.06), false, Confidence::Medium},
        ConfidenceCase{"curvature of exactly 0.05 is not above it", with_slope(1.1, 0.0, 0.05), false,
                       Confidence::Low},
        ConfidenceCase{"slope of exactly 1 is not above it", with_slope(1.0, 0.0, 0.06), false, Confidence::Low}),
    ::tembrix::testing::NameFromWhat{});

// ---- reasons ----------------------------------------------------------------------------------

struct ReasonCase {
    const char* what;
    // Plain function pointers are enough because the lambdas in the table capture nothing. Both
    // setters are given a fresh, all-zero ScoreFeatures, so a row must set every feature its
    // sentence depends on.
    void (*at_boundary)(ScoreFeatures&);
    void (*above)(ScoreFeatures&);
    std::string text;
    friend void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }
};

class ReasonConditions : public ::testing::TestWithParam<ReasonCase> {};

// The whole list is compared, not searched. A row must therefore keep its other features below the
// limits of their own sentences, or a second sentence would fail it.
TEST_P(ReasonConditions, HoldOnlyStrictlyPastTheirBoundary) {
    const ReasonCase& c = GetParam();
    ScoreFeatures at;
    c.at_boundary(at);
    EXPECT_EQ(weigh_features(at, 0, nullptr, false).reasons, Reasons{}) << c.what << " at the boundary";
    ScoreFeatures past;
    c.above(past);
    EXPECT_EQ(weigh_features(past, 0, nullptr, false).reasons, Reasons{c.text}) << c.what << " past the boundary";
}

// The values 1.25 and 0.125 are exact in binary, so printing them with fewer digits meets a true
// tie, which goes to the even digit: 1.2 and 0.12. The baseline row adds one to its anomaly, and
// 2.25 prints as 2.2. Percentages are cut, not rounded, so 0.999 reads 99%.
INSTANTIATE_TEST_SUITE_P(
    Table, ReasonConditions,
    ::testing::Values(
        ReasonCase{"5-minute slope", [](ScoreFeatures& f) { f.slope_5m = 1.0; },
                   [](ScoreFeatures& f) { f.slope_5m = 1.25; }, "Growing 1.2 MB/min over 5 minutes"},
        ReasonCase{"15-minute slope", [](ScoreFeatures& f) { f.slope_15m = 0.5; },
                   [](ScoreFeatures& f) { f.slope_15m = 900.04; },
                   "Sustained growth 900.0 MB/min over 15 minutes"},
        ReasonCase{"monotonicity, percentage truncated", [](ScoreFeatures& f) { f.monotonicity_15m = 0.6; },
                   [](ScoreFeatures& f) { f.monotonicity_15m = 0.999; },
                   "Memory growth is 99% monotonic (rarely releases)"},
        ReasonCase{"idle growth",
                   [](ScoreFeatures& f) {
                       // A trend of 0.2 MiB/min is enough to count as growing, yet below the 0.5
                       // that would add the sustained growth sentence. Only the share of idle
                       // steps, 0.5 against 0.51, then decides.
                       f.slope_15m = 0.2;
                       f.idle_growth_fraction = 0.5;
                   },
                   [](ScoreFeatures& f) {
                       f.slope_15m = 0.2;
                       f.idle_growth_fraction = 0.51;
                   },
                   "Growing while mostly idle (CPU < 20%)"},
        ReasonCase{"background growth",
                   [](ScoreFeatures& f) {
                       f.slope_15m = 0.2;
                       f.background_growth_fraction = 0.5;
                   },
                   [](ScoreFeatures& f) {
                       f.slope_15m = 0.2;
                       f.background_growth_fraction = 0.51;
                   },
                   "Growing while backgrounded"},
        // Growth steps alone do not make a group grow: its trend must read as growing, not flat.
        ReasonCase{"idle growth steps on a flat trend",
                   [](ScoreFeatures& f) {
                       // Here the share is at its maximum and the trend decides. Unlike the other
                       // limits in the table this one is inclusive: 0.0999 is still flat, while
                       // exactly 0.1 counts as growing.
                       f.slope_15m = 0.0999;
                       f.idle_growth_fraction = 1.0;
                   },
                   [](ScoreFeatures& f) {
                       f.slope_15m = 0.1;
                       f.idle_growth_fraction = 1.0;
                   },
                   "Growing while mostly idle (CPU < 20%)"},
        ReasonCase{"background growth steps on a falling trend",
                   [](ScoreFeatures& f) {
                       // A falling trend must not pass on its size alone: -0.2 is further from
                       // zero than the 0.1 that is enough in the other direction.
                       f.slope_15m = -0.2;
                       f.background_growth_fraction = 1.0;
                   },
                   [](ScoreFeatures& f) {
                       f.slope_15m = 0.1;
                       f.background_growth_fraction = 1.0;
                   },
                   "Growing while backgrounded"},
        ReasonCase{"baseline multiple", [](ScoreFeatures& f) { f.baseline_anomaly = 1.0; },
                   [](ScoreFeatures& f) { f.baseline_anomaly = 1.25; },
                   "Using 2.2x more memory than historical p90"},
        ReasonCase{"release pattern, percentage truncated", [](ScoreFeatures& f) { f.release_ratio = 0.3; },
                   [](ScoreFeatures& f) { f.release_ratio = 0.459; },
                   "Shows cache-like release pattern (45% of intervals)"},
        ReasonCase{"startup grace", [](ScoreFeatures& f) { f.startup_grace_penalty = 0.0; },
                   [](ScoreFeatures& f) { f.startup_grace_penalty = 0.01; },
                   "In startup grace period, scores may be suppressed"},
        ReasonCase{"deceleration", [](ScoreFeatures& f) { f.curvature_15m = -0.01; },
                   [](ScoreFeatures& f) { f.curvature_15m = -0.02; },
                   "Growth is decelerating (-0.02 MB/min\u00b2), likely plateauing"},
        ReasonCase{"acceleration", [](ScoreFeatures& f) { f.curvature_15m = 0.01; },
                   [](ScoreFeatures& f) { f.curvature_15m = 0.125; },
                   "Growth is accelerating (0.12 MB/min\u00b2), getting worse"}),
    ::tembrix::testing::NameFromWhat{});

TEST(Reasons, DetailedBaselineLineNeedsAUsableBaselineAndSomeAnomaly) {
    ScoreFeatures f;
    f.baseline_anomaly = 0.5;
    const BaselineHit usable{.p90_footprint_bytes = 100 * kMiB, .enough_history = true};
    const BaselineHit thin{.p90_footprint_bytes = 100 * kMiB, .enough_history = false};
    const BaselineHit zero{.enough_history = true};
    // An anomaly of 0.5 is not above 1, so the shorter "Using ..." sentence is absent and the
    // detailed line can be checked alone.
    EXPECT_EQ(weigh_features(f, 150 * kMiB, &usable, false).reasons,
              Reasons{"baseline_anomaly confidence=0.17: 1.5x p90 (+50.0 MB above p90)"});
    // The feature still says 0.5 in these three calls, so the line depends on the baseline itself:
    // it must be present, have enough history and have a p90 above 0 to divide by.
    EXPECT_TRUE(weigh_features(f, 150 * kMiB, nullptr, false).reasons.empty());
    EXPECT_TRUE(weigh_features(f, 150 * kMiB, &thin, false).reasons.empty());
    EXPECT_TRUE(weigh_features(f, 150 * kMiB, &zero, false).reasons.empty());
    // The footprint is still 50 MiB above the p90, but the line is tied to the feature and is not
    // worked out afresh from the two sizes.
    f.baseline_anomaly = 0.0;
    EXPECT_TRUE(weigh_features(f, 150 * kMiB, &usable, false).reasons.empty());
}

TEST(Reasons, ComeInTableOrder) {
    // Every feature set here is past its limit, so all the sentences that can occur together
    // appear. Deceleration is the one left out, because it needs a negative curvature and
    // acceleration a positive one.
    ScoreFeatures f;
    f.slope_5m = 3.0;
    f.slope_15m = 2.0;
    f.monotonicity_15m = 0.9;
    f.idle_growth_fraction = 0.9;
    f.background_growth_fraction = 0.9;
    f.baseline_anomaly = 2.0;
    f.release_ratio = 0.4;
    f.startup_grace_penalty = 0.5;
    f.curvature_15m = 0.2;
    const BaselineHit usable{.p90_footprint_bytes = kGiB, .enough_history = true};
    // The footprint and the p90 are chosen to agree with the anomaly set by hand: 3 / 1 - 1 = 2,
    // with 2 GB of excess and a confidence of 2 / 3. The probe sentence comes from the flag, as
    // the probe bonus is left at 0.
    const ScoreResult r = weigh_features(f, 3 * kGiB, &usable, true);
    EXPECT_EQ(r.reasons, (Reasons{
                             "Growing 3.0 MB/min over 5 minutes",
                             "Sustained growth 2.0 MB/min over 15 minutes",
                             "Memory growth is 90% monotonic (rarely releases)",
                             "Growing while mostly idle (CPU < 20%)",
                             "Growing while backgrounded",
                             "Using 3.0x more memory than historical p90",
                             "baseline_anomaly confidence=0.67: 3.0x p90 (+2.0 GB above p90)",
                             "Shows cache-like release pattern (40% of intervals)",
                             "In startup grace period, scores may be suppressed",
                             "Growth is accelerating (0.20 MB/min\u00b2), getting worse",
                             "Developer probe session active, confidence elevated",
                         }));
}

// ---- configured thresholds ---------------------------------------------------------------------

struct ThresholdCase {
    // The rows fill these fields by position and the first four share one type, so a swapped pair
    // would still compile: score first, then the limits from lowest to highest.
    std::uint32_t score;
    std::uint32_t suspect;
    std::uint32_t probable;
    std::uint32_t critical;
    Verdict expected;
};

class Thresholds : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Thresholds, ReplaceOnlyTheVerdict) {
    const ThresholdCase& c = GetParam();
    ScoreResult r;
    r.score = c.score;
    // The result starts with a verdict that differs from the expected one in every row except the
    // two that expect CriticalRunaway. The confidence, reason and tag are markers that must come
    // through unchanged.
    r.verdict = Verdict::CriticalRunaway;
    r.confidence = Confidence::High;
    r.reasons = {"kept"};
    r.tags = {Tag::HiddenHog};
    apply_verdict_thresholds(r, c.suspect, c.probable, c.critical);
    EXPECT_EQ(r.verdict, c.expected) << "score " << c.score;
    EXPECT_EQ(r.score, c.score);
    EXPECT_EQ(r.confidence, Confidence::High);
    EXPECT_EQ(r.reasons, Reasons{"kept"});
    EXPECT_EQ(r.tags, std::vector<Tag>{Tag::HiddenHog});
}

// Limits are inclusive and tested from critical downwards, so a critical limit of 0 claims even a
// score of 0. The step from Normal to Watch stays at 30 whatever is configured, but a suspect
// limit below it wins: 20 against 10 is a suspect. With limits no score can reach, 100 is still
// Watch.
INSTANTIATE_TEST_SUITE_P(
    Cases, Thresholds,
    ::testing::Values(ThresholdCase{29, 50, 70, 85, Verdict::Normal}, ThresholdCase{30, 50, 70, 85, Verdict::Watch},
                      ThresholdCase{49, 50, 70, 85, Verdict::Watch},
                      ThresholdCase{50, 50, 70, 85, Verdict::LeakSuspect},
                      ThresholdCase{69, 50, 70, 85, Verdict::LeakSuspect},
                      ThresholdCase{70, 50, 70, 85, Verdict::ProbableLeak},
                      ThresholdCase{84, 50, 70, 85, Verdict::ProbableLeak},
                      ThresholdCase{85, 50, 70, 85, Verdict::CriticalRunaway},
                      ThresholdCase{55, 60, 75, 90, Verdict::Watch}, ThresholdCase{29, 60, 75, 90, Verdict::Normal},
                      ThresholdCase{89, 60, 75, 90, Verdict::ProbableLeak},
                      ThresholdCase{20, 10, 70, 85, Verdict::LeakSuspect},
                      ThresholdCase{0, 50, 70, 0, Verdict::CriticalRunaway},
                      ThresholdCase{100, 4294967295U, 4294967295U, 4294967295U, Verdict::Watch}),
    [](const auto& info) {
        const auto& c = info.param;
        // GoogleTest requires unique test names made of letters, digits and underscores. Several
        // rows share a score, so the three limits are part of the name.
        return fmt::format("score_{}_of_{}_{}_{}", c.score, c.suspect, c.probable, c.critical);
    });

TEST(ThresholdsFromConfig, UseTheConfiguredValues) {
    TembrixConfig config;
    config.suspect_threshold = 60;
    config.probable_threshold = 75;
    config.critical_threshold = 90;
    ScoreResult r;
    // A score of 55 would be a suspect at the default limit of 50, so Watch shows that the
    // configured 60 was used.
    r.score = 55;
    r.verdict = Verdict::LeakSuspect;
    apply_verdict_thresholds(r, config);
    EXPECT_EQ(r.verdict, Verdict::Watch);
    r.score = 75;
    apply_verdict_thresholds(r, config);
    EXPECT_EQ(r.verdict, Verdict::ProbableLeak);
    // The verdict is ProbableLeak from the step before and now goes down to LeakSuspect. It is
    // derived afresh from the score on each call, and an earlier, higher verdict does not persist.
    r.score = 50;
    apply_verdict_thresholds(r, TembrixConfig{});
    EXPECT_EQ(r.verdict, Verdict::LeakSuspect);
}

// ---- JSON form ------------------------------------------------------------------------------

TEST(ScoreJson, SortedKeysNamesAndNullForNonFiniteFeatures) {
    ScoreResult r;
    r.score = 73;
    r.verdict = Verdict::ProbableLeak;
    r.confidence = Confidence::Medium;
    r.reasons = {"first", "second"};
    r.tags = {Tag::ProbableLeak, Tag::RespawnStorm};
    r.features.slope_5m = 2.5;
    // JSON has no form for NaN or infinity. The two values cover both kinds, and the finite
    // slope_5m beside them must still be written as a number.
    r.features.slope_1m = std::numeric_limits<double>::quiet_NaN();
    r.features.curvature_15m = -std::numeric_limits<double>::infinity();
    const nlohmann::json j = score_result_to_json(r);

    // nlohmann::json keeps object keys in a sorted map, so the iteration order is alphabetical and
    // does not depend on the order of insertion. Comparing the full list also catches an added or
    // missing key.
    std::vector<std::string> top;
    for (const auto& item : j.items()) {
        top.push_back(item.key());
    }
    EXPECT_EQ(top, (std::vector<std::string>{"confidence", "features", "reasons", "score", "tags", "verdict"}));
    EXPECT_EQ(j["confidence"], "Medium");
    EXPECT_EQ(j["verdict"], "ProbableLeak");
    EXPECT_EQ(j["score"], 73);
    // The library compares numbers by value, so 73.0 would pass the check above too. This one
    // requires that the score is stored as an integer.
    EXPECT_TRUE(j["score"].is_number_integer());
    EXPECT_EQ(j["reasons"], nlohmann::json::array({"first", "second"}));
    EXPECT_EQ(j["tags"], nlohmann::json::array({"ProbableLeak", "RespawnStorm"}));

    const nlohmann::json& f = j["features"];
    EXPECT_EQ(f.size(), 15U);
    // The library would keep a NaN as a floating-point value and turn it into null only when
    // writing text. A null in the object itself means that score_result_to_json made the
    // replacement.
    EXPECT_TRUE(f["slope_1m"].is_null());
    EXPECT_TRUE(f["curvature_15m"].is_null());
    EXPECT_EQ(f["slope_5m"], 2.5);
    // A feature that was never set is still written, with its value of 0.0, so readers find the
    // same 15 keys in every result.
    EXPECT_EQ(f["mapped_gpu_discount"], 0.0);
    std::vector<std::string> keys;
    for (const auto& item : f.items()) {
        keys.push_back(item.key());
    }
    // A new or renamed feature has to be entered here in its alphabetical place, and an added one
    // also changes the count above.
    EXPECT_EQ(keys, (std::vector<std::string>{"acceleration_bonus", "background_growth_fraction", "baseline_anomaly",
                                              "cache_sawtooth_discount", "curvature_15m", "deceleration_discount",
                                              "idle_growth_fraction", "mapped_gpu_discount", "monotonicity_15m",
                                              "probe_bonus", "release_ratio", "slope_15m", "slope_1m", "slope_5m",
                                              "startup_grace_penalty"}));

    // A default-constructed json value is null, so a list filled by appending would stay null when
    // there is nothing to append. Empty tags and reasons must come out as empty arrays.
    EXPECT_EQ(score_result_to_json(ScoreResult{})["tags"], nlohmann::json::array());
    EXPECT_EQ(score_result_to_json(ScoreResult{})["reasons"], nlohmann::json::array());
}

}  // namespace
}  // namespace tembrix::scoring
