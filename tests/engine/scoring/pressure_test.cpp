// Memory pressure: the bands of a reading and the latch that carries the level from tick to tick.
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fake_platform.hpp"
#include "scoring/pressure.hpp"

namespace tembrix::scoring {
namespace {

constexpr std::uint64_t kGiB = 1073741824ULL;
using L = PressureLevel;

// ---- bands ----------------------------------------------------------------------------------

struct BandCase {
    // Becomes part of the generated test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    std::string name;
    std::uint64_t total;
    // The value as read, which may exceed the total. The expected result after limiting it is in
    // clamped_available.
    std::uint64_t available;
    PressureLevel level;
    std::uint64_t used;
    std::uint64_t clamped_available;

    // gtest finds this function by argument-dependent lookup and prints the case's name where it
    // would otherwise dump the bytes of the struct.
    friend void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }
};

class PressureBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(PressureBands, ClassifiesReading) {
    const BandCase& c = GetParam();
    const PressureReading reading = classify_pressure_level(c.total, c.available);
    EXPECT_EQ(reading.level, c.level);
    EXPECT_EQ(reading.used_bytes, c.used);
    EXPECT_EQ(reading.available_bytes, c.clamped_available);
    // The classifier treats a total of 0 as one byte, so the expected fraction needs the same
    // divisor. With 5 GiB available and an unknown total, used is 0 and the fraction is 0 / 1, yet
    // the level is still emergency because just one byte counts as free.
    const double total_or_one = c.total == 0 ? 1.0 : static_cast<double>(c.total);
    EXPECT_DOUBLE_EQ(reading.used_fraction, static_cast<double>(c.used) / total_or_one);
}

// Share used and bytes free decide together. 60 of 64 GiB and 30 of 32 GiB are both 0.9375 used,
// but 4 GiB free is high and 2 GiB free is emergency. The bounds on free memory belong to the more
// severe level: exactly 6 GiB free of 64 is elevated, and one byte more is normal.
INSTANTIATE_TEST_SUITE_P(
    Readings, PressureBands,
    ::testing::Values(
        // 0.906 used: too much free for high, not more than 6 GiB free for normal.
        BandCase{"big_machine_6GiB_free_is_elevated", 64 * kGiB, 6 * kGiB, L::Elevated, 58 * kGiB, 6 * kGiB},
        BandCase{"big_machine_one_byte_more_is_normal", 64 * kGiB, 6 * kGiB + 1, L::Normal, 58 * kGiB - 1,
                 6 * kGiB + 1},
        BandCase{"big_machine_4GiB_free_above_088_is_high", 64 * kGiB, 4 * kGiB, L::High, 60 * kGiB, 4 * kGiB},
        // 0.875 used is below 0.88, where 2 GiB free is still high.
        BandCase{"2GiB_free_below_088_is_high", 16 * kGiB, 2 * kGiB, L::High, 14 * kGiB, 2 * kGiB},
        BandCase{"1GiB_free_above_093_is_emergency", 16 * kGiB, kGiB, L::Emergency, 15 * kGiB, kGiB},
        BandCase{"2GiB_free_above_093_is_emergency", 32 * kGiB, 2 * kGiB, L::Emergency, 30 * kGiB, 2 * kGiB},
        BandCase{"1GiB_free_below_093_is_emergency", 8 * kGiB, kGiB, L::Emergency, 7 * kGiB, kGiB},
        BandCase{"just_over_1GiB_free_below_093_is_high", 8 * kGiB, kGiB + 1, L::High, 7 * kGiB - 1, kGiB + 1},
        BandCase{"small_machine_3GiB_free_is_elevated", 8 * kGiB, 3 * kGiB, L::Elevated, 5 * kGiB, 3 * kGiB},
        BandCase{"small_machine_over_3GiB_free_is_normal", 8 * kGiB, 3 * kGiB + 1, L::Normal, 5 * kGiB - 1,
                 3 * kGiB + 1},
        BandCase{"above_080_needs_more_than_6GiB_free", 32 * kGiB, 6 * kGiB, L::Elevated, 26 * kGiB, 6 * kGiB},
        BandCase{"available_above_total_is_clamped", 8 * kGiB, 9 * kGiB, L::Normal, 0, 8 * kGiB},
        // Failed readings: a total of 0 counts as one byte, and nothing free is full.
        BandCase{"unknown_total_is_emergency", 0, 5 * kGiB, L::Emergency, 0, 1},
        BandCase{"unknown_total_and_available_is_emergency", 0, 0, L::Emergency, 1, 0},
        BandCase{"nothing_available_is_emergency", 16 * kGiB, 0, L::Emergency, 16 * kGiB, 0}),
    [](const auto& info) { return info.param.name; });

// ---- latch ----------------------------------------------------------------------------------

struct Expect {
    PressureLevel raw;
    PressureLevel level;
    // Readings in a row at the same level other than normal. A normal reading sets it to 0, and a
    // change between two other levels restarts it at 1.
    std::uint32_t raw_streak;
    // Normal readings in a row. Any other reading sets it back to 0, and the latched level drops
    // when it reaches 3.
    std::uint32_t normal_streak;
    bool episode_active;
    // Time of the reading that opened the latest episode. It stays 0 until the first one and keeps
    // its value after an episode closes, so it means a running episode only together with
    // episode_active.
    std::int64_t episode_opened_ms;
};

struct LatchCase {
    std::string name;
    std::vector<Expect> steps;  // step i is read at (i + 1) * 1000 ms

