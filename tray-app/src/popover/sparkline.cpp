/*
 * Turns a QML list of per-mille history samples into the points of a small line chart. Data passes
 * through four steps: filter the list to whole numbers in range, thin it to a few picks, scale
 * those to their own range, then lay them out in the frame. Nothing is stored between calls, so
 * each call depends on its arguments alone.
 */
#include "sparkline.hpp"

#include "app/qml_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tembrix::app_ui {

namespace {

constexpr double lowest_point = 0.08;
constexpr double highest_point = 0.92;
constexpr std::uint16_t empty_history_value = 500;
// Kept clear above the highest and below the lowest possible point, in points.
constexpr double edge_inset = 2.0;


}  // namespace

std::vector<std::uint16_t> simplified_samples(std::span<const std::uint16_t> samples, int target_count) {
    const auto count = samples.size();
    if (target_count <= 0) return {};
    // An empty input also returns here, so the code below can rely on a first sample and on count
    // - 1 not wrapping.
    if (static_cast<std::size_t>(target_count) >= count) return {samples.begin(), samples.end()};
    // A single pick would make the divisor target_count - 1 below zero.
    if (target_count == 1) return {samples.front()};
    std::vector<std::uint16_t> kept;
    kept.reserve(static_cast<std::size_t>(target_count));
    // With 8 samples and a target of 6, the positions 0, 1.4, 2.8, 4.2, 5.6 and 7 pick the indexes
    // 0, 1, 3, 4, 6 and 7.
    for (int i = 0; i < target_count; ++i) {
        // std::round rounds halves away from zero; the product comes first so that the index of
        // the last pick is exactly count - 1.
        const double position = static_cast<double>(count - 1) * static_cast<double>(i) / static_cast<double>(target_count - 1);
        kept.push_back(samples[static_cast<std::size_t>(std::round(position))]);
    }
    return kept;
}

std::vector<double> simplified_normalized(std::span<const std::uint16_t> samples) {
    const std::uint16_t empty_history[] = {empty_history_value};
    const auto source = samples.empty() ? std::span<const std::uint16_t>(empty_history) : samples;
    const auto kept = simplified_samples(source, sparkline_point_count);
    const auto [low, high] = std::ranges::minmax(kept);
    const double range = static_cast<double>(high) - static_cast<double>(low);
    // Equal samples have a range of 0; dividing by 1 instead puts them all at 0.08, a flat line
    // near the bottom.
    const double divisor = range > 1.0 ? range : 1.0;
    std::vector<double> normalized;
    normalized.reserve(kept.size());
    for (const auto value : kept) {
        const double scaled = (static_cast<double>(value) - static_cast<double>(low)) / divisor;
        // The upper limit first, then the lower one.
        normalized.push_back(std::max(std::min(scaled, highest_point), lowest_point));
    }
    return normalized;
}

std::vector<QPointF> sparkline_points(std::span<const std::uint16_t> samples, double width, double height) {
    const auto values = simplified_normalized(samples);
    const auto n = values.size();
    // A single point gets the divisor 1, not 0, and lands at x = 0.
    const double divisor = static_cast<double>(std::max<std::size_t>(n, 2) - 1);
    const double usable_height = height - 2 * edge_inset;
    std::vector<QPointF> points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Subtracting from the height turns larger values upwards: at height 18, 0.92 gives y =
        // 3.12 and 0.08 gives 14.88.
        points.emplace_back(width * static_cast<double>(i) / divisor, height - usable_height * values[i] - edge_inset);
    }
    return points;
}

std::vector<std::uint16_t> sparkline_samples_of(const QVariant& samples) {
    std::vector<std::uint16_t> out;
    for (const auto& sample : plain_qml_value(samples).toList()) {
        switch (sample.typeId()) {
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
        case QMetaType::Double: break;
        default: continue;  // a text that reads as a number is still not a sample
        }
        bool ok = false;
        const double value = sample.toDouble(&ok);
        // Checked before the cast, since converting an out-of-range double to an integer is
        // undefined. A skipped entry leaves no gap; later samples move up.
        if (!ok || !std::isfinite(value) || value < 0 || value > std::numeric_limits<std::uint16_t>::max() ||
            value != std::floor(value)) {
            continue;
        }
        out.push_back(static_cast<std::uint16_t>(value));
    }
    return out;
}

QVariantList SparklineLogic::points(const QVariant& samples, double width, double height) {
    QVariantList out;
    for (const auto& point : sparkline_points(sparkline_samples_of(samples), width, height)) out.push_back(point);
    return out;
}

}  // namespace tembrix::app_ui
