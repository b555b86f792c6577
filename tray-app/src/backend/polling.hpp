// The polling period of the stdio client follows the engine's refresh interval, within bounds,
// and ignores changes too small to matter so that the timer keeps its phase.
#pragma once

#include <cstdint>
#include <optional>

namespace tembrix::app_ui {

inline constexpr double min_polling_seconds = 0.5;
inline constexpr double max_polling_seconds = 10.0;
inline constexpr double polling_change_threshold_seconds = 0.05;

// The clamped interval to switch to, or nothing when the change is not taken (not forced and
// less than 0.05 s away from `current`).
[[nodiscard]] std::optional<double> next_polling_interval(double current, double requested, bool force);

// Whole milliseconds, halves away from zero.
[[nodiscard]] std::int64_t polling_period_ms(double seconds);

}  // namespace tembrix::app_ui
