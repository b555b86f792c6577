// The collector's per-group bookkeeping that needs no store: the bootstrap window, the
// first-scan assessment and the learning of healthy baselines.
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scoring/bookkeeping.hpp"

namespace tembrix::scoring {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr std::uint64_t kMiB = 1048576ULL;
constexpr std::uint64_t kGiB = 1073741824ULL;
// Base time in milliseconds. The window cases are written as offsets from it, so each age can be
// read straight from its row.
constexpr std::int64_t kT0 = 1'700'000'000'000;
// Subtracting this from a present-day time exceeds the signed 64-bit range, which is what the
// far-past rows need to show that the difference saturates.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// ---- bootstrap window -----------------------------------------------------------------------

struct FlagsCase {
    std::string name;
    // The day-long window is measured from here and the minute-long one from started_at_ms. The
    // two differ when the collector starts again later in the life of the same install.
    std::int64_t first_run_ms;
    std::int64_t started_at_ms;
    std::int64_t now_ms;
    // In these rows the first flag needs both a start less than 60'000 ms ago and a first run less
    // than 86'400'000 ms ago. The second flag depends on the first run alone.
    BootstrapFlags expected;

    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in a
    // failure instead of a dump of the object's bytes.
    friend void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.name; }
};

class BookkeepingBootstrapFlags : public ::testing::TestWithParam<FlagsCase> {};

// The state carries only the two times, and the current time is passed in as an argument, so no
// clock has to be faked and each boundary can be hit to the millisecond.
TEST_P(BookkeepingBootstrapFlags, OpenOnlyEarlyInAFreshInstall) {
    const FlagsCase& c = GetParam();
    BookkeepingState state;
    state.first_run_ms = c.first_run_ms;
    state.started_at_ms = c.started_at_ms;
    EXPECT_EQ(compute_bootstrap_flags(state, c.now_ms), c.expected);
}

