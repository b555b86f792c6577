// What the monitor knows at one moment: the record the collector publishes at the end of every
// tick and the service keeps (the newest wins) to build its snapshots from. The service builds
// values of the same record for its first state and for the rescan after an action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "process_meta/records.hpp"
#include "prune/storage_usage.hpp"
#include "scoring/pressure.hpp"
#include "session/monitor_sessions.hpp"
#include "store/action_log.hpp"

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
    // Newest first, at most kLatestActionsLimit.
    std::vector<ActionRecord> latest_actions;
    std::uint64_t group_count = 0;
    bool bootstrap_scan = false;
    bool history_refining = false;
    std::int64_t updated_at_ms = 0;
    std::uint64_t total_ram_bytes = 0;      // 0 when unknown
    std::uint64_t available_ram_bytes = 0;  // as read, not clamped
    // Groups at LeakSuspect or worse, and at CriticalRunaway, whose key is not ignored.
    std::uint64_t suspect_count = 0;
    std::uint64_t critical_count = 0;
    bool auto_manage_enabled = false;
};

}  // namespace tembrix::app
