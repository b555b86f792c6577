// Recorded footprint series, one reading a second, replayed through the collector's own steps
// (sampler, grouping, baseline lookup, score, thresholds, first scan, hold, findings, baseline
// learning) and through a wrapped run's: the verdicts each series earns, and why.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "replay.hpp"
#include "store/findings.hpp"

namespace tembrix::scoring {
namespace {

using namespace testing;
using ::testing::Contains;
using ::testing::Not;

constexpr std::int64_t kT0 = 1'700'000'000'000;

// A whole program's replay: what the collector showed at every second.
using Timeline = std::vector<Shown>;

std::string describe(const Shown& s, std::int64_t second) {
    const ScoreFeatures& f = s.result.features;
    std::string text = fmt::format(
        "second {}: score {} {} slope5 {:.2f} slope15 {:.2f} mono {:.2f} idle {:.2f} release {:.2f} curvature {:.3f} "
        "grace {:.2f} anomaly {:.2f}",
        second, s.score, name_of(s.verdict), f.slope_5m, f.slope_15m, f.monotonicity_15m, f.idle_growth_fraction,
        f.release_ratio, f.curvature_15m, f.startup_grace_penalty, f.baseline_anomaly);
    for (const std::string& reason : s.result.reasons) text += "\n  " + reason;
    return text;
}

class ReplayedSeries : public ::testing::Test {
protected:
    // Runs the collector a tick a second for `seconds`, keeping each program's timeline.
    std::map<std::string, Timeline> run(ReplayMachine& machine, ReplayCollector& collector, int seconds) {
        std::map<std::string, Timeline> timelines;
        for (int t = 0; t < seconds; ++t) {
            clock_.advance(1000);
            machine.play(clock_.now());
            for (auto& [name, shown] : collector.tick()) timelines[name].push_back(std::move(shown));
        }
        return timelines;
    }

    std::vector<FindingRecord> findings(const std::string& key) {
        const auto guard = store_.lock();
        return finding_events_for_key_since(guard.store(), key, 0);
    }

