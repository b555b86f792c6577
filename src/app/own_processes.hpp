// Tembrix's own processes: the engine, the process that started it (the tray app when the engine
// runs as the app's backend), every process running one of Tembrix's own executables (other
// copies of the engine or the app, `wrap` helpers), and every process an engine started for its
// own work of tracing or capturing (the allocation tracer's interpreter and compressor, the
// evidence tools; not the program a `wrap` runs). Such a process carries the engine's marker in
// its environment, and so does every process between it and the engine that started it: the
// marker alone proves nothing, since anyone can set it. No remediation, automatic or offered,
// ever acts on a group holding one; the monitor never counts, ranks or leads with such a group,
// and never keeps its findings, baselines or history.
#pragma once

#include <memory>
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
    // Where the ancestors of a process carrying the marker are read. Without it the marker makes
    // no process Tembrix's own.
    std::shared_ptr<const platform::ProcessPlatform> processes;

    // getpid() and getppid() of this process, its own executable and the tray app of the same
    // bundle when there is one; ancestors are read from `processes`, the machine's own process
    // table when none is given.
    [[nodiscard]] static OwnProcesses current(std::shared_ptr<const platform::ProcessPlatform> processes = nullptr);
    // True when the group's pid list or its lead pid is the engine or its parent (a pid of 0 or
    // below, a parent outside our pid namespace, matches nothing), or when the group's
    // executable is one of Tembrix's own: listed in `executables`, or named like the engine
    // ("tembrix") or the tray app ("TembrixUIApp"), wherever that copy lives, or when the group's
    // lead carries the marker of the engine's own work (platform::kOwnProcessEnv) and was
    // started for it (`started_for_own_work`).
    [[nodiscard]] bool held_by(const AppGroup& group) const;
    // True when an engine started `pid` for its own work: its parent is this engine or runs one
    // of Tembrix's executables, or its parent carries the marker too and was itself so started.
    // The marker of `pid` itself is the caller's to check. A parent that cannot be read (gone,
    // another user's), the chain's first unmarked process that is no engine, a loop and a chain
    // longer than any the engine builds all answer false.
    [[nodiscard]] bool started_for_own_work(platform::Pid pid) const;
};

// True for the path of an executable that is one of `own` or carries one of Tembrix's own file
// names. A path the kernel marks " (deleted)" (rebuilt or upgraded while running) counts as the
// path it had.
[[nodiscard]] bool is_own_executable(std::string_view path, const std::vector<std::string>& own);

// True for a group key under which the monitor keys Tembrix's own programs whether or not they
// run now: the path of one of Tembrix's executables (a program without a bundle or script is
// keyed by its path), or the bundle identifier of the bundle this engine was installed from,
// which keys the app and the engine inside it. What is stored under such a key (findings,
// baselines, history of an earlier run or of another copy) is Tembrix's own.
[[nodiscard]] bool is_own_group_key(std::string_view key);

}  // namespace tembrix::app
