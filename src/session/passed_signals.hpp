// The signals a wrapped run takes for its command. A run stands between whoever started it and
// its command: a request to end the run (SIGTERM from `kill` or a service manager, SIGHUP from a
// closed terminal or a hung-up session) is meant for what it runs. The run passes each one on to
// its command and goes on watching it, so that once the command has ended it still closes its
// session and reports how the command ended, as after the terminal's interrupt. The interrupt and
// quit keys reach the command by themselves (both share the terminal's process group): the run
// only outlasts them.
//
// A signal that was ignored when the engine was started (under `nohup`, or as a shell's background
// job) is left ignored, for the run and for the programs it starts alike: a handler, unlike an
// ignored signal, is not inherited.
#pragma once

#include "platform/process_platform.hpp"

namespace tembrix::session {

// From here on, a SIGTERM or SIGHUP the engine receives before its command has started is held:
// the run goes on starting the command and passes the request on once it runs, rather than dying
// with its command half started (a traced program still waiting for its tracer, a session never
// put on record). The latest one held is passed on; a second of the same kind says nothing more.
void hold_passed_signals();

// From here on, every SIGTERM and SIGHUP the engine receives goes to `command`, the engine's own
// child started just before, and SIGINT and SIGQUIT do nothing to the engine; one held since
// hold_passed_signals is passed on now. The child is named by a descriptor of its own where the
// kernel offers one (pidfd), so a signal never reaches a process that took its pid after it was
// reaped; elsewhere by its pid, until stop_passing_signals.
void pass_signals_to(platform::Pid command);

// The command has been reaped: nothing more is passed on. The handlers stay, so that the run
// still closes its session when it is asked to end while it does.
void stop_passing_signals();

}  // namespace tembrix::session
