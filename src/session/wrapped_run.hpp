// Wrapped runs, the work of `tembrix wrap`: a user's command runs as the engine's child under
// the allocator's logging switches and is recorded as a session. While it runs, its app group is
// scored every `active_sample_interval_secs` seconds, with progress lines on standard error and
// automatic evidence once the score is high; at the end a final capture is taken when the run
// produced none, storage is pruned when it is near its budget, and the session is completed.
//
// A ui-backend service running at the same time sees the session through the store and through
// TEMBRIX_SESSION_ID in the child's environment.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "process_meta/records.hpp"
#include "store/uuid.hpp"

namespace tembrix::session {

inline constexpr std::string_view kSessionIdEnvName = "TEMBRIX_SESSION_ID";

// The variables added to the child's environment, in order: MallocStackLogging=1, with full
// history MallocStackLoggingNoCompact=1, then TEMBRIX_SESSION_ID.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> wrap_environment(bool full_history,
                                                                                const Uuid& session_id);

// The progress lines of a scored cycle (each without its line feed): the header with the score
// and verdict, one line per reason, one per tag.
[[nodiscard]] std::vector<std::string> score_progress_lines(std::string_view display_name, const ScoreResult& score);

// Runs `command` (program first, found through PATH) to its end as a recorded session. Errors
// end the run: the data directories or the session's evidence directory cannot be made, the
// command cannot be started (then no session is recorded), or the store cannot be opened.
[[nodiscard]] Status run_wrapped_session(bool full_history, const std::vector<std::string>& command);

}  // namespace tembrix::session
