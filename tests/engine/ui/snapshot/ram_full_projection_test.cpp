// The "until RAM full" estimate of a finding row and of the lead card, for footprint series
// replayed through the collector's own steps (one reading a second): the estimate follows the
// rate shown beside it unless the growth really accelerates.
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/scoring/replay.hpp"
#include "support/monitor_fixtures.hpp"
#include "ui/snapshot/popover_snapshot.hpp"

namespace tembrix::ui {
namespace {

using scoring::testing::kReplayMiB;
using scoring::testing::Recording;
using scoring::testing::ReplayCollector;
using scoring::testing::ReplayMachine;
using scoring::testing::sawtooth;
using scoring::testing::Shown;
using scoring::testing::steady_growth;

constexpr std::int64_t kReplayStartMs = 1'700'000'000'000;
constexpr std::uint64_t kAvailable = 20 * testing::kGiB;
constexpr double kAvailableMib = static_cast<double>(kAvailable) / 1048576.0;

// "~58m until RAM full", "~1.5h …", "~3d …" read back as minutes, with half the text's last
// step: the rounding it may hide.
struct Estimate {
    double minutes;
    double rounding;
};

std::optional<Estimate> minutes_of(const std::optional<std::string>& estimate) {
    if (!estimate) return std::nullopt;
    const std::string& text = *estimate;
    const std::size_t unit = text.find_first_of("mhd");
    const double value = std::stod(text.substr(1, unit - 1));
    if (text[unit] == 'h') return Estimate{value * 60.0, 3.0};
    if (text[unit] == 'd') return Estimate{value * 1440.0, 720.0};
    return Estimate{value, 0.5};
}

// The popover of a machine with 20 GiB available where the group is the only suspect.
PopoverSnapshot snapshot_with(const Shown& shown) {
    AppGroup group = shown.group;
    group.score.verdict = Verdict::LeakSuspect;
    group.score.score = std::max<std::uint32_t>(group.score.score, 60);
    const app::MonitorState state =
        testing::make_monitor_state({group}, PressureLevel::Normal, 32 * testing::kGiB, kAvailable);
    return build_popover_snapshot(state, {}, TembrixConfig{}, {}, {}, std::nullopt);
}

// The group's row estimate.
std::optional<Estimate> row_estimate(const Shown& shown) {
    const PopoverSnapshot snapshot = snapshot_with(shown);
    for (const FindingSnapshot& row : snapshot.rows) {
        if (row.key == shown.group.key) return minutes_of(row.exhaustion_estimate);
    }
    ADD_FAILURE() << "no row for " << shown.group.key;
    return std::nullopt;
}

// The estimate in the lead card's change line ("…; ~50m until RAM full; …"), when it shows one.
std::optional<Estimate> card_estimate(const Shown& shown) {
    const std::optional<std::string> line = snapshot_with(shown).incident.change_line;
    if (!line) return std::nullopt;
    const std::size_t end = line->find(" until RAM full");
    if (end == std::string::npos) return std::nullopt;
    const std::size_t start = line->rfind('~', end);
    return minutes_of(line->substr(start, end - start) + " until RAM full");
}

std::string describe(const Shown& s, int second, std::optional<Estimate> estimate) {
    return fmt::format("second {}: slope1 {:.1f} slope5 {:.1f} slope15 {:.1f} curvature {:.3f} footprint {} MiB, "
                       "peak {} MiB, estimate {} min",
                       second, s.group.slope_1m, s.group.slope_5m, s.group.slope_15m,
                       s.result.features.curvature_15m, s.group.footprint_bytes / kReplayMiB,
                       s.group.peak_footprint_bytes / kReplayMiB,
                       estimate ? fmt::format("{:.1f}", estimate->minutes) : "none");
}

class RamFullProjection : public ::testing::Test {
protected:
    // Every program's collector reading at each second from 1 to `seconds`.
    std::map<std::string, std::vector<Shown>> run(std::vector<Recording> recordings, int seconds) {
        ReplayMachine machine(std::move(recordings), kReplayStartMs);
        ReplayCollector collector(machine, store_, baselines_, config_);
        std::map<std::string, std::vector<Shown>> timelines;
        for (int t = 0; t < seconds; ++t) {
            clock_.advance(1000);
            machine.play(clock_.now());
            for (auto& [name, shown] : collector.tick()) timelines[name].push_back(std::move(shown));
        }
        return timelines;
    }

