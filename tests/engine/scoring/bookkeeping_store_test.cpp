// The collector's per-group bookkeeping against a real store: findings written on verdict
// transitions, the suspect hold and the first scan, baseline learning and saving, and the
// compact history flushed every 12th tick.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "scoring/bookkeeping.hpp"
#include "store/baselines.hpp"
#include "store/findings.hpp"
#include "support/scoped_home.hpp"

namespace tembrix::scoring {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Drives the per-group bookkeeping against a real database under a test clock that moves only when
// told to. A tick scores one group in place, may write a finding when its verdict changes, and may
// teach the shared baseline index, which reaches the database in a separate save. Compact history
// has its own entry point, fed with whole lists of groups and flushed by tick count. What the
// collector remembers between ticks sits in one state object, so replacing that object while
// keeping the store imitates a restart. The tests then read both the state and the stored rows.
constexpr std::uint64_t kMiB = 1048576ULL;
constexpr std::uint64_t kGiB = 1073741824ULL;
constexpr std::int64_t kT0 = 1'700'000'000'000;
constexpr std::int32_t kLeakyPid = 100;
const std::string kLeaky = "com.example.leaky";

// Throwing turns a failed open into a test failure that carries the store's own message, since a
// function that returns a value cannot use the fatal ASSERT macros.
SharedStore open_shared_store(const std::filesystem::path& dir) {
    auto opened = open_store_at(dir / kDatabaseFileName);
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return SharedStore(std::move(*opened));
}

// Fifteen minutes of steady, never-released growth at 10 MiB a minute in the background:
// a clear leak shape whatever the exact score.
ProcessSample leaking_process() {
    // The 91 samples lie 10 s apart and end exactly at kT0, rising from 500 MiB to 500 + 90 * 10 /
    // 6 = 650 MiB. Multiplying before dividing keeps the rounding loss under one byte per sample.
    ProcessSample process;
    process.pid = kLeakyPid;
    process.name = "leaky";
    for (int i = 0; i <= 90; ++i) {
        process.history.push_back(FootprintSample{
            .time_ms = kT0 - 900'000 + 10'000 * i,
            .footprint_bytes = 500 * kMiB + static_cast<std::uint64_t>(i) * 10 * kMiB / 6,
            .cpu_percent = 1.0,
            .frontmost = false});
    }
    // The current footprint has to agree with the newest sample, because leaky_group copies it as
    // the group's total.
    process.footprint_bytes = process.history.back().footprint_bytes;
    return process;
}

// Score, archetype and baseline hit keep their defaults. A group whose pids are absent from the
// process table has no growth history, which the tests use to get a score of 0.
AppGroup group_of(const std::string& key, std::vector<std::int32_t> pids, std::uint64_t footprint, double age) {
    AppGroup group;
    group.key = key;
    group.display_name = key;
    group.pids = std::move(pids);
    group.footprint_bytes = footprint;
    group.age_secs = age;
    return group;
}

struct Thresholds {
    std::uint32_t suspect;
    std::uint32_t probable;
    std::uint32_t critical;
};

// Thresholds that turn any growth score of 30 or more into the wanted verdict.
Thresholds thresholds_for(Verdict verdict) {
    // The highest threshold reached decides, so {30, 30, 101} makes a score of 60 a ProbableLeak
    // although it passes the suspect level too. A level set to 101 stays out of reach for scores
    // up to 100. The default case blocks all three levels, which leaves the leaky group at Watch.
    switch (verdict) {
        case Verdict::LeakSuspect: return {30, 101, 101};
        case Verdict::ProbableLeak: return {30, 30, 101};
        case Verdict::CriticalRunaway: return {30, 30, 30};
        default: return {101, 101, 101};
    }
}

// Member order matters: the store opens its file under the home directory, so home_ must be
// constructed before store_, and it is destroyed after it. The state, index and config persist
// across the ticks of one test.
class BookkeepingStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ProcessSample process = leaking_process();
        processes_.emplace(process.pid, process);
        // Without a hold a suspect verdict shows on the tick that scores it. Tests of the hold set
        // their own length.
        config_.suspect_hold_secs = 0;
    }

    [[nodiscard]] AppGroup leaky_group() const {
        return group_of(kLeaky, {kLeakyPid}, processes_.at(kLeakyPid).footprint_bytes, 3600.0);
    }

    // One tick of the per-group sequence for `group`, one second after the previous one.
    void tick(AppGroup& group, BootstrapFlags flags = {}, RamReading ram = {16 * kGiB, 8 * kGiB},
              std::span<const std::string> own_keys = {}) {
        // The clock moves before the work, so the first tick of a test runs at kT0 + 1000 and the
        // nth at kT0 + n * 1000, unless the test advances the clock itself. The expected
        // timestamps rest on this.
        clock_.advance(1000);
        const GroupTick context{.config = config_,
                                .processes = processes_,
                                .flags = flags,
                                .ram = ram,
                                .sampled_at_ms = clock_.now(),
                                .own_keys = own_keys};
        // The score, verdict and baseline hit are written into the group passed in, so callers
        // read the outcome from the object they handed over.
        bookkeep_group(group, context, state_, baselines_, store_);
    }

    // The leaky group scored under thresholds that make its verdict `verdict`.
    AppGroup tick_leaky_at(Verdict verdict) {
        // The thresholds stay in config_ after the call and so also apply to a later plain tick.
        // The growth history is fixed; the verdict is steered through the thresholds alone.
        const Thresholds t = thresholds_for(verdict);
        config_.suspect_threshold = t.suspect;
        config_.probable_threshold = t.probable;
        config_.critical_threshold = t.critical;
        AppGroup group = leaky_group();
        tick(group);
        return group;
    }

    std::vector<FindingRecord> findings(const std::string& key = kLeaky) {
        // The guard is held while the query runs and released on return, so callers get a plain
        // copy of the rows and hold no lock.
        const auto guard = store_.lock();
        return finding_events_for_key_since(guard.store(), key, 0);
    }

    std::vector<CompactHistoryRecord> compact_rows() {
        const auto guard = store_.lock();
        return compact_history_since(guard.store(), 0);
    }

    std::vector<BaselineRecord> stored_baselines() {
        const auto guard = store_.lock();
        return load_baselines(guard.store());
    }

    // A fresh HOME per test, which also holds the database.
    tembrix::testing::ScopedHome home_;
    clock::ScopedTestClock clock_{kT0};
    SharedStore store_ = open_shared_store(home_.path());
    SharedBaselineIndex baselines_;
    BookkeepingState state_;
    ProcessTable processes_;
    TembrixConfig config_;
};

