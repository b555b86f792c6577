// The records the monitor hands from step to step: tracked processes, workspaces, roles,
// app groups and what scoring attaches to a group. Plain values, copied freely.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process_identity.hpp"
#include "store/enums.hpp"

namespace tembrix {

// One reading of a process; all samples of one pass share the time.
struct FootprintSample {
    std::int64_t time_ms = 0;
    std::uint64_t footprint_bytes = 0;
    double cpu_percent = 0.0;
    bool frontmost = false;
};

// The project workspace of a process.
struct WorkspaceMatch {
    // kind
    static constexpr std::uint8_t kKindFound = 0;
    static constexpr std::uint8_t kKindInherited = 1;
    static constexpr std::uint8_t kKindNone = 3;
    // source
    static constexpr std::uint8_t kSourceExecutablePath = 0;
    static constexpr std::uint8_t kSourceWorkingDirectory = 1;
    static constexpr std::uint8_t kSourceArgumentPath = 2;
    static constexpr std::uint8_t kSourceParent = 3;
    static constexpr std::uint8_t kSourceNone = 5;

    std::optional<std::string> configured_root;
    std::optional<std::string> project_root;
    std::uint8_t kind = kKindNone;
    std::uint8_t source = kSourceNone;

    [[nodiscard]] static WorkspaceMatch none() { return {}; }
    bool operator==(const WorkspaceMatch&) const = default;
};

// One tracked process of a sampler: one pid from one start time. A pid that a newer process takes
// over starts a record of its own.
struct ProcessSample {
    static constexpr std::size_t kMaxHistory = 512;

    std::int32_t pid = 0;
    std::uint64_t start_time_us = 0;  // as the platform reports it
    std::int32_t parent_pid = 0;
    std::uint32_t uid = 0;
    std::string name;
    std::string executable_path;
    std::optional<std::string> bundle_id;
    std::vector<std::string> args;
    std::vector<std::string> env_flags;  // "TEMBRIX_*" entries, whole NAME=value
    // The working directory when a pass first met the process (admitted or still below the
    // footprint floor); none when it could not be read.
    std::optional<std::string> working_directory;
    // The directory its environment says it was started in (PWD); none when it carries none.
    std::optional<std::string> start_directory;
    // The interpreter and script this process runs ("script:python:/home/u/leaker.py"); none for
    // a process that runs no script. Two different scripts are never one family.
    std::optional<std::string> script;
    std::string app_group_key;
    WorkspaceMatch workspace;
    std::int64_t first_seen_ms = 0;
    std::int64_t last_seen_ms = 0;
    double age_secs = 0.0;
    std::uint64_t footprint_bytes = 0;
    std::uint64_t peak_footprint_bytes = 0;
    double cpu_percent = 0.0;
    bool frontmost = false;
    bool background = true;
    std::deque<FootprintSample> history;  // oldest first, at most kMaxHistory
};

// The members of one group key, in the order they joined.
struct GroupRegistryEntry {
    std::vector<std::int32_t> pids;
    std::string label;
    Archetype archetype = Archetype::GenericApp;
};

// A sampler's tables: every tracked process by pid, and every group key in use.
using ProcessTable = std::unordered_map<std::int32_t, ProcessSample>;
using GroupRegistry = std::unordered_map<std::string, GroupRegistryEntry>;

// The role of one process as the role classifier finds it. A default record is the
// "nothing known" role (attribution 3, evidence 5), so it never outranks a classified one.
struct ProcessRole {
    static constexpr std::uint8_t kAttributionUnclassified = 3;
    static constexpr std::uint8_t kEvidenceNone = 5;

    std::optional<std::string> owner;
    std::optional<std::string> helper;
    std::optional<std::string> detail_kind;
    std::optional<std::string> detail;
    std::uint8_t attribution_code = kAttributionUnclassified;
    std::uint8_t evidence_code = kEvidenceNone;

