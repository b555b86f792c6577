/*
 * Bounds a requested refresh interval, drops negligible changes and converts seconds to a timer
 * period.
 */
#include "backend/polling.hpp"

#include <cmath>

namespace tembrix::app_ui {

std::optional<double> next_polling_interval(double current, double requested, bool force) {
    double clamped = requested <= min_polling_seconds ? min_polling_seconds : requested;
    if (clamped > max_polling_seconds) clamped = max_polling_seconds;
    // Compares the clamped value: at 10.0 now, a request for 60 clamps to 10.0 and changes
    // nothing.
    if (!force && std::abs(clamped - current) < polling_change_threshold_seconds) return std::nullopt;
    return clamped;
}

std::int64_t polling_period_ms(double seconds) { return std::llround(seconds * 1000.0); }

}  // namespace tembrix::app_ui