// ---- findings on verdict transitions --------------------------------------------------------

TEST_F(BookkeepingStoreTest, VerdictSequenceWritesOneRowPerTransition) {
    // Ticks 2, 4 and 6 write a row. Tick 3 repeats its verdict and writes nothing, and tick 5
    // falls back to Watch, which clears the memory so that the suspect of tick 6 counts as new.
    const std::vector<Verdict> sequence{Verdict::Watch,        Verdict::LeakSuspect, Verdict::LeakSuspect,
                                        Verdict::ProbableLeak, Verdict::Watch,       Verdict::LeakSuspect};
    std::vector<AppGroup> seen;
    for (const Verdict verdict : sequence) {
        seen.push_back(tick_leaky_at(verdict));
        // The threshold table works only for scores of 30 or more, so this is checked first;
        // otherwise a changed score would show up as a puzzling wrong verdict.
        ASSERT_GE(seen.back().score.score, 30U) << "the growth history should score as a leak";
        ASSERT_EQ(seen.back().score.verdict, verdict);
    }

    const std::vector<FindingRecord> rows = findings();  // newest first
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].verdict, Verdict::LeakSuspect);
    EXPECT_EQ(rows[0].timestamp_ms, kT0 + 6000);
    EXPECT_EQ(rows[1].verdict, Verdict::ProbableLeak);
    EXPECT_EQ(rows[1].timestamp_ms, kT0 + 4000);
    EXPECT_EQ(rows[2].verdict, Verdict::LeakSuspect);
    EXPECT_EQ(rows[2].timestamp_ms, kT0 + 2000);

    // The row carries the group's whole score as it stood.
    const ScoreResult& written = seen[3].score;
    EXPECT_EQ(rows[1].score, written.score);
    EXPECT_EQ(rows[1].confidence, written.confidence);
    EXPECT_EQ(rows[1].reasons, written.reasons);
    EXPECT_EQ(rows[1].tags, written.tags);
    EXPECT_THAT(rows[1].tags, ::testing::Contains(Tag::ProbableLeak));

    // One verdict is remembered per key, the last one written, and not the sequence that led
    // there.
    EXPECT_EQ(state_.finding_verdicts, (FindingVerdicts{{kLeaky, Verdict::LeakSuspect}}));
}

