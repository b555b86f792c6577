// Leak scoring of app groups: growth slopes, the weighted leak score with its verdict,
// confidence and reasons, the configured verdict thresholds, tags, process swarms, the
// suspect hold and the lookup of a group's healthy baseline.
//
// Everything here is pure except `apply_suspect_hold`, which updates the hold map that the
// caller (the collector) owns. Nothing takes a lock; `lookup_baseline` expects the caller to
// hold the baseline index's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "process_meta/records.hpp"
#include "store/baselines.hpp"
#include "store/enums.hpp"

namespace tembrix {
struct TembrixConfig;
}  // namespace tembrix

namespace tembrix::scoring {

// A process's footprint history as the sampler keeps it, oldest first.
using FootprintHistory = decltype(ProcessSample::history);

// The trailing windows of the 1-, 5- and 15-minute slopes.
inline constexpr std::int64_t kWindow1mMs = 60'000;
inline constexpr std::int64_t kWindow5mMs = 300'000;
inline constexpr std::int64_t kWindow15mMs = 900'000;

// ---- growth slopes ----------------------------------------------------------------------

// Least-squares slope of footprint over time in MiB per minute, over the samples at or after
// `newest_ms - window_ms`. `samples` must be sorted by time (stable, oldest first); the caller
// passes the time of its last element as `newest_ms` (0 when it is empty). Fewer than two
// samples in the window give 0.
[[nodiscard]] double growth_slope(std::span<const FootprintSample* const> samples, std::int64_t window_ms,
                                  std::int64_t newest_ms);

// The same fit over a history (or a time-sorted list), oldest first, whose last element gives
// the newest time, even if an earlier sample carries a later time. Used for the slopes that
// grouping attaches to each app group.
[[nodiscard]] double window_slope(std::span<const FootprintSample* const> samples, std::int64_t window_ms);
[[nodiscard]] double window_slope(const FootprintHistory& history, std::int64_t window_ms);

// How much history a trend over `window_ms` rests on: the time its fitted samples cover, the
// newest sample's time (the last element's, as in `window_slope`) minus the time of the first
// sample at or after the cut-off. The whole window when the list (sorted, oldest first) holds a
// sample before the cut-off no further from the first fitted one than the widest step between
// fitted samples: readings that went on across the cut-off. After a pause in sampling longer
// than that, only the readings since count. 0 for fewer than two samples.
[[nodiscard]] std::int64_t observed_span_ms(std::span<const FootprintSample* const> samples, std::int64_t window_ms);

// The span a trend was really fitted over (`observed_span_ms`), in whole units rounded down and
// never more than 15 minutes: "15m", "4m", "40s" for short texts, "15 minutes", "1 minute",
// "40 seconds" in sentences. A trend over four minutes of history must not claim fifteen.
[[nodiscard]] std::string trend_span_short(std::int64_t span_ms);
[[nodiscard]] std::string trend_span_long(std::int64_t span_ms);
// The span those texts state, in minutes: an amount "over 1m" is reckoned over one minute, not
// over the 75 seconds behind it, so that it agrees with the rate shown beside it.
[[nodiscard]] double trend_span_stated_minutes(std::int64_t span_ms);
// What the readings over the span those texts state for `span_ms` show, in MiB: for each
// history (oldest first) its last reading minus its first at or after the newest reading of all
// less that span, summed. A history with fewer than two readings there adds nothing.
[[nodiscard]] double observed_change_mib(std::span<const FootprintHistory* const> histories, std::int64_t span_ms);

// Whether a group's growth is accelerating in the sense a projection of its growth may rely
// on: the fitted curvature bends upward, the rate really grew over the window (each newer,
// shorter window's slope above the longer one's by more than 5%), the footprint fell at no
// reading of the window, and the group stands near its peak rather than on the rising edge of a
// sawtooth that has freed before. The curvature of a short fit alone swings widely and is not
// enough.
[[nodiscard]] bool growth_accelerating(const AppGroup& group);
// The curvature a projection of the group's growth may use: its fitted one while the growth
// accelerates, 0 (the rate alone) otherwise; a curvature that is not a number stays one, so
// that a broken fit projects nothing.
[[nodiscard]] double projection_curvature(const AppGroup& group);

// Merges several histories into one list of references sorted by time with a stable sort:
// samples of equal time keep the order of the histories. No per-time sums are formed; each
// sample stays its own point.
[[nodiscard]] std::vector<const FootprintSample*> merge_histories(std::span<const FootprintHistory* const> histories);

// ---- leak score ---------------------------------------------------------------------------

// Scores one app group from the histories of its processes (in the group's process order).
// `baseline` is the group's healthy baseline, or null; only its enough-history flag and its
// p90 are read. `probe` is true only for a wrapped run. Never fails. The verdict is
// provisional: callers apply `apply_verdict_thresholds` at once.
[[nodiscard]] ScoreResult score_group(std::span<const FootprintHistory* const> histories,
                                      std::uint64_t current_footprint_bytes, const BaselineHit* baseline, bool probe,
                                      std::uint64_t grace_secs, double age_secs);

// The fifteen growth features of a merged, time-sorted sample list (the first half of
// `score_group`).
[[nodiscard]] ScoreFeatures compute_features(std::span<const FootprintSample* const> merged,
                                             std::uint64_t current_footprint_bytes, const BaselineHit* baseline,
                                             bool probe, std::uint64_t grace_secs, double age_secs);

// How much history the 5- and 15-minute trends rest on (`observed_span_ms` of each window): the
// growth sentences name these spans, so a process seen for a second is not said to have grown
// "over 5 minutes".
struct TrendSpans {
    std::int64_t five_minute_ms = kWindow5mMs;
    std::int64_t fifteen_minute_ms = kWindow15mMs;
};

// Turns computed features into the score, provisional verdict, confidence and reasons (the
// second half of `score_group`). The tag list is left empty.
[[nodiscard]] ScoreResult weigh_features(const ScoreFeatures& features, std::uint64_t current_footprint_bytes,
                                         const BaselineHit* baseline, bool probe, const TrendSpans& spans = {});

// Replaces the verdict by the configured thresholds, comparing the clamped score. The
// confidence and reasons are left as they are.
void apply_verdict_thresholds(ScoreResult& result, std::uint32_t suspect_threshold, std::uint32_t probable_threshold,
                              std::uint32_t critical_threshold);
// The same with the thresholds of the configuration.
void apply_verdict_thresholds(ScoreResult& result, const TembrixConfig& config);

// The JSON object of a score for evidence files: keys sorted, non-finite features as null.
[[nodiscard]] nlohmann::json score_result_to_json(const ScoreResult& result);

// ---- tags, swarms and the suspect hold ----------------------------------------------------

// The tags of a scored group; duplicates removed, first occurrence kept.
[[nodiscard]] std::vector<Tag> compute_tags(const ScoreResult& result, std::uint64_t footprint_bytes,
                                            std::uint64_t process_count, double age_secs);

inline constexpr std::string_view kHintBrowserLaunch = "common with npx/bunx/playwright browser launches";
inline constexpr std::string_view kHintEphemeralPath = "looks like an ephemeral dev launcher path";
inline constexpr std::string_view kHintWorkspaceBrowser = "looks tied to a workspace-driven browser launch";

// A group of many like processes.
struct SwarmInfo {
    std::string display_name;
    std::uint64_t process_count = 0;
    std::optional<std::string_view> hint;  // one of the kHint* texts
};

[[nodiscard]] std::optional<SwarmInfo> detect_process_swarm(const AppGroup& group);

// Adds the swarm reason and the RespawnStorm tag to `result` when `group` is a swarm; each at
// most once.
void add_swarm_finding(const AppGroup& group, ScoreResult& result);

// group key -> wall-clock ms at which the group's current unbroken run of LeakSuspect or
// ProbableLeak verdicts began. Owned by the collector.
using SuspectHolds = std::unordered_map<std::string, std::int64_t>;

// Shows a fresh LeakSuspect or ProbableLeak verdict as Watch until it has lasted
// `suspect_hold_secs`; any other verdict ends the group's run.
void apply_suspect_hold(AppGroup& group, SuspectHolds& holds, std::int64_t now_ms, std::uint64_t suspect_hold_secs);

// ---- one group's score, as every caller takes it ------------------------------------------

// The score of an app group: `score_group` over the histories of the group's tracked processes
// (`processes` is the sampler's table) with its current footprint and age, the configured
// verdict thresholds, then `tag_group_score`. The collector, the service's rescan, wrapped runs
// and `inspect` all score a group through this one sequence; only the baseline and the probe
// flag differ between them.
[[nodiscard]] ScoreResult score_app_group(const AppGroup& group, const ProcessTable& processes,
                                          const BaselineHit* baseline, bool probe, const TembrixConfig& config);
// The same over histories the caller collected (a wrapped run adds those of the group's
// processes that have exited).
[[nodiscard]] ScoreResult score_app_group(const AppGroup& group, std::span<const FootprintHistory* const> histories,
                                          const BaselineHit* baseline, bool probe, const TembrixConfig& config);

// The last steps of that sequence: the tags for the group's footprint, process count and age
// replace the score's tags, then the swarm finding is added. The collector calls it again when
// its first-scan assessment has replaced a score.
void tag_group_score(const AppGroup& group, ScoreResult& score);

// ---- uptime buckets and baseline lookup ----------------------------------------------------

// The age bucket of baselines: the age in whole seconds (negative or NaN counts as 0,
// saturating), rounded down to 30-second steps below 1800 s and to 300-second steps from
// 1800 s on.
[[nodiscard]] std::uint64_t uptime_bucket(double age_secs);

// The group's healthy baseline for its age bucket. All zero and false when the index has
// none; a record seen fewer than three times carries its median and p90 but not enough
// history. The caller holds the index's lock.
[[nodiscard]] BaselineHit lookup_baseline(const BaselineIndex& index, std::string_view group_key,
                                          std::uint64_t current_footprint_bytes, double age_secs);

}  // namespace tembrix::scoring
