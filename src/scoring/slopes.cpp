#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "scoring/scoring.hpp"
#include "scoring/arith.hpp"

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
    // History from before the cut-off means the whole window was watched, even though the first
    // reading inside it falls a moment after the cut-off: a trend over a full five minutes read
    // every second must not be called four.
    if (samples.front()->time_ms < cutoff) return window_ms;
    for (const FootprintSample* sample : samples) {
        if (sample->time_ms >= cutoff) {
            return std::clamp<std::int64_t>(saturating_sub(newest, sample->time_ms), 0, window_ms);
        }
    }
    return 0;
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

std::string trend_span_long(std::int64_t span_ms) {
    const SpanUnits units = span_units(span_ms);
    const std::string_view unit = units.minutes ? "minute" : "second";
    return fmt::format("{} {}{}", units.count, unit, units.count == 1 ? "" : "s");
}

}  // namespace tembrix::scoring