TEST_F(BookkeepingStoreTest, VanishedGroupComesBackWithoutANewRow) {
    // Absence alone clears nothing: the remembered verdict outlives the gap, so the same verdict
    // after it is no transition.
    tick_leaky_at(Verdict::LeakSuspect);
    ASSERT_EQ(findings().size(), 1U);

    // Two ticks without the group, then it is back at the same verdict.
    clock_.advance(2000);
    tick_leaky_at(Verdict::LeakSuspect);
    EXPECT_EQ(findings().size(), 1U);

    // Only a sighting at Normal or Watch forgets the key, so the next rise is written again.
    tick_leaky_at(Verdict::Watch);
    EXPECT_THAT(state_.finding_verdicts, IsEmpty());
    tick_leaky_at(Verdict::LeakSuspect);
    EXPECT_EQ(findings().size(), 2U);
}

TEST_F(BookkeepingStoreTest, NewCollectorWritesStandingFindingsAgain) {
    tick_leaky_at(Verdict::CriticalRunaway);
    // The store is kept while the memory is emptied. Repeats are suppressed from the in-memory
    // state and not by looking at stored rows, hence the second identical finding.
    state_ = BookkeepingState{};  // the next collector starts with nothing remembered
    tick_leaky_at(Verdict::CriticalRunaway);
    const std::vector<FindingRecord> rows = findings();
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].verdict, Verdict::CriticalRunaway);
    EXPECT_EQ(rows[1].verdict, Verdict::CriticalRunaway);
}

// ---- suspect hold and first scan ------------------------------------------------------------

TEST_F(BookkeepingStoreTest, HeldSuspectShowsWatchAndIsWrittenWhenTheHoldEnds) {
    // The hold starts at the first suspect tick, kT0 + 1000, and shows Watch until 300 s have
    // passed. Meanwhile neither a finding nor a baseline may come of the group, although it looks
    // harmless from outside.
    config_.suspect_hold_secs = 300;
    const AppGroup first = tick_leaky_at(Verdict::LeakSuspect);
    EXPECT_EQ(first.score.verdict, Verdict::Watch);
    // The tags must match the verdict shown and not the one scored, or a group at Watch would
    // still carry a suspect tag.
    EXPECT_THAT(first.score.tags, ::testing::Not(::testing::Contains(Tag::LeakSuspect)));
    EXPECT_THAT(findings(), IsEmpty());
    EXPECT_EQ(state_.suspect_holds.at(kLeaky), kT0 + 1000);
    // Shown as Watch, but scored a suspect: its footprint must not become its healthy baseline.
    {
        const std::lock_guard lock(baselines_.mutex);
        EXPECT_THAT(baselines_.index.records, IsEmpty());
    }

    clock_.advance(298'000);  // the next tick is 299 s into the hold
    EXPECT_EQ(tick_leaky_at(Verdict::LeakSuspect).score.verdict, Verdict::Watch);
    // The bound is inclusive: this tick runs at kT0 + 301,000, exactly 300 s after the hold began,
    // and the suspect is released.
    const AppGroup released = tick_leaky_at(Verdict::LeakSuspect);  // 300 s
    EXPECT_EQ(released.score.verdict, Verdict::LeakSuspect);
    const std::vector<FindingRecord> rows = findings();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].verdict, Verdict::LeakSuspect);
    // A Watch it really scored teaches as before.
    tick_leaky_at(Verdict::Watch);
    const std::lock_guard lock(baselines_.mutex);
    // A count of 1 after four ticks shows that the two held ticks and the released one taught
    // nothing.
    EXPECT_EQ(baselines_.index.records.at(BaselineKey{kLeaky, 3600}).healthy_run_count, 1U);
}

