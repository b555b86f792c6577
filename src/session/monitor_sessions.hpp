// Wrapped-run sessions in the monitor's picture: groups that hold a running session's root
// process take the session's launch command, and the running sessions whose root process is
// alive are listed with the score of the group that holds it; the others are completed.
// Both run every collector tick and in the service's rescan; they keep no state between calls.
#pragma once

#include <optional>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"

namespace tembrix::session {

// A running session whose root process answers, with a copy of the score of the first group
// that holds that process (none when no group does).
struct ActiveSession {
    SessionRecord session;
    std::optional<ScoreResult> score;
};

// Gives each group that holds the root pid of a running session that session's launch command
// (the first such session in load order decides; one with an empty command leaves the group's
// own). The store's outer lock is held only for the load.
void mark_session_groups(const SharedStore& store, std::vector<AppGroup>& groups);

// The running sessions whose root process is alive, in load order, each with its group's score;
// every other running session (no root pid, process gone, or not the engine's user's) is
// marked Completed. The outer lock is taken for the load and again for each update.
[[nodiscard]] std::vector<ActiveSession> reconcile_sessions(const SharedStore& store,
                                                            const std::vector<AppGroup>& groups,
                                                            const platform::ProcessPlatform& platform);

}  // namespace tembrix::session
