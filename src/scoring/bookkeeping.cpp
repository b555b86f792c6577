#include "scoring/bookkeeping.hpp"

#include "common/arith.hpp"
#include "scoring/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/clock.hpp"

namespace tembrix::scoring {

namespace {

constexpr std::int64_t kHistoryRefiningMs = 86'400'000;  // a day after the first run ever
constexpr std::int64_t kBootstrapWindowMs = 60'000;      // the first minute of a collector
constexpr std::uint64_t kMiB = 1048576ULL;
constexpr std::uint64_t kGiB = 1073741824ULL;
// A first-scan score must reach this to stand in for the growth score.
constexpr std::int64_t kBootstrapReplaceScore = 50;
constexpr std::uint32_t kBootstrapMediumConfidence = 70;
// Groups scoring below this are not worth remembering in compact history.
constexpr std::uint32_t kCompactHistoryMinScore = 30;
constexpr std::uint32_t kCompactHistoryLastTick = 11;

constexpr const char* kInitialScanReason = "Initial scan, refining with history";
constexpr const char* kLargeFootprintReason = "Large current footprint: {} ({:.0f}% of RAM)";
constexpr const char* kElevatedFootprintReason = "Elevated current footprint: {} ({:.0f}% of RAM)";
constexpr const char* kNoticeableFootprintReason = "Noticeable current footprint: {} ({:.0f}% of RAM)";
constexpr const char* kPressureHighReason = "Machine memory pressure is already high";
constexpr const char* kPressureElevatedReason = "Machine memory pressure is elevated";
constexpr const char* kRamInUseReason = "Machine has meaningful RAM in use";
constexpr const char* kMultiProcessReason = "Multi-process {} shape with {} children";
constexpr const char* kLongRunningReason = "Process has been running long enough to be worth triage";
constexpr const char* kRecentLaunchReason = "Very recent launch; startup work may explain memory use";

bool is_finding_verdict(Verdict verdict) {
    return verdict == Verdict::LeakSuspect || verdict == Verdict::ProbableLeak || verdict == Verdict::CriticalRunaway;
}

bool is_healthy_verdict(Verdict verdict) { return verdict == Verdict::Normal || verdict == Verdict::Watch; }

bool is_own(std::span<const std::string> own_keys, const std::string& key) {
    return std::ranges::find(own_keys, key) != own_keys.end();
}

// A lookup that found nothing comes back all zero; the group then carries no baseline.
bool is_empty_hit(const BaselineHit& hit) {
    return hit.anomaly_ratio == 0.0 && hit.median_footprint_bytes == 0 && hit.p90_footprint_bytes == 0 &&
           !hit.enough_history;
}

std::uint64_t sum_saturating(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<std::uint64_t>::max() : out;
}

std::uint32_t next_saturating(std::uint32_t value) {
    return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

std::string footprint_text(std::uint64_t footprint) {
    if (footprint < kGiB) return fmt::format("{:.1f} MB", static_cast<double>(footprint) / static_cast<double>(kMiB));
    return fmt::format("{:.1f} GB", static_cast<double>(footprint) / static_cast<double>(kGiB));
}

const char* shape_word(Archetype archetype) {
    switch (archetype) {
        case Archetype::Browser: return "browser";
        case Archetype::ElectronShell: return "Electron";
        case Archetype::IDE: return "IDE";
        default: return nullptr;
    }
}

}  // namespace

BookkeepingState start_bookkeeping(const SharedStore& store) {
    BookkeepingState state;
    {
        const auto guard = store.lock();
        state.first_run_ms = tembrix::first_run_ms(guard.store(), clock::now_ms());
    }
    state.started_at_ms = clock::now_ms();
    return state;
}

BootstrapFlags compute_bootstrap_flags(const BookkeepingState& state, std::int64_t sampled_at_ms) {
    BootstrapFlags flags;
    flags.history_refining = saturating_sub(sampled_at_ms, state.first_run_ms) < kHistoryRefiningMs;
    flags.bootstrap_scan =
        flags.history_refining && saturating_sub(sampled_at_ms, state.started_at_ms) < kBootstrapWindowMs;
    return flags;
}

bool assess_bootstrap_group(AppGroup& group, const RamReading& ram, const TembrixConfig& config) {
    const std::uint64_t footprint = group.footprint_bytes;
    const double ram_total = static_cast<double>(std::max<std::uint64_t>(ram.total_bytes, 1));
    const double share = static_cast<double>(footprint) / ram_total;
    const double in_use =
        1.0 - static_cast<double>(std::min(ram.total_bytes, ram.available_bytes)) / ram_total;
    const double age = group.age_secs;
    const std::size_t process_count = group.pids.size();

    std::vector<std::string> reasons{kInitialScanReason};
    std::int64_t sum = 0;

    const auto size_reason = [&](const char* pattern) {
        return fmt::format(fmt::runtime(pattern), footprint_text(footprint), share * 100.0);
    };
    if (share >= 0.14 || footprint >= 4 * kGiB) {
        reasons.push_back(size_reason(kLargeFootprintReason));
        sum += 45;
    } else if (footprint >= 2 * kGiB || share >= 0.08) {
        reasons.push_back(size_reason(kElevatedFootprintReason));
        sum += 35;
    } else if (footprint >= kGiB || share >= 0.05) {
        reasons.push_back(size_reason(kNoticeableFootprintReason));
        sum += 24;
    }

    if (in_use >= 0.8) {
        reasons.emplace_back(kPressureHighReason);
        sum += 25;
    } else if (in_use >= 0.65) {
        reasons.emplace_back(kPressureElevatedReason);
        sum += 15;
    } else if (in_use >= 0.5) {
        reasons.emplace_back(kRamInUseReason);
        sum += 8;
    }

    if (const char* word = shape_word(group.archetype); word != nullptr && process_count > 3) {
        reasons.push_back(fmt::format(fmt::runtime(kMultiProcessReason), word, process_count));
        sum += 10;
    }

    if (age >= 3600.0) {
        reasons.emplace_back(kLongRunningReason);
        sum += 10;
    } else if (age >= 900.0) {
        sum += 6;
    } else if (age < 120.0) {
        reasons.emplace_back(kRecentLaunchReason);
        sum -= 18;
    }

    const std::int64_t score = std::clamp<std::int64_t>(sum, 0, 100);
    if (score < kBootstrapReplaceScore || score <= static_cast<std::int64_t>(group.score.score)) return false;

    ScoreResult assessed;
    assessed.score = static_cast<std::uint32_t>(score);
    assessed.reasons = std::move(reasons);
    assessed.confidence = assessed.score >= kBootstrapMediumConfidence ? Confidence::Medium : Confidence::Low;
    apply_verdict_thresholds(assessed, config.suspect_threshold, config.probable_threshold,
                             config.critical_threshold);
    group.score = std::move(assessed);
    return true;
}

void bookkeep_group(AppGroup& group, const GroupTick& tick, BookkeepingState& state, SharedBaselineIndex& baselines,
                    const SharedStore& store) {
    const TembrixConfig& config = tick.config;
    const std::uint64_t footprint = group.footprint_bytes;
    const double age = group.age_secs;

    std::optional<BaselineHit> hit;
    {
        const std::lock_guard lock(baselines.mutex);
        const BaselineHit found = lookup_baseline(baselines.index, group.key, footprint, age);
        if (!is_empty_hit(found)) hit = found;
    }

    group.score = score_app_group(group, tick.processes, hit ? &*hit : nullptr, /*probe=*/false, config);
    // The first-scan assessment compares the growth score, which tags and the swarm finding leave
    // as it is; a score it replaces is tagged afresh.
    const bool assessed = tick.flags.bootstrap_scan && assess_bootstrap_group(group, tick.ram, config);
    if (assessed) tag_group_score(group, group.score);
    group.baseline_hit = hit;
    // The verdict the score earned, before the hold can show it as Watch.
    const Verdict earned = group.score.verdict;

    if (assessed) {
        // A first-scan verdict is shown as it is; holding it would hide the very groups the
        // first scan exists to surface.
        state.suspect_holds.erase(group.key);
    } else {
        apply_suspect_hold(group, state.suspect_holds, tick.sampled_at_ms, config.suspect_hold_secs);
    }

    // Tembrix's own processes are no finding of the user's and no yardstick for any program.
    if (is_own(tick.own_keys, group.key)) return;

    record_finding_transition(state.finding_verdicts, group, store);

    // Only a group that scored healthy teaches its baseline. A suspect that the hold still shows
    // as Watch is growing like a leak: learning its footprint would make the leak the yardstick
    // that this program's next run is measured against.
    if (is_healthy_verdict(group.score.verdict) && is_healthy_verdict(earned)) {
        const std::lock_guard lock(baselines.mutex);
        learn_healthy_baseline(baselines.index, group.key, footprint, age);
    }
}

void bookkeep_groups(std::vector<AppGroup>& groups, const GroupTick& tick, BookkeepingState& state,
                     SharedBaselineIndex& baselines, const SharedStore& store) {
    for (AppGroup& group : groups) bookkeep_group(group, tick, state, baselines, store);
}

void record_finding_transition(FindingVerdicts& finding_verdicts, const AppGroup& group, const SharedStore& store) {
    const Verdict verdict = group.score.verdict;
    if (!is_finding_verdict(verdict)) {
        finding_verdicts.erase(group.key);
        return;
    }
    const auto known = finding_verdicts.find(group.key);
    if (known != finding_verdicts.end() && known->second == verdict) return;
    {
        const auto guard = store.lock();
        const ScoreResult& score = group.score;
        log_finding(guard.store(), group.key, score.score, score.verdict, score.confidence, score.reasons, score.tags);
    }
    finding_verdicts[group.key] = verdict;
}

void learn_healthy_baseline(BaselineIndex& index, const std::string& app_group_key, std::uint64_t footprint_bytes,
                            double age_secs) {
    BaselineKey key{app_group_key, uptime_bucket(age_secs)};
    index.dirty.insert(key);
    const std::uint64_t bucket = key.second;
    auto [entry, inserted] = index.records.try_emplace(
        std::move(key), BaselineRecord{app_group_key, bucket, footprint_bytes, footprint_bytes, 0});
    BaselineRecord& record = entry->second;

    const std::uint32_t previous_count = record.healthy_run_count;
    record.healthy_run_count = next_saturating(previous_count);
    if (previous_count == 0) {
        record.median_footprint_bytes = footprint_bytes;
        record.p90_footprint_bytes = footprint_bytes;
        return;
    }

    // Steps shrink as 1/sqrt(n) so a well-seen baseline settles, but never below r x 1 KiB so
    // a tiny baseline can still move. p90 climbs nine times faster than it falls, which
    // settles it near the 90th percentile of the healthy footprints.
    const double r = 1.0 / std::sqrt(static_cast<double>(record.healthy_run_count));
    const double f = static_cast<double>(footprint_bytes);

    double median = static_cast<double>(record.median_footprint_bytes);
    const double median_step = r * std::max(0.1 * median, 1024.0);
    if (f > median) {
        median += 0.5 * median_step;
    } else if (f < median) {
        median -= 0.5 * median_step;
    }

    double p90 = static_cast<double>(record.p90_footprint_bytes);
    const double p90_step = r * std::max(0.1 * p90, 1024.0);
    if (f > p90) {
        p90 += 0.9 * p90_step;
    } else if (f < p90) {
        p90 -= 0.1 * p90_step;
    }

    // A small baseline can be stepped below zero; it stops at 0 instead of wrapping.
    record.p90_footprint_bytes = truncate_to_u64(p90);
    // A footprint between the two moves the median up by half a step and the p90 down by a
    // tenth, which can carry the median past the p90: a median above its own 90th percentile
    // is no median. The p90, which the score reads, keeps its own steps; the median stops at it.
    record.median_footprint_bytes = std::min(truncate_to_u64(median), record.p90_footprint_bytes);
}

void accumulate_compact_history(BookkeepingState& state, const std::vector<AppGroup>& groups,
                                const SharedStore& store, std::span<const std::string> own_keys) {
    const std::int64_t now = clock::now_ms();

    for (const AppGroup& group : groups) {
        const ScoreResult& score = group.score;
        if (score.score < kCompactHistoryMinScore || is_own(own_keys, group.key)) continue;
        const std::uint64_t footprint = group.footprint_bytes;
        auto [entry, inserted] = state.compact_history.try_emplace(group.key);
        CompactHistoryWindow& window = entry->second;
        if (inserted) {
            window.app_group_key = group.key;
            window.period_start_ms = now;
            window.min_footprint_bytes = footprint;
            window.max_footprint_bytes = footprint;
            window.dominant_verdict = score.verdict;
        }
        window.min_footprint_bytes = std::min(window.min_footprint_bytes, footprint);
        window.max_footprint_bytes = std::max(window.max_footprint_bytes, footprint);
        window.footprint_sum = sum_saturating(window.footprint_sum, footprint);
        window.max_score = std::max(window.max_score, score.score);
        if (score.score > window.max_score / 2) window.dominant_verdict = score.verdict;
        window.slope_estimate = group.slope_5m;
        window.release_ratio = score.features.release_ratio;
        window.anomaly_flagged = window.anomaly_flagged || score.features.baseline_anomaly > 1.0;
        window.sample_count = next_saturating(window.sample_count);
    }

    if (state.tick_counter < kCompactHistoryLastTick) {
        ++state.tick_counter;
        return;
    }
    state.tick_counter = 0;

    // The whole flush runs under one outer lock; a failed row is logged by the store and the
    // next one is still tried.
    const auto guard = store.lock();
    const CompactHistoryAccumulator windows = std::exchange(state.compact_history, {});
    for (const auto& [key, window] : windows) {
        if (window.sample_count == 0) continue;
        CompactHistoryRecord record;
        record.app_group_key = window.app_group_key;
        record.period_start_ms = window.period_start_ms;
        record.period_end_ms = now;
        record.min_footprint_bytes = window.min_footprint_bytes;
        record.max_footprint_bytes = window.max_footprint_bytes;
        record.avg_footprint_bytes = window.footprint_sum / window.sample_count;
        record.slope_estimate = window.slope_estimate;
        record.max_score = window.max_score;
        record.dominant_verdict = window.dominant_verdict;
        record.release_ratio = window.release_ratio;
        record.anomaly_flagged = window.anomaly_flagged;
        record.sample_count = window.sample_count;
        save_compact_history(guard.store(), record);
    }
}

void save_dirty_baselines(SharedBaselineIndex& baselines, const SharedStore& store) {
    const std::lock_guard lock(baselines.mutex);
    if (baselines.index.dirty.empty()) return;
    const std::vector<BaselineRecord> records = baseline_records_for_keys(baselines.index.dirty, baselines.index.records);
    baselines.index.dirty.clear();
    const auto guard = store.lock();
    save_baselines(guard.store(), records);
}

}  // namespace tembrix::scoring