TEST_F(BookkeepingStoreTest, FirstScanVerdictIsShownAtOnceAndDropsTheHold) {
    config_.suspect_hold_secs = 300;
    config_.critical_threshold = 95;  // 90 lands at ProbableLeak, a verdict the hold would hide
    // A hold that began one second before the tick would still be running, so showing the verdict
    // at once proves that the first scan overrides it.
    state_.suspect_holds[kLeaky] = kT0;
    // No history for the group's processes: its growth score is 0.
    AppGroup group = group_of(kLeaky, {1, 2, 3, 4, 5, 6, 7, 8}, 5 * kGiB, 4000.0);
    group.archetype = Archetype::Browser;

    // With no growth to judge, the first scan scores the present state instead: 5 of 16 GB is the
    // 31% in the reasons, the eight pids are the eight children, and the memory reading and the
    // age supply the rest.
    tick(group, BootstrapFlags{.bootstrap_scan = true, .history_refining = true}, RamReading{16 * kGiB, 2 * kGiB});

    EXPECT_EQ(group.score.score, 90U);
    EXPECT_EQ(group.score.verdict, Verdict::ProbableLeak);
    EXPECT_EQ(group.score.confidence, Confidence::Medium);
    // Tags are derived from the assessed score.
    EXPECT_THAT(group.score.tags, ElementsAre(Tag::ProbableLeak, Tag::RestartCandidate));
    EXPECT_THAT(group.score.reasons,
                ElementsAre("Initial scan, refining with history", "Large current footprint: 5.0 GB (31% of RAM)",
                            "Machine memory pressure is already high", "Multi-process browser shape with 8 children",
                            "Process has been running long enough to be worth triage"));
    EXPECT_FALSE(state_.suspect_holds.contains(kLeaky));
    const std::vector<FindingRecord> rows = findings();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].score, 90U);
    EXPECT_EQ(rows[0].reasons, group.score.reasons);
    // A group found suspicious on the first scan must not have its large footprint learnt as
    // normal.
    const std::lock_guard lock(baselines_.mutex);
    EXPECT_THAT(baselines_.index.records, IsEmpty());
}

TEST_F(BookkeepingStoreTest, OutsideTheBootstrapWindowTheGrowthScoreStands) {
    AppGroup group = group_of(kLeaky, {1, 2, 3, 4, 5, 6, 7, 8}, 5 * kGiB, 4000.0);
    group.archetype = Archetype::Browser;
    // This is the group of the previous test with only bootstrap_scan turned off. history_refining
    // alone does not bring in the first-scan score, so the missing history leaves 0.
    tick(group, BootstrapFlags{.bootstrap_scan = false, .history_refining = true}, RamReading{16 * kGiB, 2 * kGiB});
    EXPECT_EQ(group.score.score, 0U);
    EXPECT_EQ(group.score.verdict, Verdict::Normal);
    EXPECT_THAT(findings(), IsEmpty());
    const std::lock_guard lock(baselines_.mutex);
    // Scored as Normal, the group does teach here. Age 4000 falls into bucket 3900, and after a
    // single run the median is that one footprint.
    EXPECT_EQ(baselines_.index.records.at(BaselineKey{kLeaky, 3900}).median_footprint_bytes, 5 * kGiB);
}

// ---- baselines ------------------------------------------------------------------------------

TEST_F(BookkeepingStoreTest, BaselineHitIsLookedUpAndScored) {
    const std::uint64_t footprint = processes_.at(kLeakyPid).footprint_bytes;
    {
        const std::lock_guard lock(baselines_.mutex);
        // The stored p90 is half the current footprint, which gives a ratio of 2.0 and an anomaly
        // of 2.0 - 1 = 1.0. Three runs are just enough for the ratio to count.
        baselines_.index.records.emplace(BaselineKey{kLeaky, 3600},
                                         BaselineRecord{kLeaky, 3600, footprint / 4, footprint / 2, 3});
    }
    const AppGroup known = tick_leaky_at(Verdict::LeakSuspect);
    ASSERT_TRUE(known.baseline_hit.has_value());
    EXPECT_TRUE(known.baseline_hit->enough_history);
    EXPECT_EQ(known.baseline_hit->p90_footprint_bytes, footprint / 2);
    EXPECT_NEAR(known.baseline_hit->anomaly_ratio, 2.0, 1e-6);
    EXPECT_NEAR(known.score.features.baseline_anomaly, 1.0, 1e-6);

    // The same process under a key without a baseline: the score sees the same history, but the
    // hit is left empty instead of holding zeros.
    AppGroup unknown = group_of("com.example.new", {kLeakyPid}, footprint, 3600.0);
    tick(unknown);
    EXPECT_FALSE(unknown.baseline_hit.has_value());
    EXPECT_EQ(unknown.score.features.baseline_anomaly, 0.0);
}

