// Tembrix's own processes: the engine, the process that started it (the tray app when the engine
// runs as the app's backend), every process running one of Tembrix's own executables (other
// copies of the engine or the app, `wrap` helpers), and every process an engine started for its
// own work of tracing or capturing (the allocation tracer's interpreter and compressor, the
// evidence tools; not the program a `wrap` runs), which carries the engine's marker in its
// environment. No remediation, automatic or offered, ever
// acts on a group holding one, and the monitor never counts, ranks or leads with such a group.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"

namespace tembrix::app {

struct OwnProcesses {
    platform::Pid engine_pid = 0;
    platform::Pid parent_pid = 0;
    // Paths of Tembrix's own executables, as the kernel reports them for a running process.
    std::vector<std::string> executables;

    // getpid() and getppid() of this process, its own executable and the tray app of the same
    // bundle when there is one.
    [[nodiscard]] static OwnProcesses current();
    // True when the group's pid list or its lead pid is the engine or its parent (a pid of 0 or
    // below, a parent outside our pid namespace, matches nothing), or when the group's
    // executable is one of Tembrix's own: listed in `executables`, or named like the engine
    // ("tembrix") or the tray app ("TembrixUIApp"), wherever that copy lives, or when the group's
    // lead process carries the marker of the engine's own work (platform::kOwnProcessEnv).
    [[nodiscard]] bool held_by(const AppGroup& group) const;
};

// True for the path of an executable that is one of `own` or carries one of Tembrix's own file
// names. A path the kernel marks " (deleted)" (rebuilt or upgraded while running) counts as the
// path it had.
[[nodiscard]] bool is_own_executable(std::string_view path, const std::vector<std::string>& own);

// True for a group key that is the path of one of Tembrix's executables, as a program without a
// bundle or script is keyed: what is stored under such a key (findings of an earlier run, of
// another copy) is Tembrix's own even when no such process runs now.
[[nodiscard]] bool is_own_executable_key(std::string_view key);

}  // namespace tembrix::app
