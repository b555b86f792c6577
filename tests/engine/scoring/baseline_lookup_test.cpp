// Uptime buckets and the lookup of a group's healthy baseline in the monitor's index.
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "samples.hpp"
#include "scoring/scoring.hpp"
#include "store/baselines.hpp"
#include "support/case_names.hpp"

namespace tembrix::scoring {
namespace {

using namespace testing;

// Pins down how an age in seconds becomes a bucket, and how that bucket and a group key together
// select a stored baseline. The parameterised cases exercise the rounding alone. The lookup tests
// build an index of one record and pass in ages rather than buckets, so they depend on the same
// rounding. A hit sets the current footprint against the stored p90 and says whether enough
// healthy runs stand behind it, and the last test carries such a hit on into the score.
struct BucketCase {
    double age_secs;
    std::uint64_t bucket;
};

class UptimeBucket : public ::testing::TestWithParam<BucketCase> {};

TEST_P(UptimeBucket, NarrowBelowHalfAnHourWideAfter) {
    const BucketCase& c = GetParam();
    EXPECT_EQ(uptime_bucket(c.age_secs), c.bucket) << "age " << c.age_secs;
}

// The test name is built from the age, and GoogleTest needs names to be unique within a suite, so
// a new case must bring an age that is not listed yet.
INSTANTIATE_TEST_SUITE_P(
    Ages, UptimeBucket,
    ::testing::Values(BucketCase{0.0, 0}, BucketCase{29.9, 0}, BucketCase{30.0, 30}, BucketCase{59.99, 30},
                      BucketCase{1799.0, 1770}, BucketCase{1799.9, 1770}, BucketCase{1800.0, 1800},
                      BucketCase{2099.0, 1800}, BucketCase{2100.0, 2100}, BucketCase{2399.0, 2100},
                      BucketCase{2400.0, 2400}, BucketCase{-5.0, 0},
                      BucketCase{std::numeric_limits<double>::quiet_NaN(), 0},
                      BucketCase{-std::numeric_limits<double>::infinity(), 0},
                      // Saturated at the largest whole second, then rounded down to its bucket.
                      BucketCase{std::numeric_limits<double>::infinity(), 18446744073709551615ULL - 15ULL},
                      BucketCase{1e30, 18446744073709551615ULL - 15ULL}),
    [](const auto& info) { return "age_" + ::tembrix::testing::case_name(fmt::format("{}", info.param.age_secs)); });

// Median and p90 are passed on as given, without a check of their order, so that a test can set up
// a median above its p90.
BaselineIndex index_with(std::uint64_t bucket, std::uint32_t runs, std::uint64_t median, std::uint64_t p90) {
    BaselineIndex index;
    index.records = index_baselines({BaselineRecord{.app_group_key = "com.example.App",
                                                    .uptime_bucket_secs = bucket,
                                                    .median_footprint_bytes = median,
                                                    .p90_footprint_bytes = p90,
                                                    .healthy_run_count = runs}});
    return index;
}

// The ratio is compared exactly, which works because the expected ratios are values a double holds
// without rounding.
void expect_hit(const BaselineHit& hit, const BaselineHit& expected) {
    EXPECT_EQ(hit.anomaly_ratio, expected.anomaly_ratio);
    EXPECT_EQ(hit.median_footprint_bytes, expected.median_footprint_bytes);
    EXPECT_EQ(hit.p90_footprint_bytes, expected.p90_footprint_bytes);
    EXPECT_EQ(hit.enough_history, expected.enough_history);
}

TEST(LookupBaseline, FindsTheRecordOfTheAgeBucket) {
    const BaselineIndex index = index_with(2100, 5, 400 * kMiB, 500 * kMiB);
    // The ratio is taken against the p90: 1000 / 500 = 2.0, where the median would give 2.5. Age
    // 2399 rounds down to bucket 2100.
    expect_hit(lookup_baseline(index, "com.example.App", 1000 * kMiB, 2399.0),
               {.anomaly_ratio = 2.0, .median_footprint_bytes = 400 * kMiB, .p90_footprint_bytes = 500 * kMiB,
                .enough_history = true});
    // Another bucket or another key finds nothing: all zero and false.
    expect_hit(lookup_baseline(index, "com.example.App", 1000 * kMiB, 2400.0), {});
    expect_hit(lookup_baseline(index, "com.example.Other", 1000 * kMiB, 2399.0), {});
}

// With too few runs the stored median and p90 still come back and only the ratio is held at 0. The
// third run releases it: 4000 / 400 = 10.
TEST(LookupBaseline, NeedsThreeHealthyRunsForEnoughHistory) {
    expect_hit(lookup_baseline(index_with(1770, 2, 300, 400), "com.example.App", 4000, 1799.9),
               {.anomaly_ratio = 0.0, .median_footprint_bytes = 300, .p90_footprint_bytes = 400,
                .enough_history = false});
    expect_hit(lookup_baseline(index_with(1770, 3, 300, 400), "com.example.App", 4000, 1799.9),
               {.anomaly_ratio = 10.0, .median_footprint_bytes = 300, .p90_footprint_bytes = 400,
                .enough_history = true});
    expect_hit(lookup_baseline(index_with(1770, 0, 300, 400), "com.example.App", 4000, 1799.9),
               {.anomaly_ratio = 0.0, .median_footprint_bytes = 300, .p90_footprint_bytes = 400,
                .enough_history = false});
}

// Age 620 selects bucket 600. The lookup lowers the median to the p90 and leaves the p90 as
// stored.
TEST(LookupBaseline, AStoredMedianAboveItsP90IsShownAtTheP90) {
    // 33.6 MB over 33.5 MB, as learnt before the median stopped at the p90.
    const BaselineHit hit =
        lookup_baseline(index_with(600, 40, 35'232'153, 35'127'296), "com.example.App", 30 * kMiB, 620.0);
    EXPECT_EQ(hit.median_footprint_bytes, 35'127'296U);
    EXPECT_EQ(hit.p90_footprint_bytes, 35'127'296U);
}

// Nine runs are enough history, so the run count does not explain the zero ratio here; a plain
// 4000 / 0 would be infinite.
TEST(LookupBaseline, AZeroP90GivesNoRatio) {
    const BaselineHit hit = lookup_baseline(index_with(0, 9, 0, 0), "com.example.App", 4000, 10.0);
    EXPECT_TRUE(hit.enough_history);
    EXPECT_EQ(hit.anomaly_ratio, 0.0);
    EXPECT_FALSE(std::isnan(hit.anomaly_ratio));
}

TEST(LookupBaseline, FeedsTheScoreOnlyWithEnoughHistory) {
    for (const std::uint32_t runs : {2U, 3U}) {
        const BaselineIndex index = index_with(30, runs, 80 * kMiB, 100 * kMiB);
        const BaselineHit hit = lookup_baseline(index, "com.example.App", 400 * kMiB, 45.0);
        // The feature is the ratio's excess over 1: 400 / 100 = 4 gives 3.0. With two runs the
        // ratio is 0 and the feature stays at 0 instead of going negative. The hit is passed by
        // address, so it must outlive the call.
        const ScoreResult r = score_of({}, {.footprint = 400 * kMiB, .baseline = &hit, .grace_secs = 0});
        EXPECT_EQ(r.features.baseline_anomaly, runs >= 3 ? 3.0 : 0.0) << runs << " runs";
    }
}

}  // namespace
}  // namespace tembrix::scoring