TEST_F(BookkeepingStoreTest, HealthyGroupsLearnAndOnlyChangedKeysAreSaved) {
    // Both ages sit just below a bucket edge, so 1799.9 is learnt under 1770 and 2399 under 2100.
    // With no pids there is no growth, which makes both groups healthy.
    AppGroup young = group_of("com.example.young", {}, 100 * kMiB, 1799.9);
    AppGroup old = group_of("com.example.old", {}, 200 * kMiB, 2399.0);
    tick(young);
    tick(old);
    tick_leaky_at(Verdict::LeakSuspect);  // not healthy: teaches nothing

    save_dirty_baselines(baselines_, store_);
    EXPECT_THAT(stored_baselines(),
                UnorderedElementsAre(BaselineRecord{"com.example.young", 1770, 100 * kMiB, 100 * kMiB, 1},
                                     BaselineRecord{"com.example.old", 2100, 200 * kMiB, 200 * kMiB, 1}));
    {
        const std::lock_guard lock(baselines_.mutex);
        EXPECT_THAT(baselines_.index.dirty, IsEmpty());
    }

    // A key that cannot be stored is dropped from the dirty set with the others and not retried.
    {
        const std::lock_guard lock(baselines_.mutex);
        learn_healthy_baseline(baselines_.index, "com.example.huge", std::numeric_limits<std::uint64_t>::max(), 0.0);
        // The same footprint again leaves median and p90 as they were and raises the run count to
        // 2. It shares the save with the key that cannot be stored, which shows that one failure
        // does not hold back the others.
        learn_healthy_baseline(baselines_.index, "com.example.young", 100 * kMiB, 1799.9);
    }
    save_dirty_baselines(baselines_, store_);
    EXPECT_THAT(stored_baselines(),
                UnorderedElementsAre(BaselineRecord{"com.example.young", 1770, 100 * kMiB, 100 * kMiB, 2},
                                     BaselineRecord{"com.example.old", 2100, 200 * kMiB, 200 * kMiB, 1}));
    const std::lock_guard lock(baselines_.mutex);
    EXPECT_THAT(baselines_.index.dirty, IsEmpty());
}

// ---- start of a collector -------------------------------------------------------------------

TEST_F(BookkeepingStoreTest, FirstRunIsStoredOnceAndTheStartIsEachCollectorsOwn) {
    // The first call stores the current time as the first run. Later calls read that value back
    // and take only the start time from the clock.
    const BookkeepingState first = start_bookkeeping(store_);
    EXPECT_EQ(first.first_run_ms, kT0);
    EXPECT_EQ(first.started_at_ms, kT0);

    clock_.advance(90'000'000);
    const BookkeepingState second = start_bookkeeping(store_);
    EXPECT_EQ(second.first_run_ms, kT0);
    EXPECT_EQ(second.started_at_ms, kT0 + 90'000'000);
    // The second collector has just started, yet both flags are off 25 hours after the first run.
    // A restart by itself does not open the bootstrap window again.
    EXPECT_EQ(compute_bootstrap_flags(second, clock_.now()), (BootstrapFlags{false, false}));
}

// ---- compact history ------------------------------------------------------------------------

AppGroup scored(const std::string& key, std::uint32_t score, Verdict verdict, std::uint64_t footprint) {
    // Sets the score by hand and so bypasses bookkeep_group. History tests can then choose score
    // and verdict freely, even pairs the thresholds would not produce.
    AppGroup group = group_of(key, {}, footprint, 600.0);
    group.score.score = score;
    group.score.verdict = verdict;
    return group;
}

