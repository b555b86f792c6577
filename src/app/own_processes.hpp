// The engine's own process and the one that started it (the tray app when the engine runs as the
// app's backend): no remediation, automatic or offered, may ever act on a group holding either.
#pragma once

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"

namespace tembrix::app {

struct OwnProcesses {
    platform::Pid engine_pid = 0;
    platform::Pid parent_pid = 0;

    // getpid() and getppid() of this process.
    [[nodiscard]] static OwnProcesses current();
    // True when the group's pid list or its lead pid is either of them; a pid of 0 or below (a
    // parent outside our pid namespace) matches nothing.
    [[nodiscard]] bool held_by(const AppGroup& group) const;
};

}  // namespace tembrix::app
