// Wrapped runs, the work of `tembrix wrap`: a user's command runs as the engine's child, under
// the allocation tracer (heaptrack) where it is installed, and is recorded as a session. The
// tracer's data file, every allocation with its call stack, lands in the session folder: the
// evidence a program gives only when it is started for it. It is named among the evidence only
// when the tracer's interpreter and compressor both ended cleanly and the interpreter counted
// allocations; otherwise the run says why there is no trace, or that it is incomplete. The trace
// covers the program that was started, not the programs it runs in turn (the tracer's library
// leaves their environment), and a run whose command ran others says so. Whatever becomes of the
// tracer, the command runs to its own end with its own exit status. The command's standard
// output carries only what the command writes, and its environment never carries the marker of
// the engine's own helpers. The allocator's logging switches of other systems are set as well;
// they change nothing here. While it runs, its app group is
// scored every `active_sample_interval_secs` seconds, with progress lines on standard error and
// automatic evidence once the score is high; at the end a final capture is taken when the run
// produced none, storage is pruned when it is near its budget, and the session is closed:
// completed, or failed when the command exited with an error status, was ended by a signal other
// than a request to end it (a crash, a SIGKILL from outside), or the run could not write its
// summary. A shell script is run untraced, with a line saying why (traced_program.hpp), and a
// traced program never outlives the run that reads its trace.
//
// A ui-backend service running at the same time sees the session through the store and through
// TEMBRIX_SESSION_ID in the child's environment.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "config/config.hpp"
#include "platform/spawn.hpp"
#include "process_meta/records.hpp"
#include "session/run_record.hpp"
#include "session/wrap_inputs.hpp"
#include "store/uuid.hpp"

namespace tembrix::session {

inline constexpr std::string_view kSessionIdEnvName = "TEMBRIX_SESSION_ID";

// The variables added to the child's environment, in order: MallocStackLogging=1, with full
// history MallocStackLoggingNoCompact=1, then TEMBRIX_SESSION_ID.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> wrap_environment(bool full_history,
                                                                                const Uuid& session_id);

// The progress lines of a scored cycle as printed (each without its line feed): the header with
// the score and verdict, one line per reason, one per tag. Control characters in the group's
// name (and anywhere else) are escaped, so a process name cannot forge lines or drive the
// terminal.
[[nodiscard]] std::vector<std::string> score_progress_lines(std::string_view display_name, const ScoreResult& score);

// The pause between two cycles of a run: `active_sample_interval_secs`, but at least half a
// second (the collector's shortest interval), so that 0 in the configuration never makes the run
// sample without pause.
[[nodiscard]] std::chrono::nanoseconds wrap_cycle_interval(const TembrixConfig& config);

// The status `wrap` exits with once its command has ended: the command's own exit status, or
// 128 plus the number of the signal that ended it, as a shell reports it.
[[nodiscard]] int wrapped_exit_status(const platform::ExitStatus& status);

// Runs `command` (program first, found through PATH) to its end as a recorded session and
// returns the status to exit with (`wrapped_exit_status`). Everything that can fail is done
// before the command starts: the data directories, the session's evidence directory and the
// store; an error there, or a command that cannot be started (the error names the program),
// ends the run with that error and no session on record. Once the command runs, nothing ends the
// run before the command ends: the terminal's interrupt and quit keys are left to the command,
// SIGTERM and SIGHUP are passed on to it (passed_signals.hpp; one that comes while the command is
// being started is held and passed on once it runs), a session or a capture's row the database
// would not take yet is saved at a later cycle (run_record.hpp), and a failing step is logged.
[[nodiscard]] Result<int> run_wrapped_session(bool full_history, const std::vector<std::string>& command);

}  // namespace tembrix::session