TEST_F(BookkeepingStoreTest, CompactHistoryFlushesEveryTwelfthTick) {
    // A score of 30 is the lowest that enters the history. The group at 29 is left out even though
    // its footprint is three times as large.
    const std::vector<AppGroup> groups{scored("at-30", 30, Verdict::Watch, 300 * kMiB),
                                       scored("at-29", 29, Verdict::Normal, 900 * kMiB)};
    for (int n = 1; n <= 11; ++n) {
        clock_.advance(1000);
        accumulate_compact_history(state_, groups, store_, {});
    }
    EXPECT_THAT(compact_rows(), IsEmpty());
    EXPECT_EQ(state_.tick_counter, 11U);
    EXPECT_EQ(state_.compact_history.size(), 1U);

    clock_.advance(1000);
    accumulate_compact_history(state_, groups, store_, {});  // the 12th tick
    const std::vector<CompactHistoryRecord> rows = compact_rows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].app_group_key, "at-30");
    // The period runs from the first to the last sample taken, so twelve ticks one second apart
    // span 11 s, not 12.
    EXPECT_EQ(rows[0].period_start_ms, kT0 + 1000);
    EXPECT_EQ(rows[0].period_end_ms, kT0 + 12'000);
    EXPECT_EQ(rows[0].sample_count, 12U);
    EXPECT_EQ(rows[0].avg_footprint_bytes, 300 * kMiB);
    EXPECT_THAT(state_.compact_history, IsEmpty());
    // The flush resets the counter and empties the windows together; otherwise the next period
    // would carry old samples or flush early.
    EXPECT_EQ(state_.tick_counter, 0U);

    for (int n = 13; n <= 23; ++n) {
        clock_.advance(1000);
        accumulate_compact_history(state_, groups, store_, {});
    }
    EXPECT_EQ(compact_rows().size(), 1U);
    clock_.advance(1000);
    accumulate_compact_history(state_, groups, store_, {});  // the 24th tick
    const std::vector<CompactHistoryRecord> later = compact_rows();  // latest end first
    ASSERT_EQ(later.size(), 2U);
    // The second window opens at its own first sample, tick 13, and not where the first one ended.
    EXPECT_EQ(later[0].period_start_ms, kT0 + 13'000);
    EXPECT_EQ(later[0].period_end_ms, kT0 + 24'000);
}

TEST_F(BookkeepingStoreTest, CompactHistoryWindowSummarisesItsTicks) {
    struct TickInput {
        std::uint32_t score;
        Verdict verdict;
        std::uint64_t footprint;
        double slope_5m;
        double release_ratio;
        double baseline_anomaly;
    };
    // After the 90, the dominant verdict moves only for a score above 45 (90 halved).
    const std::vector<TickInput> ticks{
        {40, Verdict::Watch, 100, 1.0, 0.1, 0.0},
        {90, Verdict::CriticalRunaway, 300, 2.0, 0.2, 1.5},
        {45, Verdict::Watch, 200, 3.0, 0.3, 0.0},
        {46, Verdict::LeakSuspect, 50, 4.0, 0.4, 1.0},
    };
    state_.tick_counter = 8;  // so that the fourth tick here is a flush
    for (const TickInput& t : ticks) {
        clock_.advance(1000);
        AppGroup group = scored("k", t.score, t.verdict, t.footprint);
        group.slope_5m = t.slope_5m;
        group.score.features.slope_15m = 99.0;  // the window keeps the 5-minute slope
        group.score.features.release_ratio = t.release_ratio;
        group.score.features.baseline_anomaly = t.baseline_anomaly;
        // A group that has gone since keeps its window until the flush.
        const std::vector<AppGroup> groups = t.score == 40
                                                 ? std::vector<AppGroup>{group, scored("gone", 70, Verdict::ProbableLeak, 7)}
                                                 : std::vector<AppGroup>{group};
        accumulate_compact_history(state_, groups, store_, {});
    }

    const auto guard = store_.lock();
    const std::vector<CompactHistoryRecord> rows = compact_history_for_key_since(guard.store(), "k", 0);
    ASSERT_EQ(rows.size(), 1U);
    // Slope and release ratio match the fourth tick and not the means of 2.5 and 0.25. The anomaly
    // flag comes from the 1.5 on the second tick and stays set after lower values follow.
    EXPECT_EQ(rows[0], (CompactHistoryRecord{.app_group_key = "k",
                                             .period_start_ms = kT0 + 1000,
                                             .period_end_ms = kT0 + 4000,
                                             .min_footprint_bytes = 50,
                                             .max_footprint_bytes = 300,
                                             .avg_footprint_bytes = 162,  // 650 / 4, rounded down
                                             .slope_estimate = 4.0,
                                             .max_score = 90,
                                             .dominant_verdict = Verdict::LeakSuspect,
                                             .release_ratio = 0.4,
                                             .anomaly_flagged = true,
                                             .sample_count = 4}));
    const std::vector<CompactHistoryRecord> gone = compact_history_for_key_since(guard.store(), "gone", 0);
    ASSERT_EQ(gone.size(), 1U);
    EXPECT_EQ(gone[0].sample_count, 1U);
    EXPECT_EQ(gone[0].dominant_verdict, Verdict::ProbableLeak);
}

TEST_F(BookkeepingStoreTest, CompactHistoryDominantVerdictHoldsAtHalfTheMaximum) {
    // Starting at 10 makes the second call the twelfth tick. The 90 has to come first, because the
    // test asks whether 45, exactly half of it, can take over the dominant verdict.
    state_.tick_counter = 10;
    // An anomaly of exactly 1.0 is not flagged.
    AppGroup critical = scored("k", 90, Verdict::CriticalRunaway, 1);
    critical.score.features.baseline_anomaly = 1.0;
    AppGroup watch = scored("k", 45, Verdict::Watch, 1);
    watch.score.features.baseline_anomaly = 1.0;
    clock_.advance(1000);
    accumulate_compact_history(state_, {critical}, store_, {});
    clock_.advance(1000);
    accumulate_compact_history(state_, {watch}, store_, {});
    const auto guard = store_.lock();
    const std::vector<CompactHistoryRecord> rows = compact_history_since(guard.store(), 0);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].dominant_verdict, Verdict::CriticalRunaway);
    EXPECT_FALSE(rows[0].anomaly_flagged);
}