    ::tembrix::testing::ScopedHome home_;
    clock::ScopedTestClock clock_{kT0};
    SharedStore store_ = open_replay_store(home_.path());
    SharedBaselineIndex baselines_;
    TembrixConfig config_;  // defaults: grace 120 s, hold 10 s, thresholds 50 / 70 / 85
};

// A program whose footprint wanders between 25 and 33 MiB, idle, is never a suspect. The
// startup grace (penalty 1 - age / 120) covers its first two minutes; in them a short history
// gives large slopes and curvatures from the noise alone, yet the penalty keeps it below 50.
// From then on every term that the noise feeds stays small: the slopes near 0, monotonicity
// near one half, and the half of its steps that drop take back 10 points and the sawtooth
// discount 3, so the idle and background shares (10 + 8) leave it Normal.
TEST_F(ReplayedSeries, FlatNoiseIsNeverASuspect) {
    ReplayMachine machine({{"Xvfb", flat_noise(25, 33), 2.0}}, kT0);
    ReplayCollector collector(machine, store_, baselines_, config_);
    const Timeline xvfb = run(machine, collector, 600).at("Xvfb");

    for (std::size_t t = 0; t < xvfb.size(); ++t) {
        EXPECT_LT(xvfb[t].score, 50U) << describe(xvfb[t], static_cast<std::int64_t>(t + 1));
        if (t >= 120) {
            EXPECT_EQ(xvfb[t].verdict, Verdict::Normal) << describe(xvfb[t], static_cast<std::int64_t>(t + 1));
        }
    }
    EXPECT_THAT(findings(xvfb.back().group.key), ::testing::IsEmpty());
}

// A sawtooth from 70 to 300 MiB every 5.5 s, read every second. While its history is short
// the least-squares line and parabola through a few teeth are steep: a one-minute fit of 230 MiB
// teeth passes the slope caps and the curvature of 0.1 MiB/min² that gives the whole
// acceleration bonus many times over, and its baseline for the age bucket it is in was learnt a
// few seconds earlier from its own lower readings. So a minute in it scores as a suspect, and
// its sentences say it is a minute of history. Once a few dozen teeth are in the window it is
// never a suspect again, yet it reads Watch at times (up to about 40): the idle and background
// shares give 18, monotonicity about 7, the release share takes back under 4, and the parabola
// through a window that starts and ends mid-tooth still bends enough for part of the
// acceleration bonus. Its monotonicity stays near 0.45: a three-reading average rises only when
// the reading three seconds on is higher, which for this tooth is less than half the time.
TEST_F(ReplayedSeries, SawtoothSettlesAsItsHistoryGrows) {
    ReplayMachine machine({{"sawtooth", sawtooth(70, 300, 5500), 10.0}}, kT0);
    ReplayCollector collector(machine, store_, baselines_, config_);
    const Timeline saw = run(machine, collector, 600).at("sawtooth");

    for (std::size_t t = 240; t < saw.size(); ++t) {
        EXPECT_LT(saw[t].score, 50U) << describe(saw[t], static_cast<std::int64_t>(t + 1));
        EXPECT_NEAR(saw[t].result.features.monotonicity_15m, 0.45, 0.03);
    }
    // The early accusation comes from the short history, and says so: its sentences name the
    // minute they rest on, not five or fifteen.
    const Shown& early = saw[59];
    EXPECT_GE(early.score, 50U) << describe(early, 60);
    EXPECT_GT(early.result.features.curvature_15m, 0.1) << describe(early, 60);
    EXPECT_THAT(early.result.reasons, Contains("Growing 11.0 MB/min over 59 seconds")) << describe(early, 60);
}

// The same sawtooth under a wrapped run at the same moment. The wrapped run reads it every two
// seconds, so its three-reading averages compare readings six seconds apart, just over one
// tooth: nearly every one "rises" (monotonicity 0.91 against the collector's 0.45), and the probe
// adds 15 points. Both are rules of the wrapped run (its own interval and the probe bonus), not
// a fault of the score; the collector reads the program every second.
TEST_F(ReplayedSeries, WrappedRunReadsTheSawtoothAtItsOwnInterval) {
    ReplayMachine machine({{"sawtooth", sawtooth(70, 300, 5500), 10.0}}, kT0);
    ReplayCollector collector(machine, store_, baselines_, config_);
    ReplayWrap wrap(machine, "sawtooth", config_);

    Shown popover;
    ScoreResult wrapped;
    for (int t = 1; t <= 480; ++t) {
        clock_.advance(1000);
        machine.play(clock_.now());
        popover = collector.tick().at("sawtooth");
        if (t % 2 == 0) wrapped = wrap.cycle();
    }
    EXPECT_NEAR(popover.result.features.monotonicity_15m, 0.45, 0.03);
    EXPECT_GT(wrapped.features.monotonicity_15m, 0.85);
    EXPECT_EQ(wrapped.features.probe_bonus, 15.0);
    EXPECT_THAT(wrapped.reasons, Contains("Developer probe session active, confidence elevated"));
    EXPECT_GT(wrapped.score, popover.score + 15) << describe(popover, 480);
}

// Steady growth to 3 GiB in five minutes, busy (40% CPU). Past the startup grace it scores 58
// and stays there: both slope terms are at their caps (20 at 5 MiB/min, 15 at 3 MiB/min, which
// 600 MiB/min passes a hundredfold), monotonicity adds 15 and the background share 8; a busy
// program earns no idle points, a straight line no acceleration bonus, and a program first seen
// in this run has no healthy baseline to be measured against. So it is a leak suspect, written
// to the findings log, and not a probable leak: the score weighs the shape of growth, not its
// size.
TEST_F(ReplayedSeries, SteadyGrowthToThreeGibIsASuspect) {
    ReplayMachine machine({{"grower", steady_growth(20 * kReplayMiB, 3 * kReplayGiB, 300), 40.0}}, kT0);
    ReplayCollector collector(machine, store_, baselines_, config_);
    const Timeline grower = run(machine, collector, 300).at("grower");

    for (std::size_t t = 125; t < grower.size(); ++t) {
        EXPECT_EQ(grower[t].score, 58U) << describe(grower[t], static_cast<std::int64_t>(t + 1));
        EXPECT_EQ(grower[t].verdict, Verdict::LeakSuspect);
    }
    const std::vector<FindingRecord> logged = findings(grower.back().group.key);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front().verdict, Verdict::LeakSuspect);
    EXPECT_THAT(grower.back().result.reasons, Contains("Growing 610.4 MB/min over 4 minutes"));
}

// While the hold still shows a growing program as Watch, the program teaches its baseline
// nothing: a baseline learnt from a leak would make the leak the measure of the next run.
TEST_F(ReplayedSeries, AHeldSuspectTeachesNoBaseline) {
    config_.suspect_hold_secs = 120;
    ReplayMachine machine({{"grower", steady_growth(20 * kReplayMiB, 3 * kReplayGiB, 300), 40.0}}, kT0);
    ReplayCollector collector(machine, store_, baselines_, config_);
    const Timeline grower = run(machine, collector, 240).at("grower");

    // The age buckets of the seconds it scored healthy, and of those only the hold showed so.
    std::set<std::uint64_t> healthy;
    std::set<std::uint64_t> held;
    for (const Shown& s : grower) {
        const std::uint64_t bucket = uptime_bucket(s.group.age_secs);
        if (s.score < config_.suspect_threshold) healthy.insert(bucket);
        if (s.score >= config_.suspect_threshold && s.verdict == Verdict::Watch) held.insert(bucket);
    }
    for (const std::uint64_t bucket : healthy) held.erase(bucket);
    ASSERT_FALSE(held.empty()) << "the hold should show the grower as Watch for a while";

    const std::lock_guard lock(baselines_.mutex);
    for (const auto& [key, record] : baselines_.index.records) {
        EXPECT_TRUE(healthy.contains(record.uptime_bucket_secs)) << "learnt at bucket " << record.uptime_bucket_secs;
    }
    EXPECT_FALSE(baselines_.index.records.empty());
}

// A program that leaked to 7.5 GiB and holds it, and an engine replaced after six minutes.
// The new engine's sampler has seen nothing of it: its history starts flat and its age counts
// from the new sampler's first sight, so it is in the startup grace (-15) and the first scan
// reads it as "very recently launched" (-18): 45 for a footprint of 4 GiB or more plus 8 for
// a machine with more than half its memory in use, less 18, is 35, below the 50 that replaces
// a growth score. After the first minute only growth scores, and a flat program shows none.
// So the replaced engine shows it as Normal: the rules of the sampler's age, the first scan and
// the growth score, not a miscomputation.
TEST_F(ReplayedSeries, LeakedMemoryHeldAcrossAnEngineReplacementReadsNormal) {
    ReplayMachine machine({{"grower", steady_growth(20 * kReplayMiB, 15 * kReplayGiB / 2, 300), 30.0}}, kT0);
    machine.platform()->set_ram(16 * kReplayGiB, 6 * kReplayGiB);
    {
        ReplayCollector first(machine, store_, baselines_, config_);
        const Timeline before = run(machine, first, 360).at("grower");
        ASSERT_GE(std::count_if(before.begin(), before.end(),
                                [](const Shown& s) { return s.verdict == Verdict::LeakSuspect; }),
                  100);
    }

    ReplayCollector replaced(machine, store_, baselines_, config_);
    EXPECT_TRUE(compute_bootstrap_flags(replaced.books(), clock_.now() + 1000).bootstrap_scan);
    const Timeline after = run(machine, replaced, 180).at("grower");
    for (std::size_t t = 0; t < after.size(); ++t) {
        EXPECT_EQ(after[t].verdict, Verdict::Normal) << describe(after[t], static_cast<std::int64_t>(t + 1));
        EXPECT_EQ(after[t].group.footprint_bytes, 15 * kReplayGiB / 2);
        EXPECT_THAT(after[t].result.reasons, Not(Contains("Initial scan, refining with history")));
    }
    EXPECT_DOUBLE_EQ(after.front().result.features.startup_grace_penalty, 1.0);
}

}  // namespace
}  // namespace tembrix::scoring