    friend void PrintTo(const LatchCase& c, std::ostream* os) { *os << c.name; }
};

class PressureLatch : public ::testing::TestWithParam<LatchCase> {};

TEST_P(PressureLatch, FollowsReadings) {
    PressureState latch;  // as the collector starts
    std::int64_t now = 0;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Expect& step = GetParam().steps[i];
        now += 1000;
        // The result is fed back in, so each step depends on all those before it and the steps of
        // a case cannot be reordered or checked alone.
        latch = update_pressure_latch(latch, step.raw, now);
        // Names the failing step, counted from 1, since all steps share the same assertions.
        SCOPED_TRACE("reading " + std::to_string(i + 1));
        EXPECT_EQ(latch.raw_level, step.raw);
        EXPECT_EQ(latch.level, step.level);
        EXPECT_EQ(latch.raw_streak, step.raw_streak);
        EXPECT_EQ(latch.normal_streak, step.normal_streak);
        EXPECT_EQ(latch.episode_active, step.episode_active);
        EXPECT_EQ(latch.episode_opened_ms, step.episode_opened_ms);
    }
}

// A rise takes effect at once, while a fall needs three normal readings in a row and then goes
// straight to normal. In the third case high opens the episode at 1000, two normals are undone by
// an elevated reading, and only the third normal of the next run, at 7000, closes it. In the last
// case the episode ends at 4000, so the high reading at 5000 opens a new one with its own start.
INSTANTIATE_TEST_SUITE_P(
    Sequences, PressureLatch,
    ::testing::Values(
        LatchCase{"calm_machine_stays_normal",
                  {{L::Normal, L::Normal, 0, 1, false, 0},
                   {L::Normal, L::Normal, 0, 2, false, 0},
                   {L::Normal, L::Normal, 0, 3, false, 0}}},
        LatchCase{"holds_high_through_lower_readings",
                  {{L::High, L::High, 1, 0, true, 1000},
                   {L::Elevated, L::High, 1, 0, true, 1000},
                   {L::Elevated, L::High, 2, 0, true, 1000}}},
        LatchCase{"drops_only_on_third_normal_in_a_row",
                  {{L::High, L::High, 1, 0, true, 1000},
                   {L::Normal, L::High, 0, 1, true, 1000},
                   {L::Normal, L::High, 0, 2, true, 1000},
                   {L::Elevated, L::High, 1, 0, true, 1000},
                   {L::Normal, L::High, 0, 1, true, 1000},
                   {L::Normal, L::High, 0, 2, true, 1000},
                   {L::Normal, L::Normal, 0, 3, false, 1000}}},
        LatchCase{"never_steps_down_between_non_normal_levels",
                  {{L::Emergency, L::Emergency, 1, 0, true, 1000},
                   {L::High, L::Emergency, 1, 0, true, 1000}}},
        LatchCase{"raw_streak_restarts_when_raw_level_changes",
                  {{L::High, L::High, 1, 0, true, 1000},
                   {L::High, L::High, 2, 0, true, 1000},
                   {L::Elevated, L::High, 1, 0, true, 1000},
                   {L::High, L::High, 1, 0, true, 1000},
                   {L::High, L::High, 2, 0, true, 1000}}},
        LatchCase{"rising_within_an_episode_keeps_its_start",
                  {{L::Elevated, L::Elevated, 1, 0, true, 1000},
                   {L::High, L::High, 1, 0, true, 1000},
                   {L::Emergency, L::Emergency, 1, 0, true, 1000}}},
        LatchCase{"next_episode_opens_at_its_own_reading",
                  {{L::Elevated, L::Elevated, 1, 0, true, 1000},
                   {L::Normal, L::Elevated, 0, 1, true, 1000},
                   {L::Normal, L::Elevated, 0, 2, true, 1000},
                   {L::Normal, L::Normal, 0, 3, false, 1000},
                   {L::High, L::High, 1, 0, true, 5000}}}),
    [](const auto& info) { return info.param.name; });

