// How long until physical memory is full if a group keeps growing as it does now: the one
// projection behind a finding row's estimate and the incident card's change line. Each caller
// keeps its own gate on when the estimate is worth showing.
#pragma once

#include <optional>
#include <string>

namespace tembrix::ui {

// Growth at or below this rate (MiB per minute) is too slow to project.
inline constexpr double kProjectionMinRate = 0.1;
// Curvature magnitude up to which growth counts as linear (MiB per minute²).
inline constexpr double kProjectionLinearCurvature = 0.001;
// No estimate beyond one year, in minutes.
inline constexpr double kProjectionLongestMinutes = 525600.0;

// Minutes until `available_mib` is used up at `rate` MiB/min changing by `curvature` MiB/min²:
// the positive root of (a/2)·m² + r·m = M, or M / r when growth is linear. Nothing when the
// rate is at most 0.1, nothing is available, the result falls outside (0, 525,600], or an
// input is not a finite number. Decelerating growth whose quadratic has no real root keeps the
// linear figure M / r.
[[nodiscard]] std::optional<double> minutes_until_ram_full(double rate, double curvature, double available_mib);

// "~<m>m until RAM full" below an hour, "~<h>h ..." with one decimal below a day, else
// "~<d>d ...", each rounded by the decimal formatting (59.7 minutes read "~60m").
[[nodiscard]] std::string ram_full_text(double minutes);

}  // namespace tembrix::ui
