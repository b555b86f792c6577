#include "ui/snapshot/growth_projection.hpp"

#include <cmath>

#include <fmt/format.h>

namespace tembrix::ui {

std::optional<double> minutes_until_ram_full(double rate, double curvature, double available_mib) {
    // NaN compares false everywhere, so it has to be ruled out before the gates below.
    if (!std::isfinite(rate) || !std::isfinite(curvature) || !std::isfinite(available_mib)) return std::nullopt;
    if (rate <= kProjectionMinRate || available_mib <= 0.0) return std::nullopt;
    double minutes = available_mib / rate;
    if (std::fabs(curvature) > kProjectionLinearCurvature) {
        // Growth that slows so fast that the parabola never reaches the limit (a negative
        // discriminant) keeps the linear figure: it is still growing now.
        const double discriminant = rate * rate + 2.0 * curvature * available_mib;
        if (discriminant >= 0.0) {
            const double root = (std::sqrt(discriminant) - rate) / curvature;
            if (root > 0.0) minutes = root;
        }
    }
    if (!std::isfinite(minutes) || minutes <= 0.0 || minutes > kProjectionLongestMinutes) return std::nullopt;
    return minutes;
}

std::string ram_full_text(double minutes) {
    if (minutes < 60.0) return fmt::format("~{:.0f}m until RAM full", minutes);
    if (minutes < 1440.0) return fmt::format("~{:.1f}h until RAM full", minutes / 60.0);
    return fmt::format("~{:.0f}d until RAM full", minutes / 1440.0);
}

}  // namespace tembrix::ui
