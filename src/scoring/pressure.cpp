#include "scoring/pressure.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "common/log.hpp"

namespace tembrix::scoring {

namespace {

constexpr std::uint64_t kGiB = 1073741824ULL;

// A band splits at a used fraction: readings at or above it use the first limit on the
// available bytes, readings below it the second.
struct Band {
    double fraction;
    std::uint64_t limit_at_or_above;
    std::uint64_t limit_below;
};

constexpr Band kEmergency{0.93, 2 * kGiB, 1 * kGiB};  // available at most the limit
constexpr Band kHigh{0.88, 4 * kGiB, 2 * kGiB};       // available at most the limit
constexpr Band kNormal{0.80, 6 * kGiB, 3 * kGiB};     // available above the limit

std::uint64_t band_limit(const Band& band, double used_fraction) {
    return used_fraction >= band.fraction ? band.limit_at_or_above : band.limit_below;
}

std::uint32_t next_saturating(std::uint32_t value) {
    return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

}  // namespace

std::uint64_t total_ram_bytes(const platform::ProcessPlatform& platform) { return platform.total_ram_bytes(); }

std::uint64_t available_ram_bytes(const platform::ProcessPlatform& platform) {
    return platform.available_ram_bytes();
}

std::optional<platform::MemoryReading> read_memory(const platform::ProcessPlatform& platform) {
    // Shared by every reader in the process (the collector, the rescan after an action, the
    // service's first state): a machine that cannot be read says so once, not once a tick.
    static std::atomic<bool> failing{false};
    auto reading = platform.read_memory();
    if (reading) {
        failing.store(false, std::memory_order_relaxed);
        return *reading;
    }
    if (!failing.exchange(true, std::memory_order_relaxed)) {
        log::logger("tembrix::app")
            ->warn("memory reading failed, pressure keeps its last reading: {}", reading.error().to_string());
    }
    return std::nullopt;
}

PressureReading classify_pressure_level(std::uint64_t total, std::uint64_t available) {
    const std::uint64_t total_or_one = std::max<std::uint64_t>(total, 1);
    PressureReading reading;
    reading.available_bytes = std::min(total_or_one, available);
    reading.used_bytes = total_or_one - reading.available_bytes;
    reading.used_fraction = static_cast<double>(reading.used_bytes) / static_cast<double>(total_or_one);

    const double f = reading.used_fraction;
    const std::uint64_t avail = reading.available_bytes;
    if (avail <= band_limit(kEmergency, f)) {
        reading.level = PressureLevel::Emergency;
    } else if (avail <= band_limit(kHigh, f)) {
        reading.level = PressureLevel::High;
    } else if (avail > band_limit(kNormal, f)) {
        reading.level = PressureLevel::Normal;
    } else {
        reading.level = PressureLevel::Elevated;
    }
    return reading;
}

PressureState unlatched_pressure(const PressureReading& reading, std::int64_t now_ms) {
    const bool calm = reading.level == PressureLevel::Normal;
    PressureState pressure;
    pressure.episode_active = !calm;
    pressure.episode_opened_ms = calm ? 0 : now_ms;
    pressure.used_bytes = reading.used_bytes;
    pressure.available_bytes = reading.available_bytes;
    pressure.used_fraction = reading.used_fraction;
    pressure.sampled_at_ms = now_ms;
    pressure.raw_streak = calm ? 0 : 1;
    pressure.normal_streak = calm ? 1 : 0;
    pressure.level = reading.level;
    pressure.raw_level = reading.level;
    return pressure;
}

PressureState update_pressure_latch(const PressureState& latch, PressureLevel raw_level, std::int64_t now_ms) {
    PressureState next = latch;
    if (raw_level == PressureLevel::Normal) {
        next.raw_streak = 0;
        next.raw_level = PressureLevel::Normal;
        next.normal_streak = next_saturating(latch.normal_streak);
        // Only the third calm reading in a row lets the level fall, so a single dip below
        // the bands does not end an episode.
        if (latch.normal_streak >= 2) {
            next.level = PressureLevel::Normal;
            next.episode_active = false;
        }
        return next;
    }

    next.raw_streak = raw_level == latch.raw_level ? next_saturating(latch.raw_streak) : 1;
    next.normal_streak = 0;
    if (raw_level >= latch.level) {
        // Rising, or back at the latched level: open an episode unless one is running.
        next.level = raw_level;
        if (!latch.episode_active) next.episode_opened_ms = now_ms;
        next.episode_active = true;
    }
    // Below the latched level the level holds: it never steps down between non-normal levels.
    next.raw_level = raw_level;
    return next;
}

PressureState latch_pressure_reading(const PressureState& latch, std::uint64_t total, std::uint64_t available,
                                     std::int64_t sampled_at_ms) {
    const PressureReading reading = classify_pressure_level(total, available);
    PressureState state = update_pressure_latch(latch, reading.level, sampled_at_ms);
    state.used_bytes = reading.used_bytes;
    state.available_bytes = reading.available_bytes;
    state.used_fraction = reading.used_fraction;
    state.sampled_at_ms = sampled_at_ms;
    return state;
}

}  // namespace tembrix::scoring