    ::tembrix::testing::ScopedHome home_;
    clock::ScopedTestClock clock_{kReplayStartMs};
    SharedStore store_ = scoring::testing::open_replay_store(home_.path());
    scoring::SharedBaselineIndex baselines_;
    TembrixConfig config_;
};

// A steady leak, smooth or in 57 MiB steps every ten seconds, after its first minute: the
// estimate stays within a fifth of available ÷ rate, whatever the short fit's curvature.
TEST_F(RamFullProjection, SteadyLeakFollowsItsRate) {
    const auto steps = [](std::int64_t second) {
        return (100 + 57 * static_cast<std::uint64_t>(second / 10)) * kReplayMiB;
    };
    const auto timelines = run({{"smooth", steady_growth(100 * kReplayMiB, (100 + 342 * 15) * kReplayMiB, 900), 30.0},
                                {"stepped", steps, 30.0}},
                               600);
    for (const auto& [name, timeline] : timelines) {
        for (int t = 60; t < static_cast<int>(timeline.size()); t += 7) {
            const Shown& s = timeline[static_cast<std::size_t>(t)];
            const std::optional<Estimate> estimate = row_estimate(s);
            ASSERT_TRUE(estimate) << name << " " << describe(s, t + 1, estimate);
            const double linear = kAvailableMib / s.group.slope_15m;
            EXPECT_NEAR(estimate->minutes, linear, linear / 5.0 + estimate->rounding)
                << name << " " << describe(s, t + 1, estimate);
            if (const std::optional<Estimate> on_card = card_estimate(s)) {
                EXPECT_EQ(on_card->minutes, estimate->minutes) << name << " " << describe(s, t + 1, estimate);
            }
        }
    }
}

// A sawtooth, fast or slow, is never projected to fill memory sooner than its rate gives, even
// on a rising edge where the short fit bends steeply upward.
TEST_F(RamFullProjection, SawtoothIsNeverSoonerThanItsRate) {
    const auto timelines =
        run({{"fast", sawtooth(70, 300, 5500), 10.0}, {"slow", sawtooth(100, 2100, 180'000), 10.0}}, 600);
    int estimates = 0;
    for (const auto& [name, timeline] : timelines) {
        for (int t = 60; t < static_cast<int>(timeline.size()); t += 3) {
            const Shown& s = timeline[static_cast<std::size_t>(t)];
            const std::optional<Estimate> estimate = row_estimate(s);
            if (!estimate) continue;
            ++estimates;
            const double linear = kAvailableMib / s.group.slope_15m;
            EXPECT_GE(estimate->minutes + estimate->rounding, linear) << name << " " << describe(s, t + 1, estimate);
        }
    }
    EXPECT_GT(estimates, 0) << "no sawtooth reading had an estimate to check";
}

// A leak whose rate climbs from 10 to 200 MiB/min over fifteen minutes: once its rate has grown
// over the window, the estimate is sooner than its rate alone gives, on the row and on the card.
TEST_F(RamFullProjection, AcceleratingLeakIsProjectedSooner) {
    const auto accelerating = [](std::int64_t second) {
        const double m = static_cast<double>(second) / 60.0;
        return static_cast<std::uint64_t>((100.0 + 10.0 * m + 190.0 / 30.0 * m * m) * static_cast<double>(kReplayMiB));
    };
    const std::vector<Shown> timeline = run({{"speeding", accelerating, 30.0}}, 900).at("speeding");
    for (int t = 360; t < static_cast<int>(timeline.size()); t += 30) {
        const Shown& s = timeline[static_cast<std::size_t>(t)];
        const std::optional<Estimate> estimate = row_estimate(s);
        ASSERT_TRUE(estimate) << describe(s, t + 1, estimate);
        EXPECT_LT(estimate->minutes + estimate->rounding, 0.8 * kAvailableMib / s.group.slope_15m)
            << describe(s, t + 1, estimate);
        const std::optional<Estimate> on_card = card_estimate(s);
        ASSERT_TRUE(on_card) << describe(s, t + 1, estimate);
        EXPECT_EQ(on_card->minutes, estimate->minutes) << describe(s, t + 1, estimate);
    }
}

}  // namespace
}  // namespace tembrix::ui
