// Sessions whose run ended without closing them. A wrap that is killed (or a computer that goes
// down) leaves its session Running for good, and its folder as it was at that moment: FIFOs and a
// partial recording of the tracer, a file half written, or nothing at all. Every run clears up
// after such runs before it starts its own; a folder still held by its run (hold_session_folder)
// is never touched, whatever the store says of its session.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/process_platform.hpp"
#include "session/monitor_sessions.hpp"
#include "store/store.hpp"

namespace tembrix::session {

// Closes what ended runs left under `sessions_dir` (one folder per session). With `alone`, the
// caller holds `sessions_dir` alone (lock_sessions_root), as every run does while it makes and
// holds its own folder, so that every folder here is either held by its run or abandoned:
// - Each session on record as Running whose run has gone (its folder is held by nobody, and its
//   wrap process recorded with it, if any, has ended) is marked Failed with kRunEndedReason; its
//   folder loses what an unfinished recording or write left in it, and is then removed when
//   nothing is left, or otherwise gets kRunEndedReason in its reasons.txt. Where the folder's
//   filesystem refuses locks, the wrap process alone tells, and a session recorded without it
//   is left as it is. A session whose folder is gone, or lies outside `sessions_dir`, has only
//   its processes to tell: it is marked Failed once its wrap process has ended (recorded without
//   one, once its root process has ended too, as the monitor judges it), and no folder is touched
//   for it.
// - Every other folder that nobody holds first has its run filed when its session never got on
//   record (file_folder_run). It then loses what an unfinished recording or write left in it,
//   and is removed when it is empty. Without `alone` (the sessions folder could not be locked)
//   only the filing is done: one of them may be a run's that has made it and not yet held it,
//   and such a folder has no start record yet.
// Failures are logged; none stops the caller.
void close_abandoned_sessions(Store& store, const std::filesystem::path& sessions_dir,
                              const platform::ProcessPlatform& platform, bool alone = true);

}  // namespace tembrix::session