TEST(PressureLatchState, StreaksStopAtTheirLimit) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    PressureState calm;
    // One more normal reading would wrap an unsigned counter to 0, which would read as if the calm
    // run had just been broken.
    calm.normal_streak = kMax;
    EXPECT_EQ(update_pressure_latch(calm, L::Normal, 1).normal_streak, kMax);

    PressureState busy;
    busy.level = L::High;
    // The raw level must match the next reading. Otherwise the streak would restart at 1 and the
    // limit would not be reached.
    busy.raw_level = L::High;
    busy.episode_active = true;
    busy.raw_streak = kMax;
    EXPECT_EQ(update_pressure_latch(busy, L::High, 1).raw_streak, kMax);
}

TEST(PressureLatchState, TickStateCarriesReadingAndSamplingTime) {
    PressureState previous;
    previous.used_bytes = 123;  // last tick's reading must not leak into the latch update
    const PressureState latched = update_pressure_latch(previous, L::High, 5000);
    // The latch update works on levels, streaks and the episode alone. The old 123 passes through
    // unchanged, and sampled_at_ms stays 0 although the update was given 5000.
    EXPECT_EQ(latched.used_bytes, 123U);
    EXPECT_EQ(latched.sampled_at_ms, 0);

    // This call does the whole tick: it latches the level and also stores the new reading and its
    // time. 16 - 2 leaves 14 GiB used, and 14 / 16 is 0.875. It starts again from previous, not
    // from latched, so the episode opens at 7000 and not at 5000.
    const PressureState tick = latch_pressure_reading(previous, 16 * kGiB, 2 * kGiB, 7000);
    EXPECT_EQ(tick.raw_level, L::High);
    EXPECT_EQ(tick.level, L::High);
    EXPECT_EQ(tick.used_bytes, 14 * kGiB);
    EXPECT_EQ(tick.available_bytes, 2 * kGiB);
    EXPECT_DOUBLE_EQ(tick.used_fraction, 0.875);
    EXPECT_EQ(tick.sampled_at_ms, 7000);
    EXPECT_EQ(tick.episode_opened_ms, 7000);
}

// ---- RAM readings ---------------------------------------------------------------------------

TEST(PressureRam, ReadsThroughThePlatform) {
    platform::FakePlatform fake;
    // More available than the total, which shows that neither reader limits its value.
    fake.set_ram(16 * kGiB, 20 * kGiB);
    EXPECT_EQ(total_ram_bytes(fake), 16 * kGiB);
    // Returned as read; clamping is the classifier's job.
    EXPECT_EQ(available_ram_bytes(fake), 20 * kGiB);
}

TEST(PressureRam, FailedReadingsGiveZeroAndClassifyAsEmergency) {
    const platform::FakePlatform unreadable;  // no RAM readings scripted
    const std::uint64_t total = total_ram_bytes(unreadable);
    const std::uint64_t available = available_ram_bytes(unreadable);
    EXPECT_EQ(total, 0U);
    EXPECT_EQ(available, 0U);
    // Two failed readings end at the severe end of the scale: the total counts as one byte and
    // none of it is free, so a platform that cannot read its memory does not pass as normal.
    EXPECT_EQ(classify_pressure_level(total, available).level, L::Emergency);
}

// Runs against the real machine, whose numbers change from run to run, so only loose bounds can be
// checked.
TEST(PressureRam, LinuxMachineReportsItsMemory) {
    const auto linux_platform = platform::make_linux_platform();
    const std::uint64_t total = total_ram_bytes(*linux_platform);
    EXPECT_GT(total, 0U);
    EXPECT_GT(available_ram_bytes(*linux_platform), 0U);
    // Available memory is read a second time here and may differ from the value checked above. The
    // bound holds regardless, because the classifier limits it to the total.
    EXPECT_LE(classify_pressure_level(total, available_ram_bytes(*linux_platform)).available_bytes, total);
}

}  // namespace
}  // namespace tembrix::scoring
