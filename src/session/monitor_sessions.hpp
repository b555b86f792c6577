// Wrapped-run sessions in the monitor's picture: groups that hold a running session's root
// process take the session's launch command, and the running sessions whose root process is
// alive are listed with the score of the group that holds it; the others are completed.
// Both run every collector tick and in the service's rescan; they keep no state between calls.
//
// A session's root process is its root pid started at its launch time: a process that holds the
// pid but started at another time is a stranger (the session ended long ago and the system gave
// the number away), so it neither lends the session its group nor keeps the session running.
#pragma once

#include <cstdint>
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

// How far a root process's start may lie from its session's launch time and still be its root:
// the start is known to the second at best, and the launch time is taken right after the start.
inline constexpr std::int64_t kRootStartToleranceMs = 2000;

// True when a process that started at `start_time_us` (as the platform reports it) can be the
// root of a session launched at `launch_time_ms`.
[[nodiscard]] bool started_with_session(std::uint64_t start_time_us, std::int64_t launch_time_ms);

// Gives each group that holds the root process of a running session that session's launch
// command, run in the directory the root process had when it was sampled (from `processes`, the
// sampler's table the groups were built from) or the one its PWD says it was started in, by the
// same rule as any other relaunch. The first such session in load order decides;
// one with an empty command leaves the group's own. The store's outer lock is held only for
// the load.
void mark_session_groups(const SharedStore& store, std::vector<AppGroup>& groups, const ProcessTable& processes);

// The running sessions whose root process is alive, in load order, each with the score of the
// first group that holds that process; every other running session (no root pid, process gone,
// its pid held by a process that started at another time, or not the engine's user's) is
// marked Completed. The outer lock is taken for the load and again for each update.
[[nodiscard]] std::vector<ActiveSession> reconcile_sessions(const SharedStore& store,
                                                            const std::vector<AppGroup>& groups,
                                                            const platform::ProcessPlatform& platform);

}  // namespace tembrix::session
