// Footprint histories built by hand for the scoring tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "process_meta/records.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring::testing {

// Both units are 64-bit unsigned, so an int multiplied by them, as in (100 + i) * kMiB, is
// computed in 64 bits; a footprint of several GiB would overflow an int.
inline constexpr std::uint64_t kMiB = 1048576;
inline constexpr std::uint64_t kGiB = 1073741824;
// An epoch-sized start time, so the fits see realistic magnitudes.
inline constexpr std::int64_t kT0 = 1'700'000'000'000;

// The defaults describe an idle process in the background, so growth steps built from them count
// fully towards the idle and background shares.
inline FootprintSample sample(std::int64_t time_ms, std::uint64_t bytes, double cpu = 0.0, bool frontmost = false) {
    return FootprintSample{.time_ms = time_ms, .footprint_bytes = bytes, .cpu_percent = cpu, .frontmost = frontmost};
}

// `count` samples `step_ms` apart, the footprint given by `bytes_at(i)`.
inline FootprintHistory series(std::int64_t start_ms, std::int64_t step_ms, int count,
                               const std::function<std::uint64_t(int)>& bytes_at) {
    // Sample i lies at start_ms + step_ms * i, so 91 samples 10 s apart span 900 s, exactly 15
    // minutes.
    FootprintHistory out;
    for (int i = 0; i < count; ++i) {
        out.push_back(sample(start_ms + step_ms * i, bytes_at(i)));
    }
    return out;
}

inline FootprintHistory history_of(std::vector<FootprintSample> samples) {
    return FootprintHistory(samples.begin(), samples.end());
}

// The pointers refer to the samples inside `history`, which must outlive the result and stay
// unmodified.
inline std::vector<const FootprintSample*> refs(const FootprintHistory& history) {
    std::vector<const FootprintSample*> out;
    for (const FootprintSample& s : history) {
        out.push_back(&s);
    }
    return out;
}

struct ScoreArgs {
    // An age of 3600 s is well past the 120 s grace, so a test sees the startup penalty only when
    // it sets an age itself.
    std::uint64_t footprint = 0;
    const BaselineHit* baseline = nullptr;
    bool probe = false;
    std::uint64_t grace_secs = 120;
    double age_secs = 3600.0;
};

inline ScoreResult score_of(const std::vector<FootprintHistory>& histories, const ScoreArgs& args = {}) {
    std::vector<const FootprintHistory*> ptrs;
    for (const FootprintHistory& h : histories) {
        ptrs.push_back(&h);
    }
    return score_group(ptrs, args.footprint, args.baseline, args.probe, args.grace_secs, args.age_secs);
}

inline ScoreFeatures features_of(const std::vector<FootprintHistory>& histories, const ScoreArgs& args = {}) {
    return score_of(histories, args).features;
}

}  // namespace tembrix::scoring::testing
