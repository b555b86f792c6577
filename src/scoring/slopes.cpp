#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

namespace {

// Below these the fitted times carry no spread and the slope is taken as flat. The history
// fit uses the machine epsilon, the merged-list fit a fixed 1e-12.
constexpr double kGrowthDenominatorFloor = 1e-12;
constexpr double kWindowDenominatorFloor = std::numeric_limits<double>::epsilon();
constexpr double kMsPerMinute = 60000.0;
constexpr double kMibPerByte = 9.5367431640625e-7;  // 2^-20

}  // namespace

namespace {

const FootprintSample& deref(const FootprintSample* sample) { return *sample; }
const FootprintSample& deref(const FootprintSample& sample) { return sample; }

// Ordinary least squares of footprint over time for the samples at or after `cutoff`, in list
// order, converted to MiB per minute. A denominator below `floor` means no spread in time.
template <typename Samples>
double fit_slope(const Samples& samples, std::int64_t cutoff, double floor) {
    // x is measured from the first kept sample so that epoch-sized times keep their precision.
    bool have_first = false;
    double t0 = 0.0;
    double n = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double sxy = 0.0;
    for (const auto& item : samples) {
        const FootprintSample& sample = deref(item);
        if (sample.time_ms < cutoff) {
            continue;
        }
        if (!have_first) {
            t0 = static_cast<double>(sample.time_ms);
            have_first = true;
        }
        const double x = static_cast<double>(sample.time_ms) - t0;
        const double y = static_cast<double>(sample.footprint_bytes);
        n += 1.0;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    if (n < 2.0) {
        return 0.0;
    }
    const double d = n * sxx - sx * sx;
    if (std::fabs(d) < floor) {
        return 0.0;
    }
    const double bytes_per_ms = (n * sxy - sx * sy) / d;
    return bytes_per_ms * kMsPerMinute * kMibPerByte;
}

}  // namespace

double growth_slope(std::span<const FootprintSample* const> samples, std::int64_t window_ms, std::int64_t newest_ms) {
    if (samples.size() < 2) {
        return 0.0;
    }
    return fit_slope(samples, saturating_sub(newest_ms, window_ms), kGrowthDenominatorFloor);
}

double window_slope(std::span<const FootprintSample* const> samples, std::int64_t window_ms) {
    if (samples.size() < 2) {
        return 0.0;
    }
    const std::int64_t newest = samples.back()->time_ms;
    return fit_slope(samples, saturating_sub(newest, window_ms), kWindowDenominatorFloor);
}

double window_slope(const FootprintHistory& history, std::int64_t window_ms) {
    if (history.size() < 2) {
        return 0.0;
    }
    const std::int64_t newest = history.back().time_ms;
    return fit_slope(history, saturating_sub(newest, window_ms), kWindowDenominatorFloor);
}

bool growth_accelerating(const AppGroup& group) {
    constexpr double kMinCurvature = 0.001;   // MiB per minute²: below this growth is linear
    constexpr double kMinRate = 0.1;          // MiB per minute: slower growth is flat
    constexpr double kRateRise = 1.05;        // a rate that grew by more than its noise
    constexpr double kNearPeak = 0.9;
    const double curvature = group.score.features.curvature_15m;
    if (!std::isfinite(curvature) || !(curvature > kMinCurvature)) return false;
    if (!std::isfinite(group.slope_15m) || !(group.slope_15m > kMinRate)) return false;
    if (!std::isfinite(group.slope_5m) || !std::isfinite(group.slope_1m)) return false;
    // A footprint that fell at any reading of the window has freed memory: a sawtooth, or steps
    // with releases, whose rising edge a short fit reads as acceleration.
    if (group.score.features.release_ratio != 0.0) return false;
    if (group.trend_span_ms > kWindow5mMs) {
        // Three windows of different history: the rate rose from the longest to the newest.
        if (!(group.slope_5m > kRateRise * group.slope_15m) || !(group.slope_1m > kRateRise * group.slope_5m)) {
            return false;
        }
    } else if (!(group.slope_1m > kRateRise * group.slope_5m)) {
        return false;
    }
    // Below nine tenths of its peak the group has freed memory it held before.
    return static_cast<double>(group.footprint_bytes) >= kNearPeak * static_cast<double>(group.peak_footprint_bytes);
}

double projection_curvature(const AppGroup& group) {
    const double curvature = group.score.features.curvature_15m;
    if (!std::isfinite(curvature)) return curvature;
    return growth_accelerating(group) ? curvature : 0.0;
}

std::vector<const FootprintSample*> merge_histories(std::span<const FootprintHistory* const> histories) {
    std::size_t total = 0;
    for (const FootprintHistory* history : histories) {
        total += history->size();
    }
    std::vector<const FootprintSample*> merged;
    merged.reserve(total);
    for (const FootprintHistory* history : histories) {
        for (const FootprintSample& sample : *history) {
            merged.push_back(&sample);
        }
    }
    const auto earlier = [](const FootprintSample* a, const FootprintSample* b) { return a->time_ms < b->time_ms; };
    // A group of one process, most groups, hands over a history already in time order: a sort
    // would only move its samples about.
    if (!std::is_sorted(merged.begin(), merged.end(), earlier)) std::stable_sort(merged.begin(), merged.end(), earlier);
    return merged;
}

std::int64_t observed_span_ms(std::span<const FootprintSample* const> samples, std::int64_t window_ms) {
    if (samples.size() < 2) {
        return 0;
    }
    const std::int64_t newest = samples.back()->time_ms;
    const std::int64_t cutoff = saturating_sub(newest, window_ms);
    // The span is what the fitted readings cover: from the first reading at or after the cut-off
    // to the newest. Only when an older reading sits right before the cut-off, no further from the
    // first fitted one than the readings inside the window are from each other, was the window
    // watched up to its start: a trend over a full five minutes read every second must not be
    // called four, while ten seconds of readings after a long pause in sampling (a machine that
    // slept) cover ten seconds, not the window.
    const auto first_fitted = std::find_if(samples.begin(), samples.end(),
                                           [&](const FootprintSample* s) { return s->time_ms >= cutoff; });
    if (first_fitted == samples.end()) return 0;
    const std::int64_t covered =
        std::clamp<std::int64_t>(saturating_sub(newest, (*first_fitted)->time_ms), 0, window_ms);
    if (first_fitted == samples.begin()) return covered;
    std::int64_t widest_step = 0;
    for (auto it = first_fitted + 1; it != samples.end(); ++it) {
        widest_step = std::max(widest_step, saturating_sub((*it)->time_ms, (*(it - 1))->time_ms));
    }
    const std::int64_t step_in = saturating_sub((*first_fitted)->time_ms, (*(first_fitted - 1))->time_ms);
    return step_in <= widest_step ? window_ms : covered;
}

namespace {

// The span in whole minutes, or whole seconds below a minute, rounded down and capped at the
// 15-minute window.
struct SpanUnits {
    std::int64_t count;
    bool minutes;
};

SpanUnits span_units(std::int64_t span_ms) {
    const std::int64_t capped = std::clamp<std::int64_t>(span_ms, 0, kWindow15mMs);
    if (capped >= 60'000) {
        return {capped / 60'000, true};
    }
    return {capped / 1000, false};
}

}  // namespace

std::string trend_span_short(std::int64_t span_ms) {
    const SpanUnits units = span_units(span_ms);
    return fmt::format("{}{}", units.count, units.minutes ? "m" : "s");
}

double trend_span_stated_minutes(std::int64_t span_ms) {
    const SpanUnits units = span_units(span_ms);
    return units.minutes ? static_cast<double>(units.count) : static_cast<double>(units.count) / 60.0;
}

double observed_change_mib(std::span<const FootprintHistory* const> histories, std::int64_t span_ms) {
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    for (const FootprintHistory* history : histories) {
        if (!history->empty()) newest = std::max(newest, history->back().time_ms);
    }
    const SpanUnits units = span_units(span_ms);
    const std::int64_t stated_ms = units.count * (units.minutes ? 60'000 : 1000);
    const std::int64_t cutoff = saturating_sub(newest, stated_ms);
    double change = 0.0;
    for (const FootprintHistory* history : histories) {
        const auto first = std::ranges::find_if(*history, [&](const FootprintSample& s) { return s.time_ms >= cutoff; });
        if (first == history->end() || std::next(first) == history->end()) continue;
        change += (static_cast<double>(history->back().footprint_bytes) - static_cast<double>(first->footprint_bytes)) *
                  kMibPerByte;
    }
    return change;
}

std::string trend_span_long(std::int64_t span_ms) {
    const SpanUnits units = span_units(span_ms);
    const std::string_view unit = units.minutes ? "minute" : "second";
    return fmt::format("{} {}{}", units.count, unit, units.count == 1 ? "" : "s");
}

}  // namespace tembrix::scoring
