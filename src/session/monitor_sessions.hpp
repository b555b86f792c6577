// Wrapped-run sessions in the monitor's picture: groups that hold a running session's root
// process take the session's launch command, and the running sessions whose root process is
// alive are listed with the score of the group that holds it. A session whose root process has
// gone is its run's to close while that run still goes (it may be taking its last capture); once
// the run has gone, it never closed the session (it was killed, or the computer went down), and
// the session failed, even where its program runs on unwatched; unless the run said in its folder
// how it ended (a closing the database refused), and the session is closed as it says.
// Both run every collector tick and in the service's rescan; they keep no state between calls.
//
// A session's root process is its root pid started at its launch time: a process that holds the
// pid but started at another time is a stranger (the session ended long ago and the system gave
// the number away), so it neither lends the session its group nor keeps the session running.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "store/sessions.hpp"
#include "store/store.hpp"

namespace tembrix::session {

// Why a session failed whose run ended before it closed the session; kept with the session, and
// in its folder's reasons.txt. A sweep cannot tell a killed wrap from a machine that went down or
// a closing that could not be written, so one wording covers all three.
inline constexpr std::string_view kRunEndedReason =
    "The run ended before it closed its session (its wrap was killed, the computer went down, or its "
    "closing could not be written, on a full disk say): the session failed, and its evidence stops where "
    "the run ended.";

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
// command (and records that process as the one the command belongs to), run in the directory the root process had when it was sampled (from `processes`, the
// sampler's table the groups were built from) or the one its PWD says it was started in, by the
// same rule as any other relaunch. The first such session in load order decides;
// one with an empty command leaves the group's own. The store's outer lock is held only for
// the load.
void mark_session_groups(const SharedStore& store, std::vector<AppGroup>& groups, const ProcessTable& processes);

// True when the session's root process still runs: its root pid, held by a process of the
// engine's user that started with the session.
[[nodiscard]] bool root_running(const SessionRecord& session, const platform::ProcessPlatform& platform);

// True when the session was recorded with the wrap process that records it (its pid and start).
[[nodiscard]] bool recorded_run(const SessionRecord& session);

// True when the wrap process recorded with the session still runs (the same pid, started at the
// same moment). False for a session recorded without it.
[[nodiscard]] bool run_process_running(const SessionRecord& session, const platform::ProcessPlatform& platform);

// True while the run that records the session still goes: it holds the session's folder, or its
// wrap process still runs (which alone tells where the folder is gone or its filesystem refuses
// locks).
[[nodiscard]] bool run_still_going(const SessionRecord& session, const platform::ProcessPlatform& platform);

// The running sessions whose root process is alive and, for a session recorded with its wrap
// process, whose run still goes, in load order, each with the score of the first group that holds
// the root process. A session whose run has gone (its folder held by nobody and its wrap process
// ended) is marked Failed with kRunEndedReason, whether or not its program still runs: nothing
// watches it any more. Where its folder holds the run's closing record (close_from_folder), the
// session is closed as that says instead, never Failed while the record says how it ended; while
// the database refuses that closing it stays Running, and the records stay, for a later pass. The
// records also stay while a capture's row is only kept in memory for the busy database (which a
// stop of the engine would lose): the next start files it from them. A
// session recorded without its wrap process keeps the older rule: it is listed while its root
// process is alive. Every other running session (no root pid, process
// gone, its pid held by a process that started at another time, or not the engine's user's) is
// left to its run while the run still goes, and is otherwise marked Failed with kRunEndedReason.
// The outer lock is taken for the load and again for each update.
[[nodiscard]] std::vector<ActiveSession> reconcile_sessions(const SharedStore& store,
                                                            const std::vector<AppGroup>& groups,
                                                            const platform::ProcessPlatform& platform);

}  // namespace tembrix::session