// Each limit is tried on both sides: 59'999 and 60'000 ms after the start, 86'399'999 and
// 86'400'000 ms after the first run. The two day rows start the collector only 9 and 10 ms before
// now, so the minute window is still open and only the end of the day can turn the first flag off.
// A clock behind the first run gives an age of -5000 ms, which counts as inside both windows.
INSTANTIATE_TEST_SUITE_P(
    Windows, BookkeepingBootstrapFlags,
    ::testing::Values(
        FlagsCase{"fresh_install_just_started", kT0, kT0, kT0 + 1000, {true, true}},
        FlagsCase{"last_millisecond_of_the_first_minute", kT0, kT0, kT0 + 59'999, {true, true}},
        FlagsCase{"collector_running_a_minute", kT0, kT0, kT0 + 60'000, {false, true}},
        FlagsCase{"last_millisecond_of_the_first_day", kT0, kT0 + 86'399'990, kT0 + 86'399'999, {true, true}},
        FlagsCase{"first_run_a_day_ago", kT0, kT0 + 86'399'990, kT0 + 86'400'000, {false, false}},
        FlagsCase{"clock_behind_the_first_run", kT0, kT0, kT0 - 5000, {true, true}},
        // Differences saturate: far-apart times must not wrap into a small or negative age.
        FlagsCase{"first_run_at_the_far_past", kMin, kT0, kT0 + 1000, {false, false}},
        FlagsCase{"start_at_the_far_past", kT0, kMin, kT0 + 1000, {false, true}}),
    [](const auto& info) { return info.param.name; });

// ---- first-scan assessment ------------------------------------------------------------------

struct AssessCase {
    std::string name;
    std::uint64_t footprint;
    // Zero stands for a total that could not be read. The assessment then divides by one byte, so
    // 64 MiB comes out as 6710886400%.
    std::uint64_t total_ram;
    std::uint64_t available_ram;
    Archetype archetype;
    std::size_t process_count;
    double age_secs;
    // The score the group already has before the assessment. The new score must be strictly higher
    // to replace it: 90 against 90 leaves the group as it was.
    std::uint32_t growth_score;
    // The expected return value. In the rows it is true only when the assessed score is at least
    // 50 and also above growth_score.
    bool replaced;
    std::uint32_t score;  // when replaced
    // This field, the score, the verdict and the reasons are compared only when replaced is true.
    // Rows that keep their score fill them with placeholders.
    Confidence confidence;
    Verdict verdict;
    std::vector<std::string> reasons;

    friend void PrintTo(const AssessCase& c, std::ostream* os) { *os << c.name; }
};

// Builds a group that already carries a growth score. Its confidence, reason, tag and two features
// are values that no replacement in the table produces, so anything left over from the old score
// shows up in the comparison.
AppGroup group_for(const AssessCase& c) {
    AppGroup group;
    group.key = "com.example.app";
    group.display_name = "Example";
    group.archetype = c.archetype;
    // The ids are arbitrary. Their number is what the multi-process shape and its "with 8
    // children" text depend on.
    for (std::size_t i = 0; i < c.process_count; ++i) group.pids.push_back(static_cast<std::int32_t>(100 + i));
    group.footprint_bytes = c.footprint;
    group.age_secs = c.age_secs;
    group.score.score = c.growth_score;
    group.score.verdict = Verdict::Watch;
    group.score.confidence = Confidence::High;
    group.score.reasons = {"Growing 3.0 MB/min over 5 minutes"};
    group.score.tags = {Tag::HiddenHog};
    // Both features start above zero so that the check for zeros after a replacement proves they
    // were cleared, not merely never set.
    group.score.features.slope_5m = 3.0;
    group.score.features.release_ratio = 0.25;
    return group;
}

class BookkeepingAssessment : public ::testing::TestWithParam<AssessCase> {};

// Checks both outcomes of one call: a refused assessment must leave the old score in place, and an
// accepted one must overwrite all of it, with no tag or feature of the growth score surviving.
TEST_P(BookkeepingAssessment, ReplacesOnlyAStrongerFirstScan) {
    const AssessCase& c = GetParam();
    const TembrixConfig config;  // thresholds 50 / 70 / 85
    // The assessment changes the group in place, so an untouched copy is needed to compare against
    // when nothing should have been replaced.
    const AppGroup before = group_for(c);
    AppGroup group = before;

    EXPECT_EQ(assess_bootstrap_group(group, RamReading{c.total_ram, c.available_ram}, config), c.replaced);

    if (!c.replaced) {
        EXPECT_EQ(group.score.score, before.score.score);
        EXPECT_EQ(group.score.verdict, before.score.verdict);
        EXPECT_EQ(group.score.confidence, before.score.confidence);
        EXPECT_EQ(group.score.reasons, before.score.reasons);
        EXPECT_EQ(group.score.tags, before.score.tags);
        EXPECT_EQ(group.score.features.slope_5m, 3.0);
        // Leaving here keeps the placeholder expectations of a row that was not replaced from
        // being compared.
        return;
    }
    EXPECT_EQ(group.score.score, c.score);
    EXPECT_EQ(group.score.confidence, c.confidence);
    EXPECT_EQ(group.score.verdict, c.verdict);
    // Compares the whole list in order, so an extra reason fails as well as a missing one, and the
    // old "Growing 3.0 MB/min" line must be gone.
    EXPECT_THAT(group.score.reasons, ElementsAreArray(c.reasons));
    EXPECT_THAT(group.score.tags, IsEmpty());
    const ScoreFeatures& f = group.score.features;
    // The features are listed by hand. A feature added to ScoreFeatures is covered here only once
    // it is added to this list too.
    for (const double feature :
         {f.slope_1m, f.slope_5m, f.slope_15m, f.monotonicity_15m, f.idle_growth_fraction,
          f.background_growth_fraction, f.release_ratio, f.baseline_anomaly, f.startup_grace_penalty,
          f.cache_sawtooth_discount, f.mapped_gpu_discount, f.probe_bonus, f.curvature_15m,
          f.deceleration_discount, f.acceleration_bonus}) {
        EXPECT_EQ(feature, 0.0);
    }
}

// Comes first in the reasons of each replaced row. The other two texts depend on age: kRecent
// appears at 10 seconds, kLong at 4000 and 7200 seconds, and neither at 300, 500 or 1000 seconds.
const std::string kInitial = "Initial scan, refining with history";
const std::string kRecent = "Very recent launch; startup work may explain memory use";
const std::string kLong = "Process has been running long enough to be worth triage";

// A score is a sum of points for footprint (24, 35 or 45), memory pressure (8, 15 or 25), shape
// (10) and age (-18, 0, 6 or 10). The row electron_shape_is_named repeats the three-process group
// with five processes, so 55 + 10 = 65. With the default thresholds 50 to 65 reads as LeakSuspect,
// 80 as ProbableLeak and 90 as CriticalRunaway, while confidence is Low up to 65 and Medium from
// 80. Shares are rounded to whole percents: 6 of 16 GiB is 37.5%, shown as 38%.
INSTANTIATE_TEST_SUITE_P(
    Groups, BookkeepingAssessment,
    ::testing::Values(
        // 24 + 15 + 10 - 18 = 31: too weak to stand in for the growth score.
        AssessCase{"young_browser_stays_with_its_growth_score", 900 * kMiB, 16 * kGiB, 5 * kGiB, Archetype::Browser,
                   8, 30.0, 10, false, 0, Confidence::Low, Verdict::Normal, {}},
        // 45 + 25 + 10 + 10 = 90.
        AssessCase{"large_old_browser_on_a_busy_machine",
                   5 * kGiB, 16 * kGiB, 2 * kGiB, Archetype::Browser, 8, 4000.0, 20, true, 90, Confidence::Medium,
                   Verdict::CriticalRunaway,
                   {kInitial, "Large current footprint: 5.0 GB (31% of RAM)", "Machine memory pressure is already high",
                    "Multi-process browser shape with 8 children", kLong}},
        AssessCase{"equal_to_growth_score_is_kept", 5 * kGiB, 16 * kGiB, 2 * kGiB, Archetype::Browser, 8, 4000.0, 90,
                   false, 0, Confidence::Low, Verdict::Normal, {}},
        // 35 + 15 = 50, the lowest score that replaces.
        AssessCase{"fifty_replaces_a_lower_score",
                   2 * kGiB, 64 * kGiB, 16 * kGiB, Archetype::GenericApp, 1, 300.0, 49, true, 50, Confidence::Low,
                   Verdict::LeakSuspect,
                   {kInitial, "Elevated current footprint: 2.0 GB (3% of RAM)", "Machine memory pressure is elevated"}},
        // 35 + 8 + 6 = 49: the quarter-hour age adds points but no reason.
        AssessCase{"forty_nine_never_replaces", 2 * kGiB, 64 * kGiB, 28 * kGiB, Archetype::GenericApp, 1, 900.0, 0,
                   false, 0, Confidence::Low, Verdict::Normal, {}},
        // 45 by share alone (600 of 4096 MiB is 14.6%, shown rounded), + 25 + 10 (IDE, 4 processes).
        AssessCase{"share_alone_makes_a_small_group_large",
                   600 * kMiB, 4 * kGiB, 0, Archetype::IDE, 4, 500.0, 0, true, 80, Confidence::Medium,
                   Verdict::ProbableLeak,
                   {kInitial, "Large current footprint: 600.0 MB (15% of RAM)", "Machine memory pressure is already high",
                    "Multi-process IDE shape with 4 children"}},
        // Three Electron processes are no multi-process shape; 24 + 25 + 6 = 55.
        AssessCase{"three_processes_add_no_shape",
                   kGiB, 64 * kGiB, 8 * kGiB, Archetype::ElectronShell, 3, 1000.0, 0, true, 55, Confidence::Low,
                   Verdict::LeakSuspect,
                   {kInitial, "Noticeable current footprint: 1.0 GB (2% of RAM)",
                    "Machine memory pressure is already high"}},
        AssessCase{"electron_shape_is_named", kGiB, 64 * kGiB, 8 * kGiB, Archetype::ElectronShell, 5, 1000.0, 0, true,
                   65, Confidence::Low, Verdict::LeakSuspect,
                   {kInitial, "Noticeable current footprint: 1.0 GB (2% of RAM)",
                    "Machine memory pressure is already high", "Multi-process Electron shape with 5 children"}},
        // An unreadable total counts as one byte: everything is a large share under full pressure.
        AssessCase{"unknown_ram_reads_as_full",
                   64 * kMiB, 0, 0, Archetype::GenericApp, 1, 7200.0, 0, true, 80, Confidence::Medium,
                   Verdict::ProbableLeak,
                   {kInitial, "Large current footprint: 64.0 MB (6710886400% of RAM)",
                    "Machine memory pressure is already high", kLong}},
        // A large young group: 45 + 25 - 18 = 52 still replaces.
        AssessCase{"young_but_huge", 6 * kGiB, 16 * kGiB, kGiB, Archetype::GenericApp, 1, 10.0, 0, true, 52,
                   Confidence::Low, Verdict::LeakSuspect,
                   {kInitial, "Large current footprint: 6.0 GB (38% of RAM)", "Machine memory pressure is already high",
                    kRecent}}),
    [](const auto& info) { return info.param.name; });

// Takes the group that scores 90 and reads as CriticalRunaway in the table, and raises all three
// thresholds above 90, so the same score has to come out as Watch.
TEST(BookkeepingAssessmentThresholds, VerdictFollowsTheConfiguredThresholds) {
    TembrixConfig config;
    config.suspect_threshold = 95;
    config.probable_threshold = 96;
    config.critical_threshold = 97;
    // Only the inputs of this case are used, through group_for and the RAM reading. What is
    // expected is written out in the checks below.
    AssessCase c{"", 5 * kGiB, 16 * kGiB, 2 * kGiB, Archetype::Browser, 8, 4000.0, 0, true, 90,
                 Confidence::Medium, Verdict::Watch, {}};
    AppGroup group = group_for(c);
    // The replacement goes ahead although 90 is below the suspect threshold of 95, so the lowest
    // score that replaces does not follow that setting.
    ASSERT_TRUE(assess_bootstrap_group(group, RamReading{c.total_ram, c.available_ram}, config));
    EXPECT_EQ(group.score.score, 90U);
    EXPECT_EQ(group.score.verdict, Verdict::Watch);
    // The confidence comes from the score itself, not from the thresholds.
    EXPECT_EQ(group.score.confidence, Confidence::Medium);
}

// ---- baseline learning ----------------------------------------------------------------------

struct LearnCase {
    std::string name;
    std::vector<std::uint64_t> footprints;  // fed in order at one age
    std::uint64_t median;
    std::uint64_t p90;
    // One run is counted for each footprint fed, including one that moves neither estimate.
    std::uint32_t count;

    friend void PrintTo(const LearnCase& c, std::ostream* os) { *os << c.name; }
};

class BookkeepingLearning : public ::testing::TestWithParam<LearnCase> {};

// Feeds the footprints one by one into a single index. The order matters, because each step starts
// from the estimates the previous one left and shrinks as the run count grows.
TEST_P(BookkeepingLearning, MovesTheEstimates) {
    const LearnCase& c = GetParam();
    BaselineIndex index;
    for (const std::uint64_t footprint : c.footprints) learn_healthy_baseline(index, "k", footprint, 600.0);
    // One key at one age must end in one record. This has to hold before begin() is dereferenced.
    ASSERT_EQ(index.records.size(), 1U);
    const BaselineRecord& record = index.records.begin()->second;
    EXPECT_EQ(record.app_group_key, "k");
    EXPECT_EQ(record.uptime_bucket_secs, 600U);
    EXPECT_EQ(record.median_footprint_bytes, c.median);
    EXPECT_EQ(record.p90_footprint_bytes, c.p90);
    EXPECT_EQ(record.healthy_run_count, c.count);
}

// On run n an estimate moves by a fraction of a tenth of its own value (at least 1 KiB) times
// 1/sqrt(n): the median by half of that either way, the p90 by 0.9 up or 0.1 down. Fractions are
// cut off, so 964'644.66 is stored as 964'644. In the tiny row the floor gives steps of 724, 591
// and 512 bytes: the median goes 500, 137, 0, 0 and the p90 goes 500, 427, 367, 315.
INSTANTIATE_TEST_SUITE_P(
    Sequences, BookkeepingLearning,
    ::testing::Values(
        LearnCase{"first_sighting_sets_both", {100 * kMiB}, 100 * kMiB, 100 * kMiB, 1},
        // n = 2, r = 1/sqrt(2), steps of 70710.7: median +35355, p90 +63639.
        LearnCase{"p90_climbs_faster_than_median", {1'000'000, 2'000'000}, 1'035'355, 1'063'639, 2},
        // Falling: median -35355, p90 only -7071.
        LearnCase{"p90_falls_slowly", {1'000'000, 0}, 964'644, 992'928, 2},
        LearnCase{"steps_shrink_with_count", {1'000'000, 2'000'000, 0}, 1'005'466, 1'057'498, 3},
        LearnCase{"same_footprint_stays", {1'000'000, 1'000'000, 1'000'000}, 1'000'000, 1'000'000, 3},
        // A footprint between the two: the median's half step up (to 1'065'243) would pass the p90,
        // which falls by a tenth of its step to 1'057'498. The median stops at the p90.
        LearnCase{"median_stops_at_p90", {1'000'000, 1'050'000, 1'040'000}, 1'057'498, 1'057'498, 3},
        // The 1 KiB floor drives a tiny median below zero, where it must stop instead of wrapping.
        LearnCase{"tiny_baseline_stops_at_zero", {500, 0, 0, 0}, 0, 315, 4}),
    [](const auto& info) { return info.param.name; });

// The ages fit buckets of 30 seconds below 1800 and of 300 seconds from there on, each named by
// its lower edge: 1799.9 falls to 1770, while 2399 falls to 2100.
TEST(BookkeepingLearningBuckets, EachAgeBucketLearnsOnItsOwn) {
    BaselineIndex index;
    learn_healthy_baseline(index, "k", 100, 1799.9);   // bucket 1770
    learn_healthy_baseline(index, "k", 200, 1800.0);   // bucket 1800
    learn_healthy_baseline(index, "k", 300, 2399.0);   // bucket 2100
    learn_healthy_baseline(index, "k", 300, 2100.0);   // bucket 2100 again
    learn_healthy_baseline(index, "other", 400, 2100.0);

    // Each changed key is listed once, although the 2100 bucket of "k" was learned twice. The same
    // bucket under "other" is a separate entry.
    EXPECT_THAT(index.dirty, UnorderedElementsAre(BaselineKey{"k", 1770}, BaselineKey{"k", 1800},
                                                  BaselineKey{"k", 2100}, BaselineKey{"other", 2100}));
    EXPECT_EQ(index.records.at(BaselineKey{"k", 1770}).median_footprint_bytes, 100U);
    EXPECT_EQ(index.records.at(BaselineKey{"k", 1770}).healthy_run_count, 1U);
    EXPECT_EQ(index.records.at(BaselineKey{"k", 1800}).median_footprint_bytes, 200U);
    EXPECT_EQ(index.records.at(BaselineKey{"k", 2100}).healthy_run_count, 2U);
    EXPECT_EQ(index.records.at(BaselineKey{"other", 2100}).healthy_run_count, 1U);
}

TEST(BookkeepingLearningBuckets, LoadedRecordWithoutRunsStartsAfresh) {
    BaselineIndex index;
    // The values are key, bucket, median, p90 and run count. The record goes straight into the
    // map, as a loaded one would, so it is not dirty yet.
    index.records.emplace(BaselineKey{"k", 60}, BaselineRecord{"k", 60, 5000, 9000, 0});
    learn_healthy_baseline(index, "k", 1234, 75.0);
    const BaselineRecord& record = index.records.at(BaselineKey{"k", 60});
    // With a run count of zero the stored 5000 and 9000 are not used as a starting point: both
    // estimates take the new footprint, as on a first sighting.
    EXPECT_EQ(record.median_footprint_bytes, 1234U);
    EXPECT_EQ(record.p90_footprint_bytes, 1234U);
    EXPECT_EQ(record.healthy_run_count, 1U);
    // Age 75 falls into bucket 60, so the existing record is the one that was updated, and
    // learning marked it dirty.
    EXPECT_THAT(index.dirty, ElementsAre(BaselineKey{"k", 60}));
}

TEST(BookkeepingLearningBuckets, RunCountStopsAtItsLimit) {
    BaselineIndex index;
    constexpr std::uint32_t kMaxRuns = std::numeric_limits<std::uint32_t>::max();
    index.records.emplace(BaselineKey{"k", 0}, BaselineRecord{"k", 0, 5000, 5000, kMaxRuns});
    learn_healthy_baseline(index, "k", 5000, 0.0);
    // One more increment would wrap the count to zero, and a record with no runs is started afresh
    // at the next footprint, losing its learned estimates.
    EXPECT_EQ(index.records.at(BaselineKey{"k", 0}).healthy_run_count, kMaxRuns);
}

}  // namespace
}  // namespace tembrix::scoring
