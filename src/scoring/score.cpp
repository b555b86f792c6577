/*
 * Scores how much a group of processes looks like a memory leak. score_group merges the histories
 * into one sample list, compute_features reduces that list to slopes, shares and discounts, and
 * weigh_features turns those into a score, a provisional verdict, a confidence and readable
 * reasons. apply_verdict_thresholds can then replace the verdict using limits chosen by the
 * caller, so it has to run after the scoring. No state is kept between calls, and
 * score_result_to_json only reads the finished result.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "config/config.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

namespace {

constexpr double kMsPerMinute = 60000.0;
constexpr double kMibPerByte = 9.5367431640625e-7;  // 2^-20
// Compared with the CPU total of the whole group at one pass; exactly 20 is no longer idle.
constexpr double kIdleCpuPercent = 20.0;
// Below this the parabola's normal equations are singular and no curvature is reported.
constexpr double kCurvatureDeterminantFloor = 1e-20;
constexpr double kProbeBonus = 15.0;
constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kMiB = 1048576;
// Below this a trend, in MiB per minute, reads as flat wherever it is shown.
constexpr double kGrowingSlope = 0.1;

// NaN fails both comparisons and passes through unchanged.
double clamp01(double v) {
    if (v < 0.0) {
        return 0.0;
    }
    if (v > 1.0) {
        return 1.0;
    }
    return v;
}

// Share of smoothed (3-point moving average) steps that rise.
double monotonicity(std::span<const FootprintSample* const> window) {
    const std::size_t n = window.size();
    // Smoothing n samples leaves n - 2 averages and so n - 3 steps; four samples are the fewest
    // that give one step, and fewer would make the divisor zero or wrap it around.
    if (n < 4) {
        return 0.0;
    }
    auto average = [&](std::size_t k) {
        const double a = static_cast<double>(window[k]->footprint_bytes);
        const double b = static_cast<double>(window[k + 1]->footprint_bytes);
        const double c = static_cast<double>(window[k + 2]->footprint_bytes);
        return ((a + b) + c) / 3.0;
    };
    // Smoothing hides a short dip: footprints 1, 2, 3, 2, 5 average to 2, 2.33 and 3.33, so both
    // steps rise and the result is 1. An average equal to the one before does not count as rising.
    std::size_t rising = 0;
    double previous = average(0);
    for (std::size_t k = 1; k + 2 < n; ++k) {
        const double current = average(k);
        if (current > previous) {
            ++rising;
        }
        previous = current;
    }
    return static_cast<double>(rising) / static_cast<double>(n - 3);
}

// The two growth shares are fractions of the steps that grew, while release is a fraction of all
// steps, flat ones included.
struct StepShares {
    double idle_growth = 0.0;
    double background_growth = 0.0;
    double release = 0.0;
};

// The group's total CPU at each sampling pass of the window, by pass time: the samples of one
// pass share their time. A value below 0 (or NaN) counts as 0, as in the group's own total.
std::unordered_map<std::int64_t, double> cpu_totals_by_time(std::span<const FootprintSample* const> window) {
    std::unordered_map<std::int64_t, double> totals;
    for (const FootprintSample* sample : window) {
        totals[sample->time_ms] += sample->cpu_percent > 0.0 ? sample->cpu_percent : 0.0;
    }
    return totals;
}

// Footprints 10, 12, 11, 11, 13 make four steps, two of them growth and one a drop, so release is
// 0.25 and each growth step weighs one half in the other two shares.
StepShares step_shares(std::span<const FootprintSample* const> window) {
    StepShares shares;
    if (window.size() < 2) {
        return shares;
    }
    // A growth step is idle when the whole group was idle at that pass. Reading the one process
    // whose point the step ends on would call a busy group idle whenever that point belongs to a
    // quiet member, or to a process sampled for the first time (whose CPU reads 0).
    const std::unordered_map<std::int64_t, double> cpu_totals = cpu_totals_by_time(window);
    std::size_t growth = 0;
    std::size_t idle = 0;
    std::size_t background = 0;
    std::size_t drops = 0;
    for (std::size_t i = 1; i < window.size(); ++i) {
        const FootprintSample& previous = *window[i - 1];
        const FootprintSample& current = *window[i];
        if (current.footprint_bytes > previous.footprint_bytes) {
            ++growth;
            // The lookup cannot fail, because the totals were built from this same window and hold
            // each of its times.
            if (cpu_totals.at(current.time_ms) < kIdleCpuPercent) {
                ++idle;
            }
            // Unlike idleness, this is judged by the single sample the step ends on.
            if (!current.frontmost) {
                ++background;
            }
        } else if (current.footprint_bytes < previous.footprint_bytes) {
            ++drops;
        }
    }
    // A window without growth keeps both shares at 0 instead of dividing by zero.
    if (growth > 0) {
        shares.idle_growth = static_cast<double>(idle) / static_cast<double>(growth);
        shares.background_growth = static_cast<double>(background) / static_cast<double>(growth);
    }
    shares.release = static_cast<double>(drops) / static_cast<double>(window.size() - 1);
    return shares;
}

// Quadratic coefficient of the least-squares parabola through (minutes, MiB), by Cramer's rule.
double curvature(std::span<const FootprintSample* const> window) {
    // Short windows report no curvature, which also keeps compute_features from giving a
    // deceleration discount or an acceleration bonus on a handful of samples.
    if (window.size() < 6) {
        return 0.0;
    }
    // Times are taken relative to the first sample. Raw millisecond timestamps raised to the
    // fourth power would swamp the precision of a double.
    const double t0 = static_cast<double>(window.front()->time_ms);
    double s1 = 0.0;
    double s2 = 0.0;
    double s3 = 0.0;
    double s4 = 0.0;
    double sy = 0.0;
    double sxy = 0.0;
    double sx2y = 0.0;
    for (const FootprintSample* sample : window) {
        const double x = (static_cast<double>(sample->time_ms) - t0) / kMsPerMinute;
        const double y = static_cast<double>(sample->footprint_bytes) * kMibPerByte;
        const double x2 = x * x;
        const double x3 = x2 * x;
        const double x4 = x3 * x;
        s1 += x;
        s2 += x2;
        s3 += x3;
        s4 += x4;
        sy += y;
        sxy += x * y;
        sx2y += x2 * y;
    }
    const double n = static_cast<double>(window.size());
    // The first cofactor of the 3 by 3 normal matrix, which both the determinant and the numerator
    // below use. The fit needs at least three distinct times; with fewer the exact determinant is
    // zero.
    const double v = s2 * n - s1 * s1;
    const double d = s2 * (s1 * s3 - s2 * s2) + (s4 * v - s3 * (s3 * n - s1 * s2));
    if (std::fabs(d) < kCurvatureDeterminantFloor) {
        return 0.0;
    }
    // This is the coefficient of x squared, half the rate at which the slope changes. Samples at
    // minutes 0 to 5 holding 0, 1, 4, 9, 16 and 25 MiB give 1.
    return (s2 * (s1 * sxy - sy * s2) + (sx2y * v - s3 * (sxy * n - sy * s1))) / d;
}

// Callers divide by the p90 once this holds, so the test for zero has to stay here.
bool baseline_usable(const BaselineHit* baseline) {
    return baseline != nullptr && baseline->enough_history && baseline->p90_footprint_bytes != 0;
}

// Each weight is the most points its feature can add or take away. The positive ones add up to 90,
// or 105 with the probe bonus, and the discounts can push the sum below zero, so weigh_features
// clamps the score. A slope_5m of 2.5 earns 10 of its 20 points, and a shrinking group earns none
// for its slopes.
double weighted_sum(const ScoreFeatures& f) {
    double sum = 0.0;
    sum += 20.0 * clamp01(f.slope_5m / 5.0);
    sum += 15.0 * clamp01(f.slope_15m / 3.0);
    sum += 15.0 * f.monotonicity_15m;
    sum += 10.0 * f.idle_growth_fraction;
    sum += 8.0 * f.background_growth_fraction;
    // The feature itself runs up to 5, but its points are full from 3, which is four times the
    // p90.
    sum += 12.0 * std::min(f.baseline_anomaly / 3.0, 1.0);
    // Releases are charged twice once they are frequent: a ratio of 0.5 costs 10 points here and
    // about 2.9 more through the sawtooth discount.
    sum -= 20.0 * f.release_ratio;
    sum -= 15.0 * f.startup_grace_penalty;
    sum -= 10.0 * f.cache_sawtooth_discount;
    sum -= 12.0 * f.deceleration_discount;
    sum += 10.0 * f.acceleration_bonus;
    sum += f.probe_bonus;
    return sum;
}

// The lower end of each band belongs to it: 29 is Normal and 30 is Watch. The value arrives
// unclamped, which changes nothing as the outer bands are open.
Verdict provisional_verdict(std::int64_t r) {
    if (r < 30) {
        return Verdict::Normal;
    }
    if (r < 50) {
        return Verdict::Watch;
    }
    if (r < 70) {
        return Verdict::LeakSuspect;
    }
    if (r < 85) {
        return Verdict::ProbableLeak;
    }
    return Verdict::CriticalRunaway;
}

Confidence confidence_of(std::int64_t r, const ScoreFeatures& f, bool probe) {
    if (r >= 50 && probe) {
        return Confidence::High;
    }
    if (r >= 70 && f.monotonicity_15m > 0.7 && f.baseline_anomaly > 1.5) {
        return Confidence::High;
    }
    if (r >= 50) {
        return Confidence::Medium;
    }
    // From here on the score is below 50. A fast and steady climb, or a slower one that is
    // speeding up, still earns Medium, so strong growth is not reported as Low because discounts
    // pulled the score down.
    if (f.slope_5m > 2.0 && f.monotonicity_15m > 0.5) {
        return Confidence::Medium;
    }
    if (f.slope_5m > 1.0 && f.curvature_15m > 0.05) {
        return Confidence::Medium;
    }
    return Confidence::Low;
}

// A share as a whole percentage, truncated ("50% of intervals").
std::uint64_t percent_of(double share) { return truncate_to_u64(share * 100.0); }

// How many times the healthy p90 the group uses now. The anomaly feature stops at 5 (six
// times the p90) for the score's sake; a sentence beside the real ratio must not repeat the cap.
double p90_multiple(const ScoreFeatures& f, std::uint64_t footprint, const BaselineHit* baseline) {
    // Without a usable baseline the ratio is rebuilt from the feature, which was stored as the
    // ratio minus 1.
    if (!baseline_usable(baseline)) {
        return f.baseline_anomaly + 1.0;
    }
    return static_cast<double>(footprint) / static_cast<double>(baseline->p90_footprint_bytes);
}

// The sentences follow a fixed order and each has its own limit, so a reason can appear even when
// its feature adds few points. The limits are strict: a slope_5m of exactly 1.0 says nothing.
std::vector<std::string> reasons_of(const ScoreFeatures& f, std::uint64_t footprint, const BaselineHit* baseline,
                                    bool probe, const TrendSpans& spans) {
    std::vector<std::string> reasons;
    if (f.slope_5m > 1.0) {
        // The span named is the one score_group measured on the samples, not the nominal window
        // length.
        reasons.push_back(
            fmt::format("Growing {:.1f} MB/min over {}", f.slope_5m, trend_span_long(spans.five_minute_ms)));
    }
    if (f.slope_15m > 0.5) {
        reasons.push_back(fmt::format("Sustained growth {:.1f} MB/min over {}", f.slope_15m,
                                      trend_span_long(spans.fifteen_minute_ms)));
    }
    if (f.monotonicity_15m > 0.6) {
        reasons.push_back(
            fmt::format("Memory growth is {}% monotonic (rarely releases)", percent_of(f.monotonicity_15m)));
    }
    // The step shares count the steps that grew, whatever the trend; on this system no process is
    // ever frontmost, so any growth step at all makes the background share 1. Both sentences say
    // the group is growing, which only its trend can tell.
    const bool growing = f.slope_15m >= kGrowingSlope;
    if (growing && f.idle_growth_fraction > 0.5) {
        reasons.emplace_back("Growing while mostly idle (CPU < 20%)");
    }
    if (growing && f.background_growth_fraction > 0.5) {
        reasons.emplace_back("Growing while backgrounded");
    }
    // An anomaly above 1 means more than twice the p90.
    if (f.baseline_anomaly > 1.0) {
        reasons.push_back(fmt::format("Using {:.1f}x more memory than historical p90",
                                      p90_multiple(f, footprint, baseline)));
    }
    // This detailed line already starts just above the p90, so a large excess yields both
    // sentences. With a p90 of 1 GiB and a footprint of 2.5 GiB the anomaly is 1.5, giving
    // confidence 0.50, 2.5x and +1.5 GB.
    if (f.baseline_anomaly > 0.0 && baseline_usable(baseline)) {
        const std::uint64_t p90 = baseline->p90_footprint_bytes;
        // The features and the footprint arrive as separate arguments, so a footprint below the
        // p90 must not wrap the unsigned subtraction.
        const std::uint64_t excess = footprint > p90 ? footprint - p90 : 0;
        const std::string excess_text =
            excess >= kGiB ? fmt::format("{:.1f} GB", static_cast<double>(excess) / static_cast<double>(kGiB))
                           : fmt::format("{:.1f} MB", static_cast<double>(excess) / static_cast<double>(kMiB));
        reasons.push_back(fmt::format("baseline_anomaly confidence={:.2f}: {:.1f}x p90 (+{} above p90)",
                                      std::min(f.baseline_anomaly / 3.0, 1.0),
                                      static_cast<double>(footprint) / static_cast<double>(p90), excess_text));
    }
    // The limit is the one from which compute_features applies the sawtooth discount, so the
    // sentence explains lost points. Change both together.
    if (f.release_ratio > 0.3) {
        reasons.push_back(
            fmt::format("Shows cache-like release pattern ({}% of intervals)", percent_of(f.release_ratio)));
    }
    if (f.startup_grace_penalty > 0.0) {
        reasons.emplace_back("In startup grace period, scores may be suppressed");
    }
    // The dead zone of 0.01 on either side of zero matches the one in compute_features: a
    // curvature too small to move the score is not mentioned either.
    if (f.curvature_15m < -0.01) {
        reasons.push_back(fmt::format("Growth is decelerating ({:.2f} MB/min\u00b2), likely plateauing", f.curvature_15m));
    }
    if (f.curvature_15m > 0.01) {
        reasons.push_back(fmt::format("Growth is accelerating ({:.2f} MB/min\u00b2), getting worse", f.curvature_15m));
    }
    if (probe) {
        reasons.emplace_back("Developer probe session active, confidence elevated");
    }
    return reasons;
}

// JSON has no way to write NaN or infinity, so such a value becomes an explicit null.
nlohmann::json finite_or_null(double v) {
    if (std::isfinite(v)) {
        return v;
    }
    return nullptr;
}

}  // namespace

// The samples must be ordered from oldest to newest, because the last one's time is the end of
// each window. An empty list is allowed and leaves the trend features at rest, while the baseline,
// grace and probe features still come from the other arguments.
ScoreFeatures compute_features(std::span<const FootprintSample* const> merged, std::uint64_t current_footprint_bytes,
                               const BaselineHit* baseline, bool probe, std::uint64_t grace_secs, double age_secs) {
    ScoreFeatures f;
    const std::int64_t newest = merged.empty() ? 0 : merged.back()->time_ms;
    f.slope_1m = growth_slope(merged, kWindow1mMs, newest);
    f.slope_5m = growth_slope(merged, kWindow5mMs, newest);
    f.slope_15m = growth_slope(merged, kWindow15mMs, newest);

    // The 15-minute window, in list order. The list is sorted, so the window is the samples
    // from the first one at or after the cut-off; collect them one by one all the same so an
    // unsorted list still reads only in-window samples.
    const std::int64_t cutoff = saturating_sub(newest, kWindow15mMs);
    std::vector<const FootprintSample*> window;
    window.reserve(merged.size());
    for (const FootprintSample* sample : merged) {
        if (sample->time_ms >= cutoff) {
            window.push_back(sample);
        }
    }

    // The shape features share this one window, so they describe the same samples as the 15-minute
    // slope.
    f.monotonicity_15m = monotonicity(window);
    const StepShares shares = step_shares(window);
    f.idle_growth_fraction = shares.idle_growth;
    f.background_growth_fraction = shares.background_growth;
    f.release_ratio = shares.release;
    f.curvature_15m = curvature(window);

    if (baseline_usable(baseline)) {
        // The share above the p90: three times the p90 gives 2. A footprint at or below it gives
        // 0, and six times or more gives 5.
        const double r = static_cast<double>(current_footprint_bytes) /
                             static_cast<double>(baseline->p90_footprint_bytes) -
                         1.0;
        f.baseline_anomaly = std::clamp(r, 0.0, 5.0);
    }

    const double grace = static_cast<double>(grace_secs);
    // The penalty fades in a straight line: with a grace of 300 seconds, an age of 75 gives 0.75
    // and an age of 300 none. A grace of 0 switches it off and would otherwise be a division by
    // zero.
    if (grace_secs != 0 && age_secs < grace) {
        f.startup_grace_penalty = 1.0 - age_secs / grace;
    }

    if (f.release_ratio > 0.3) {
        // Rescales the range 0.3 to 1 onto 0 to 1: a ratio of 0.65 gives 0.5.
        f.cache_sawtooth_discount = (f.release_ratio - 0.3) / 0.7;
    }
    // At most one of the next two applies, as they need opposite signs. Each grows with the
    // curvature and is full at 0.1, so -0.05 gives a deceleration discount of 0.5.
    const double c = f.curvature_15m;
    if (c < -0.01) {
        f.deceleration_discount = std::min(std::fabs(c) / 0.1, 1.0);
    }
    if (c > 0.01) {
        f.acceleration_bonus = std::min(c / 0.1, 1.0);
    }
    f.probe_bonus = probe ? kProbeBonus : 0.0;
    f.mapped_gpu_discount = 0.0;
    return f;
}

// Needs only the features, not the samples, so features that were computed earlier can be weighed
// again. The baseline and footprint serve the wording of the reasons, not the score.
ScoreResult weigh_features(const ScoreFeatures& features, std::uint64_t current_footprint_bytes,
                           const BaselineHit* baseline, bool probe, const TrendSpans& spans) {
    // Rounding comes before any comparison, so the score and the verdict agree: a sum of 49.6 is
    // shown as 50 and judged as 50.
    const std::int64_t r = round_to_i64(weighted_sum(features));
    ScoreResult result;
    // The clamp has to come before the cast, or a negative sum would turn into a huge unsigned
    // score.
    result.score = static_cast<std::uint32_t>(std::clamp<std::int64_t>(r, 0, 100));
    result.verdict = provisional_verdict(r);
    result.confidence = confidence_of(r, features, probe);
    result.reasons = reasons_of(features, current_footprint_bytes, baseline, probe, spans);
    result.features = features;
    return result;
}

// The same baseline, footprint and probe go to both steps below. Were they to differ, the reasons
// would describe other numbers than those that were scored.
ScoreResult score_group(std::span<const FootprintHistory* const> histories, std::uint64_t current_footprint_bytes,
                        const BaselineHit* baseline, bool probe, std::uint64_t grace_secs, double age_secs) {
    const std::vector<const FootprintSample*> merged = merge_histories(histories);
    const ScoreFeatures features =
        compute_features(merged, current_footprint_bytes, baseline, probe, grace_secs, age_secs);
    // Measured on the same merged list as the slopes, so the time named in a reason is the time
    // its slope was taken from.
    const TrendSpans spans{.five_minute_ms = observed_span_ms(merged, kWindow5mMs),
                           .fifteen_minute_ms = observed_span_ms(merged, kWindow15mMs)};
    return weigh_features(features, current_footprint_bytes, baseline, probe, spans);
}

// Only the verdict is replaced; the score, confidence and reasons stay. The limits are tested from
// critical down, so if they are out of order the more severe verdict wins: with suspect at 60 and
// probable at 40, a score of 45 is a ProbableLeak.
void apply_verdict_thresholds(ScoreResult& result, std::uint32_t suspect_threshold, std::uint32_t probable_threshold,
                              std::uint32_t critical_threshold) {
    const std::uint32_t s = result.score;
    if (s >= critical_threshold) {
        result.verdict = Verdict::CriticalRunaway;
    } else if (s >= probable_threshold) {
        result.verdict = Verdict::ProbableLeak;
    } else if (s >= suspect_threshold) {
        result.verdict = Verdict::LeakSuspect;
    } else if (s > 29) {
        result.verdict = Verdict::Watch;
    } else {
        result.verdict = Verdict::Normal;
    }
}

void apply_verdict_thresholds(ScoreResult& result, const TembrixConfig& config) {
    apply_verdict_thresholds(result, config.suspect_threshold, config.probable_threshold, config.critical_threshold);
}

// The default nlohmann object keeps its keys sorted, so the output order does not depend on the
// order of these assignments.
nlohmann::json score_result_to_json(const ScoreResult& result) {
    const ScoreFeatures& f = result.features;
    nlohmann::json features = nlohmann::json::object();
    features["acceleration_bonus"] = finite_or_null(f.acceleration_bonus);
    features["background_growth_fraction"] = finite_or_null(f.background_growth_fraction);
    features["baseline_anomaly"] = finite_or_null(f.baseline_anomaly);
    features["cache_sawtooth_discount"] = finite_or_null(f.cache_sawtooth_discount);
    features["curvature_15m"] = finite_or_null(f.curvature_15m);
    features["deceleration_discount"] = finite_or_null(f.deceleration_discount);
    features["idle_growth_fraction"] = finite_or_null(f.idle_growth_fraction);
    features["mapped_gpu_discount"] = finite_or_null(f.mapped_gpu_discount);
    features["monotonicity_15m"] = finite_or_null(f.monotonicity_15m);
    features["probe_bonus"] = finite_or_null(f.probe_bonus);
    features["release_ratio"] = finite_or_null(f.release_ratio);
    features["slope_15m"] = finite_or_null(f.slope_15m);
    features["slope_1m"] = finite_or_null(f.slope_1m);
    features["slope_5m"] = finite_or_null(f.slope_5m);
    features["startup_grace_penalty"] = finite_or_null(f.startup_grace_penalty);

    // Created as an array so that a result without tags is written as an empty list and not as
    // null.
    nlohmann::json tags = nlohmann::json::array();
    for (const Tag tag : result.tags) {
        tags.push_back(std::string(name_of(tag)));
    }

    nlohmann::json out = nlohmann::json::object();
    out["confidence"] = std::string(name_of(result.confidence));
    out["features"] = std::move(features);
    out["reasons"] = result.reasons;
    out["score"] = result.score;
    out["tags"] = std::move(tags);
    out["verdict"] = std::string(name_of(result.verdict));
    return out;
}

}  // namespace tembrix::scoring
