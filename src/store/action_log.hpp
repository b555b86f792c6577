// The action log: one row per group action the engine carried out, with the group's footprint
// and the machine's pressure before and, once observed, after.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process_identity.hpp"
#include "store/enums.hpp"
#include "store/store.hpp"

namespace tembrix {

struct ActionRecord {
    std::int64_t timestamp_ms = 0;
    std::string app_group_key;
    std::optional<std::int32_t> pid;
    ActionKind action = ActionKind::CaptureSnapshot;
    std::string reason;
    bool success = false;
    std::optional<std::uint64_t> pre_footprint_bytes;
    std::optional<std::uint64_t> post_footprint_bytes;
    std::optional<PressureLevel> pre_pressure_level;
    std::optional<PressureLevel> post_pressure_level;
    std::optional<std::string> outcome_summary;
    // The processes the action acted on (pid and start time): those an ending signalled, or, for
    // an action on the group as a whole, the group's as sampled; and those a relaunch started.
    // An outcome is measured on these alone: another instance under the same key, left alone by
    // the action or started later, is another program, whatever it holds.
    std::vector<platform::ProcessIdentity> acted_on;
    std::vector<platform::ProcessIdentity> started;
    // For each of `started`, at the same place, the top process it was started in place of (the
    // one the action ended); {0, 0} where it replaced none it knows of. Shorter than `started`
    // in a record written before these were kept: the missing ones replaced none.
    std::vector<platform::ProcessIdentity> replaced;

    bool operator==(const ActionRecord&) const = default;
};

// What the outcome observation needs of one live app group: its footprint and its processes (a
// start time of 0 where the group knows only the pid), with the footprint and the parent pid of
// each at the same place. A group that keeps no reading per process (one made by hand) leaves
// those empty.
struct LiveGroupFootprint {
    std::string key;
    std::uint64_t footprint_bytes = 0;
    std::vector<platform::ProcessIdentity> processes;
    std::vector<std::uint64_t> footprints = {};
    std::vector<std::int32_t> parent_pids = {};
};

// Whether a group's processes include one the record's action acted on or started. A record
// that kept no processes (written before they were kept, or by a caller that knew only the pid)
// is matched by its pid; a start time of 0 on either side stands for "not known" and matches any
// start. A record with neither matches nothing: no later program is taken for the one acted on.
[[nodiscard]] bool holds_acted_process(const ActionRecord& record,
                                       std::span<const platform::ProcessIdentity> group_processes);

// A group's processes for the test above: its sampled identities, else its pids with no start.
template <typename Group>
    requires requires(const Group& g) {
        g.identities.begin()->start_time_us;
        *g.pids.begin() + 0;
    }
[[nodiscard]] std::vector<platform::ProcessIdentity> group_processes(const Group& group) {
    if (!group.identities.empty()) return {group.identities.begin(), group.identities.end()};
    std::vector<platform::ProcessIdentity> out;
    for (const auto pid : group.pids) out.push_back({static_cast<platform::Pid>(pid), 0});
    return out;
}

// What the outcome observation reads of a group that carries `key`, `footprint_bytes`, `pids` and
// `identities` (the monitor's app groups), with its per-process readings where it keeps them
// (`footprints` and `parent_pids`, in the order of `pids`).
template <typename Group>
[[nodiscard]] LiveGroupFootprint live_group(const Group& group) {
    LiveGroupFootprint out{group.key, group.footprint_bytes, group_processes(group)};
    if constexpr (requires { group.footprints.begin(); group.parent_pids.begin(); }) {
        out.footprints.assign(group.footprints.begin(), group.footprints.end());
        out.parent_pids.assign(group.parent_pids.begin(), group.parent_pids.end());
    }
    return out;
}

// The footprint, in `group`, of what the record's action acted on: those of its processes acted
// on that run there, those started in their place and the processes these started since (a
// restarted program's workers), and nothing else of the group; none when the group runs none of
// the processes acted on or started (`holds_acted_process`). A group that keeps no reading per
// process gives its whole footprint then.
[[nodiscard]] std::optional<std::uint64_t> acted_footprint(const ActionRecord& record,
                                                           const LiveGroupFootprint& group);
// The same in the first of `groups` with the record's key that runs any of those processes.
[[nodiscard]] std::optional<std::uint64_t> acted_footprint(const ActionRecord& record,
                                                           std::span<const LiveGroupFootprint> groups);

// How far back a tick looks for actions still waiting for their outcome.
inline constexpr std::int64_t kOutcomeWindowMs = 900000;

// Appends one record. Footprints above the signed 64-bit range are stored as its maximum. The
// error names the database and the cause; the failure is also logged.
Status log_action(Store& store, const ActionRecord& record);
// At most `limit` records, newest first.
[[nodiscard]] std::vector<ActionRecord> recent_actions(Store& store, std::int64_t limit);
// Records at or after `cutoff_ms`, newest first.
[[nodiscard]] std::vector<ActionRecord> action_records_since(Store& store, std::int64_t cutoff_ms);
[[nodiscard]] std::vector<ActionRecord> action_records_for_key_since(Store& store, const std::string& app_group_key,
                                                                     std::int64_t cutoff_ms);

// Gives the successful recoveries, restarts and terminations of the last 15 minutes (both
// ends included) that still lack an "after" footprint the footprint of what they acted on in
// the first group of their key that runs it (`acted_footprint`) and the latched pressure, and
// clears their outcome sentence. Actions whose program is not among `groups` keep waiting: a
// program that ended stays ended, even when a new one runs under its key. With no groups at all
// the log is not read.
void observe_pending_action_outcomes(Store& store, std::int64_t state_time_ms, PressureLevel pressure,
                                     std::span<const LiveGroupFootprint> groups);

// The same for any list of groups `live_group` reads (the monitor's app groups), in list order.
template <typename Groups>
    requires requires(const Groups& g) {
        g.begin()->key;
        g.begin()->footprint_bytes;
        group_processes(*g.begin());
    }
void observe_pending_action_outcomes(Store& store, std::int64_t state_time_ms, PressureLevel pressure,
                                     const Groups& groups) {
    std::vector<LiveGroupFootprint> live;
    live.reserve(groups.size());
    for (const auto& group : groups) live.push_back(live_group(group));
    observe_pending_action_outcomes(store, state_time_ms, pressure, std::span<const LiveGroupFootprint>(live));
}

}  // namespace tembrix
