// What the monitor knows at one moment: the record the collector publishes at the end of every
// tick and the service keeps (the newest wins) to build its snapshots from. The service builds
// values of the same record for its first state and for the rescan after an action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/own_processes.hpp"
#include "common/clock.hpp"
#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/pressure.hpp"
#include "session/monitor_sessions.hpp"
#include "store/action_log.hpp"
#include "store/sessions.hpp"

namespace tembrix::app {

// At most this many of the newest actions travel with a state.
inline constexpr std::int64_t kLatestActionsLimit = 25;

struct MonitorState {
    scoring::PressureState pressure;
    // Always set by the collector; its last-prune members carry the collector's most recent
    // periodic prune once there is one.
    std::optional<StorageUsage> storage_usage;
    // Scored, largest current footprint first.
    std::vector<AppGroup> groups;
    std::vector<session::ActiveSession> active_sessions;
    // Keys of the ignore rules still in force, in rule order.
    std::vector<std::string> ignored_keys;
    // Keys of the groups whose every process has exited within the last kEndedGroupShownForMs
    // and that run no process now, in byte order: a program that ended on its own, which the
    // app shows as ended wherever it still holds it on screen. A group that merely left the
    // rows (ignored, outranked) still runs and is not here.
    std::vector<std::string> ended_keys;
    // Keys of the groups that hold Tembrix's own processes (OwnProcesses), in group order: never
    // counted, ranked, led or watched, and offered no action.
    std::vector<std::string> own_keys;
    // Newest first, at most kLatestActionsLimit.
    std::vector<ActionRecord> latest_actions;
    std::uint64_t group_count = 0;
    bool bootstrap_scan = false;
    bool history_refining = false;
    std::int64_t updated_at_ms = 0;
    // When the processes this state shows began to be read, on the monotonic clock; the
    // clock's epoch for a state that read none. A state read earlier than the one the service
    // holds never takes its place.
    clock::Monotonic::time_point sampled_at{};
    std::uint64_t total_ram_bytes = 0;      // 0 when unknown
    std::uint64_t available_ram_bytes = 0;  // as read, not clamped
    // Groups at LeakSuspect or worse, and at CriticalRunaway, whose key is neither ignored nor own.
    std::uint64_t suspect_count = 0;
    std::uint64_t critical_count = 0;
    bool auto_manage_enabled = false;
    // Set while the history database refuses writes: nothing of this moment is being kept.
    std::optional<StoreWriteFailure> store_write_failure;
};

// The keys of the ignore rules in force at `now_ms`, in rule order: a rule with no end, or one
// that ends later than now (a rule ending exactly now no longer holds).
[[nodiscard]] std::vector<std::string> ignored_keys_in_force(std::vector<IgnoreRule> rules, std::int64_t now_ms);

// The keys of the groups that hold one of Tembrix's own processes, in group order.
[[nodiscard]] std::vector<std::string> own_group_keys(const std::vector<AppGroup>& groups, const OwnProcesses& own);

// True when the key is one of the state's own keys.
[[nodiscard]] bool is_own_key(const MonitorState& state, std::string_view key);

// How long a group whose processes have all exited stays among a state's ended keys: long
// enough for a card held under the pointer to learn of it, short enough that the list stays small.
inline constexpr std::int64_t kEndedGroupShownForMs = 60'000;

// What the collector keeps from tick to tick to tell a group that ended from one that only left
// the list of groups: the processes each group ran at the last pass (for a group that left the
// list while some of them ran on, those still running), and when each ended group was found ended.
struct EndedGroups {
    std::unordered_map<std::string, std::vector<platform::ProcessIdentity>> running;
    std::unordered_map<std::string, std::int64_t> ended_at_ms;
};

// Follows one pass's groups. A group has ended once no process it was last seen with runs and its
// key is in no group: one of two copies ending ends nothing; a group that left the list while its
// processes run on (taken under another key) ends when the last of them does. One whose key is
// back (a restart, a new copy) has not ended; an ending older than kEndedGroupShownForMs is
// forgotten (a clock that stepped back forgets none). Tembrix's own groups and groups made by
// hand (no identities) are never taken as ended.
void follow_ended_groups(EndedGroups& ended, const std::vector<AppGroup>& groups,
                         const platform::ProcessPlatform& platform, std::int64_t now_ms);

// The keys of `ended`, in byte order.
[[nodiscard]] std::vector<std::string> ended_group_keys(const EndedGroups& ended);

// Whether the group ran processes of known identity and none of them runs any more.
[[nodiscard]] bool all_processes_exited(const AppGroup& group, const platform::ProcessPlatform& platform);

// Scores at or above which a one-time scan counts a group as a suspect or a critical one.
struct SuspectThresholds {
    std::uint32_t suspect = 0;
    std::uint32_t critical = 0;
};

struct SuspectCounts {
    std::uint64_t suspect = 0;
    std::uint64_t critical = 0;
};

// The groups whose key is not ignored, counted as suspects and as critical ones. The monitor
// goes by each group's verdict (LeakSuspect or worse; CriticalRunaway), which the suspect hold
// keeps steady from tick to tick; the one-time report's scan has no earlier tick to hold a
// verdict over and goes by the score against the configured thresholds, given as `by_score`.
[[nodiscard]] SuspectCounts count_suspects(const std::vector<AppGroup>& groups,
                                           const std::vector<std::string>& ignored_keys,
                                           std::optional<SuspectThresholds> by_score = std::nullopt);
// The monitor's counts: as above by verdict, leaving out Tembrix's own groups too.
[[nodiscard]] SuspectCounts count_suspects(const std::vector<AppGroup>& groups,
                                           const std::vector<std::string>& ignored_keys,
                                           const std::vector<std::string>& own_keys);

// What a state is built from before the collector has published its first tick.
struct FirstStateReadings {
    std::int64_t now_ms = 0;
    std::uint64_t total_ram_bytes = 0;      // 0 when the reading failed
    std::uint64_t available_ram_bytes = 0;  // as read
    std::vector<std::string> ignored_keys;
    std::vector<ActionRecord> latest_actions;
    bool auto_manage_enabled = false;
};

// The state before any tick: the pressure as one reading at `now_ms`, not latched (an episode is
// open from now when the level is not normal), the memory as read, the tick time now, and no
// groups, sessions, counts or storage usage yet; the callers add what they have of those.
[[nodiscard]] MonitorState first_monitor_state(FirstStateReadings readings);

}  // namespace tembrix::app
