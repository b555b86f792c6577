// Tembrix's own processes: the engine, the process that started it (the tray app when the engine
// runs as the app's backend), every process running one of Tembrix's own executables (the file
// of this engine or of the tray app of its bundle, other copies of that engine among them, such
// as `wrap` helpers), and every process an engine started for its own work of tracing or
// capturing (the allocation tracer's interpreter and compressor, the evidence tools; not the
// program a `wrap` runs). Such a process carries the engine's marker in its environment, and so
// does every process between it and the engine that started it: the marker alone proves nothing,
// since anyone can set it. An executable is Tembrix's by the file itself, never by its name: a
// program of the user's copied to `~/bin/tembrix` is the user's like any other.
//
// No remediation, automatic or offered, ever acts on a group holding one of them; the monitor
// groups them apart from the user's programs, never counts, ranks or leads with such a group, and
// never keeps its findings, baselines or history.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "scoring/grouping.hpp"

namespace tembrix::app {

struct OwnProcesses {
    platform::Pid engine_pid = 0;
    platform::Pid parent_pid = 0;
    // The files of Tembrix's own executables.
    std::vector<platform::FileIdentity> executables;
    // Where the files processes run and the ancestors of a process carrying the marker are read.
    // Without it only the engine and its parent are Tembrix's own.
    std::shared_ptr<const platform::ProcessPlatform> processes;

    // getpid() and getppid() of this process, the files of its own executable and of the tray app
    // of the same bundle when there is one; processes are read from `processes`, the machine's own
    // process table when none is given.
    [[nodiscard]] static OwnProcesses current(std::shared_ptr<const platform::ProcessPlatform> processes = nullptr);

    // True for one of Tembrix's own processes: the engine or its parent (a pid of 0 or below, a
    // parent outside our pid namespace, matches nothing), a process that runs one of
    // `executables`, or one that carries the marker of the engine's own work
    // (platform::kOwnProcessEnv) among its environment flags and was started for it
    // (`started_for_own_work`).
    [[nodiscard]] bool holds(const ProcessSample& process) const;
    // The same test as a grouping takes it: Tembrix's own processes are grouped apart.
    [[nodiscard]] scoring::OwnProcessTest process_test() const;
    // True when the group holds Tembrix's own processes: its pid list or its lead pid is the
    // engine or its parent, or its lead is one of them by `holds` (the marker read from its
    // launch command's environment flags). A group the monitor built holds only Tembrix's
    // processes or none of them.
    [[nodiscard]] bool held_by(const AppGroup& group) const;
    // True when the process runs one of `executables`; false when what it runs cannot be read.
    [[nodiscard]] bool runs_own_executable(platform::Pid pid) const;
    // True when an engine started `pid` for its own work: its parent is this engine or runs one
    // of Tembrix's executables, or its parent carries the marker too and was itself so started.
    // The marker of `pid` itself is the caller's to check. A wrapped run's program is its engine's
    // child too, and is told apart by the session id the run gives it: a process whose session
    // id (TEMBRIX_SESSION_ID, or none) is not its engine's is no helper of that engine. A process
    // that cannot be read (gone, another user's), the chain's first unmarked process that is no
    // engine, a loop and a chain longer than any the engine builds all answer false.
    [[nodiscard]] bool started_for_own_work(platform::Pid pid) const;
};

// True for a group key under which the monitor keyed Tembrix's own programs: a path, by the file
// name of one of Tembrix's executables, of a file that is one of them now (a program without a
// bundle or script is keyed by its path), or the bundle identifier of the bundle this engine was installed from, which keys the
// app and the engine inside it. What is stored under such a key (findings, baselines, history of
// an earlier run) is Tembrix's own. A path the kernel marks " (deleted)" counts as the path it
// had; a path that holds another file, whatever its name, is the user's program.
[[nodiscard]] bool is_own_group_key(std::string_view key);

}  // namespace tembrix::app
