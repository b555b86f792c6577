// Sessions whose run ended without closing them. A wrap that is killed (or a computer that goes
// down) leaves its session Running for good, and its folder as it was at that moment: FIFOs and a
// partial recording of the tracer, a file half written, or nothing at all. Every run clears up
// after such runs before it starts its own; a folder still held by its run (hold_session_folder)
// is never touched, whatever the store says of its session.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/process_platform.hpp"
#include "store/store.hpp"

namespace tembrix::session {

// The line that the reasons.txt of a session ended this way gets.
inline constexpr std::string_view kRunEndedReason =
    "The run was ended before it closed its session (its wrap was killed, or the computer went down): the "
    "session failed, and its evidence stops where the run was ended.";

// Closes what ended runs left under `sessions_dir` (one folder per session). The caller holds
// `sessions_dir` alone (lock_sessions_root), as every run does while it makes and holds its own
// folder, so that every folder here is either held by its run or abandoned:
// - Each session on record as Running whose folder nobody holds is marked Failed; its folder
//   loses what an unfinished recording or write left in it, and is then removed when nothing is
//   left, or otherwise gets kRunEndedReason in its reasons.txt. A session whose folder is gone,
//   or lies outside `sessions_dir`, has only its root process to tell: it is marked Failed once
//   that process has ended (as the monitor judges it), and no folder is touched for it.
// - Every other folder that nobody holds loses what an unfinished recording or write left in it,
//   and is removed when it is empty.
// Failures are logged; none stops the caller.
void close_abandoned_sessions(Store& store, const std::filesystem::path& sessions_dir,
                              const platform::ProcessPlatform& platform);

}  // namespace tembrix::session