// ---- Tembrix's own groups -------------------------------------------------------------------

// Tembrix's own groups are scored like any other, yet a leak-shaped one writes no finding, a
// healthy one teaches no baseline and neither lands in compact history; the user's group beside
// them does all three.
TEST_F(BookkeepingStoreTest, OwnGroupsLeaveNoFindingBaselineOrHistory) {
    const std::vector<std::string> own{kLeaky, "app.local.tembrix"};
    // The other two thresholds keep their defaults, so the LeakSuspect expected below also relies
    // on the score staying under the default probable level.
    config_.suspect_threshold = 30;
    AppGroup leaking_own = leaky_group();
    tick(leaking_own, {}, {16 * kGiB, 8 * kGiB}, own);
    EXPECT_EQ(leaking_own.score.verdict, Verdict::LeakSuspect) << "still scored";
    EXPECT_THAT(findings(), IsEmpty());
    // Nothing is remembered for an own group either, so the finding step leaves no trace in the
    // state as well as in the store.
    EXPECT_THAT(state_.finding_verdicts, IsEmpty());

    AppGroup healthy_own = group_of("app.local.tembrix", {}, 100 * kMiB, 600.0);
    AppGroup healthy_user = group_of("com.example.user", {}, 100 * kMiB, 600.0);
    tick(healthy_own, {}, {16 * kGiB, 8 * kGiB}, own);
    tick(healthy_user, {}, {16 * kGiB, 8 * kGiB}, own);
    save_dirty_baselines(baselines_, store_);
    EXPECT_THAT(stored_baselines(), ElementsAre(BaselineRecord{"com.example.user", 600, 100 * kMiB, 100 * kMiB, 1}));

    // Both own groups score above the user's group and well over 30, so the list of own keys is
    // the one thing that can keep them out.
    const std::vector<AppGroup> groups{scored("app.local.tembrix", 80, Verdict::ProbableLeak, 900 * kMiB),
                                       scored(kLeaky, 60, Verdict::LeakSuspect, 500 * kMiB),
                                       scored("com.example.user", 40, Verdict::Watch, 300 * kMiB)};
    // The clock stands still during these twelve calls and the flush still happens, since it
    // depends on the number of ticks and not on elapsed time.
    for (int n = 1; n <= 12; ++n) accumulate_compact_history(state_, groups, store_, own);
    const std::vector<CompactHistoryRecord> rows = compact_rows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].app_group_key, "com.example.user");
}

}  // namespace
}  // namespace tembrix::scoring
