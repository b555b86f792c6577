// Machine memory pressure: one RAM reading per tick, classified into a level and run
// through a latch that rises at once and falls back to normal only after three calm ticks.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/process_platform.hpp"
#include "store/enums.hpp"

namespace tembrix::scoring {

// The tick's pressure: the latch carried from tick to tick plus this tick's reading.
// A default value is the latch at the collector's start (normal, no episode).
struct PressureState {
    bool episode_active = false;
    std::int64_t episode_opened_ms = 0;
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;  // clamped to the total
    double used_fraction = 0.0;
    std::int64_t sampled_at_ms = 0;
    std::uint32_t raw_streak = 0;     // non-normal readings in a row at the same raw level
    std::uint32_t normal_streak = 0;  // normal readings in a row
    PressureLevel level = PressureLevel::Normal;      // latched
    PressureLevel raw_level = PressureLevel::Normal;  // this tick's reading

    bool operator==(const PressureState&) const = default;
};

// One RAM reading, classified.
struct PressureReading {
    PressureLevel level = PressureLevel::Normal;
    std::uint64_t used_bytes = 0;
    std::uint64_t available_bytes = 0;
    double used_fraction = 0.0;

    bool operator==(const PressureReading&) const = default;
};

// Installed RAM in bytes; 0 when it cannot be read.
[[nodiscard]] std::uint64_t total_ram_bytes(const platform::ProcessPlatform& platform);
// RAM the system could hand out without swapping, in bytes, not clamped to the total; 0 when
// it cannot be read.
[[nodiscard]] std::uint64_t available_ram_bytes(const platform::ProcessPlatform& platform);

// One reading of the machine's memory for the pressure step; nothing when it failed. A failed
// reading is no measurement, so callers leave the pressure as it was. The failure is logged as a
// warning with its cause when the readings start failing, and not again until one has succeeded.
[[nodiscard]] std::optional<platform::MemoryReading> read_memory(const platform::ProcessPlatform& platform);

// Classifies a reading. A total of 0 counts as 1 byte, so an unreadable machine reads as
// emergency rather than dividing by zero; the available bytes are clamped to the total.
[[nodiscard]] PressureReading classify_pressure_level(std::uint64_t total, std::uint64_t available);

// The pressure state of one reading on its own, for states made outside the collector's loop
// (the service's first state, the rescan after an action, a one-time scan): there is no history
// to hold a level up or down, so the reading's level stands as it is.
[[nodiscard]] PressureState unlatched_pressure(const PressureReading& reading, std::int64_t now_ms);

// Runs one raw level through the latch. Only the latch members change (episode, streaks,
// levels); the reading members are carried over untouched.
[[nodiscard]] PressureState update_pressure_latch(const PressureState& latch, PressureLevel raw_level,
                                                  std::int64_t now_ms);

// The collector's pressure step: classify the reading, latch it and stamp the result with
// the reading and the tick's sampling time. The returned value is the next tick's latch.
[[nodiscard]] PressureState latch_pressure_reading(const PressureState& latch, std::uint64_t total,
                                                   std::uint64_t available, std::int64_t sampled_at_ms);

}  // namespace tembrix::scoring
