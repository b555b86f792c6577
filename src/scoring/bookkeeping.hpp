// What the collector does for its app groups on every tick once they are built: the
// bootstrap window flags, the per-group sequence (baseline lookup, score, thresholds,
// first-scan assessment, tags, swarm finding, suspect hold, findings log, baseline
// learning), the compact history it gathers and flushes every 12th tick, and the save of
// the baselines that changed.
//
// The state these steps carry from tick to tick is `BookkeepingState`, a plain value that
// the collector owns and nothing else sees. Store calls take the store handle's outer lock
// around each call (one lock for a whole compact-history flush); the baseline index lock is
// taken separately for each group's lookup and learning and once for the save, always
// before the store lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/config.hpp"
#include "process_meta/records.hpp"
#include "scoring/scoring.hpp"
#include "store/baselines.hpp"
#include "store/enums.hpp"
#include "store/findings.hpp"
#include "store/store.hpp"

namespace tembrix::scoring {

// The baseline index as the service shares it with the collector: the index and its lock.
struct SharedBaselineIndex {
    std::mutex mutex;
    BaselineIndex index;
};

// One group's summary in the compact-history accumulator, until the next flush.
struct CompactHistoryWindow {
    std::string app_group_key;
    std::int64_t period_start_ms = 0;
    std::uint64_t min_footprint_bytes = 0;
    std::uint64_t max_footprint_bytes = 0;
    std::uint64_t footprint_sum = 0;
    std::uint32_t sample_count = 0;
    std::uint32_t max_score = 0;
    Verdict dominant_verdict = Verdict::Normal;
    double slope_estimate = 0.0;  // MiB per minute
    double release_ratio = 0.0;
    bool anomaly_flagged = false;

    bool operator==(const CompactHistoryWindow&) const = default;
};

// group key -> the last verdict written to the findings log for the group.
using FindingVerdicts = std::unordered_map<std::string, Verdict>;
// group key -> its open window; at most one per key.
using CompactHistoryAccumulator = std::map<std::string, CompactHistoryWindow>;

// The collector's own bookkeeping, created when its thread starts and dropped with it.
struct BookkeepingState {
    std::int64_t first_run_ms = 0;
    std::int64_t started_at_ms = 0;  // the collector's start, wall clock
    FindingVerdicts finding_verdicts;
    SuspectHolds suspect_holds;
    CompactHistoryAccumulator compact_history;
    std::uint32_t tick_counter = 0;  // 0..11; the accumulator is flushed when it stands at 11
};

// Reads `first_run_ms` from the store (stored now on a first run ever) with the outer lock
// held, then records the start time; everything else starts empty.
[[nodiscard]] BookkeepingState start_bookkeeping(const SharedStore& store);

struct BootstrapFlags {
    bool bootstrap_scan = false;    // the first-scan assessment runs this tick
    bool history_refining = false;  // less than a day since the first run ever

    bool operator==(const BootstrapFlags&) const = default;
};

// With `sampled_at_ms` the tick's sampling time: refining within 24 hours of the first run,
// bootstrapping only in the first minute of a collector that is also refining.
[[nodiscard]] BootstrapFlags compute_bootstrap_flags(const BookkeepingState& state, std::int64_t sampled_at_ms);

// RAM as read this tick, before any clamping.
struct RamReading {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

// First-scan heuristic: scores the group from its size, the machine's load, its shape and
// its age. When that score is at least 50 and above the group's growth score, it replaces
// the group's `ScoreResult` whole (tags empty, features zero, verdict by the configured
// thresholds) and true is returned; otherwise the group is left as it was.
bool assess_bootstrap_group(AppGroup& group, const RamReading& ram, const TembrixConfig& config);

// What every group's sequence of one tick shares.
struct GroupTick {
    const TembrixConfig& config;       // the tick's configuration copy
    const ProcessTable& processes;     // the sampler's tracked processes, for their histories
    BootstrapFlags flags;
    RamReading ram;
    std::int64_t sampled_at_ms = 0;
    // Keys of the groups of Tembrix's own processes: scored, but never logged as findings nor
    // learned into baselines.
    std::span<const std::string> own_keys = {};
};

// The per-group sequence for one group: lookup, score, thresholds, bootstrap assessment
// (while the window is open), tags, swarm finding, baseline hit, suspect hold, findings log
// and, for a group that scored Normal or Watch and still stands there after the hold,
// baseline learning. A group of `tick.own_keys` gets neither a findings row nor a baseline.
void bookkeep_group(AppGroup& group, const GroupTick& tick, BookkeepingState& state,
                    SharedBaselineIndex& baselines, const SharedStore& store);
// The sequence for every group, in list order.
void bookkeep_groups(std::vector<AppGroup>& groups, const GroupTick& tick, BookkeepingState& state,
                     SharedBaselineIndex& baselines, const SharedStore& store);

// Writes one findings row when the group's verdict enters or changes among LeakSuspect,
// ProbableLeak and CriticalRunaway; Normal and Watch forget the key so the next rise is
// written again. The key is remembered even when the write failed.
void record_finding_transition(FindingVerdicts& finding_verdicts, const AppGroup& group, const SharedStore& store);

// Teaches the (key, uptime bucket) baseline one healthy footprint and marks the pair dirty.
// The caller holds the index's lock.
void learn_healthy_baseline(BaselineIndex& index, const std::string& app_group_key, std::uint64_t footprint_bytes,
                            double age_secs);

// Adds every group scoring 30 or more to its window, except the groups of `own_keys` (Tembrix's
// own), then counts the tick; on every 12th tick the windows are written to compact history and
// the accumulator is emptied.
void accumulate_compact_history(BookkeepingState& state, const std::vector<AppGroup>& groups,
                                const SharedStore& store, std::span<const std::string> own_keys);

// Writes the records of every dirty baseline key in one transaction. The dirty set is
// emptied before the write, so a record whose write failed waits until it changes again.
void save_dirty_baselines(SharedBaselineIndex& baselines, const SharedStore& store);

}  // namespace tembrix::scoring