    [[nodiscard]] static ProcessRole not_classified() { return {}; }
    bool operator==(const ProcessRole&) const = default;
};

struct ProcessTree {
    std::vector<std::int32_t> root_pids;  // ascending
    std::optional<std::int32_t> external_parent_pid;
    std::optional<std::string> external_parent_name;
    std::uint32_t max_depth = 0;
    std::uint64_t leaf_count = 0;
};

// How to start the program again.
struct LaunchCommand {
    std::string executable;
    std::vector<std::string> args;
    std::vector<std::string> env_flags;  // NAME=value
    // Where the program ran when its command was captured; relative paths among the arguments
    // mean something only there. None when it is not known.
    std::optional<std::string> working_directory = std::nullopt;
    // The directory its environment says it was started in (PWD), which a program that changed
    // directory since still carries; none when unknown.
    std::optional<std::string> start_directory = std::nullopt;
};

struct ScoreFeatures {
    double slope_1m = 0.0;
    double slope_5m = 0.0;
    double slope_15m = 0.0;
    double monotonicity_15m = 0.0;
    double idle_growth_fraction = 0.0;
    double background_growth_fraction = 0.0;
    double release_ratio = 0.0;
    double baseline_anomaly = 0.0;
    double startup_grace_penalty = 0.0;
    double cache_sawtooth_discount = 0.0;
    double mapped_gpu_discount = 0.0;
    double probe_bonus = 0.0;
    double curvature_15m = 0.0;
    double deceleration_discount = 0.0;
    double acceleration_bonus = 0.0;
};

struct ScoreResult {
    std::uint32_t score = 0;
    Verdict verdict = Verdict::Normal;
    Confidence confidence = Confidence::Low;
    std::vector<std::string> reasons;
    std::vector<Tag> tags;
    ScoreFeatures features;
};

// The result of a baseline lookup; all zero and false means no baseline.
struct BaselineHit {
    double anomaly_ratio = 0.0;
    std::uint64_t median_footprint_bytes = 0;
    std::uint64_t p90_footprint_bytes = 0;
    bool enough_history = false;
};

struct AppGroup {
    std::string key;
    std::string display_name;
    Archetype archetype = Archetype::GenericApp;
    std::vector<std::int32_t> pids;
    // The sampled identity (pid and start time) of each process of `pids`, in the same order:
    // what a signal or a liveness check must match. Empty for a group made by hand.
    std::vector<platform::ProcessIdentity> identities;
    // The current footprint and the parent pid of each process of `pids`, in the same order: an
    // action's outcome is measured on the processes it acted on and those started in their place,
    // not on whatever else runs under the key. Empty for a group made by hand.
    std::vector<std::uint64_t> footprints;
    std::vector<std::int32_t> parent_pids;
    std::optional<std::int32_t> lead_pid;
    ProcessTree process_tree;
    double age_secs = 0.0;
    std::uint64_t footprint_bytes = 0;
    std::uint64_t peak_footprint_bytes = 0;
    double cpu_percent = 0.0;
    std::uint64_t frontmost_count = 0;
    std::uint64_t background_count = 0;
    double slope_1m = 0.0;
    double slope_5m = 0.0;
    double slope_15m = 0.0;
    // How much history the 15-minute slope was fitted over: newest sample time minus the first
    // sample inside the window. Short while the group is young (or its histories are capped), so
    // every text of that slope states this span rather than 15 minutes. A group made by hand
    // claims the full window.
    std::int64_t trend_span_ms = 900'000;
    // What the readings over the span those texts state show, in MiB: each process's last
    // reading minus its first one in that span, summed. An amount over the span is never more
    // than this, whatever the fitted slope times the span would say. None for a group made by
    // hand, which has no readings.
    std::optional<double> trend_change_mib;
    std::optional<std::string> bundle_id;
    std::optional<std::string> executable_path;
    WorkspaceMatch workspace;
    ProcessRole role;
    std::optional<LaunchCommand> launch_command;
    // The process whose wrapped session gave the group `launch_command` (a session's root); none
    // where the command is the lead's own. The command and its folder belong to that process's
    // instance alone: any other instance of the group is started from its own top.
    std::optional<platform::ProcessIdentity> launch_command_of;
    ScoreResult score;
    std::optional<BaselineHit> baseline_hit;
    // Set by the grouping pass for the group of Tembrix's own processes, which it tells apart as
    // it builds the groups: whoever asks later reads it here instead of asking the system again.
    // False for a group made by hand.
    bool own = false;
};

// The sampled identity of a group's process; none when the group holds no identity for the pid.
[[nodiscard]] inline std::optional<platform::ProcessIdentity> sampled_identity(const AppGroup& group,
                                                                               std::int32_t pid) {
    for (const platform::ProcessIdentity& identity : group.identities) {
        if (identity.pid == pid) return identity;
    }
    return std::nullopt;
}

}  // namespace tembrix
