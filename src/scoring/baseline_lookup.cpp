#include <algorithm>
#include <cmath>
#include <string>

#include "common/arith.hpp"
#include "scoring/scoring.hpp"

namespace tembrix::scoring {

namespace {

// Young groups change shape quickly, so their buckets are narrow; after half an hour the
// footprint settles and wider buckets keep the table small.
constexpr std::uint64_t kNarrowBucketLimitSecs = 1800;
constexpr std::uint64_t kNarrowBucketSecs = 30;
constexpr std::uint64_t kWideBucketSecs = 300;
// Fewer healthy observations than this are too noisy to judge a group by.
constexpr std::uint32_t kEnoughHealthyRuns = 3;

}  // namespace

std::uint64_t uptime_bucket(double age_secs) {
    const std::uint64_t b = truncate_to_u64(age_secs);
    if (b < kNarrowBucketLimitSecs) {
        return b - (b % kNarrowBucketSecs);
    }
    return b - ((b - kNarrowBucketLimitSecs) % kWideBucketSecs);
}

BaselineHit lookup_baseline(const BaselineIndex& index, std::string_view group_key,
                            std::uint64_t current_footprint_bytes, double age_secs) {
    const auto found = index.records.find(BaselineKey{std::string(group_key), uptime_bucket(age_secs)});
    if (found == index.records.end()) {
        return BaselineHit{};
    }
    const BaselineRecord& record = found->second;
    BaselineHit hit;
    // Records stored before the median was kept at or below the p90 may still hold it above;
    // a hit never shows a median above its own p90.
    hit.median_footprint_bytes = std::min(record.median_footprint_bytes, record.p90_footprint_bytes);
    hit.p90_footprint_bytes = record.p90_footprint_bytes;
    if (record.healthy_run_count >= kEnoughHealthyRuns) {
        hit.enough_history = true;
        if (record.p90_footprint_bytes != 0) {
            hit.anomaly_ratio =
                static_cast<double>(current_footprint_bytes) / static_cast<double>(record.p90_footprint_bytes);
        }
    }
    return hit;
}

}  // namespace tembrix::scoring
