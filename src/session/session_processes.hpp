// The processes a wrapped run speaks for: its program and the processes that program started.
// Another copy of the same program (the one a relaunch has just ended and that is still exiting,
// or one the user runs beside it) has the same group key; left in the run's sampler it would join
// the session's group, its footprint and its trend, and a program growing 2 MB/s would read as
// shrinking by gigabytes a minute once that copy is gone.
#pragma once

#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/sampler.hpp"

namespace tembrix::session {

// The root and its descendants among the table's processes, found through their parents: the
// root first, then each further generation. Exited processes still in the table count by the
// parent they had.
[[nodiscard]] std::vector<platform::Pid> session_process_ids(const ProcessTable& table, platform::Pid root);

// Forgets every process of the sampler but the root and its descendants, so that only the
// session's own readings are grouped, scored and kept once a process has exited. Returns the
// session's processes (`session_process_ids`).
std::vector<platform::Pid> keep_session_processes(process_meta::ProcessSampler& sampler, platform::Pid root);

}  // namespace tembrix::session
