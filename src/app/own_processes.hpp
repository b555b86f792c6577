// Tembrix's own processes: the engine, every process running one of Tembrix's own executables
// (the file of this engine or of the tray app of its bundle, the tray app that started the engine
// and other copies of that engine among them, such as `wrap` helpers), and every process an
// engine started for its own work of tracing or capturing (the allocation tracer's interpreter and
// compressor, the evidence tools; not the program a `wrap` runs). Such a process carries the
// engine's marker in its environment, and so does every process between it and the engine that
// started it: the marker alone proves nothing, since anyone can set it. An executable is
// Tembrix's by the file itself, never by its name: a program of the user's copied to
// `~/bin/tembrix` is the user's like any other, and so is whatever else started the engine (a
// shell, a script, an IDE running `tembrix ui-backend`).
//
// No remediation, automatic or offered, ever acts on a group holding one of them; the monitor
// groups them apart from the user's programs, never counts, ranks or leads with such a group, and
// never keeps its findings, baselines or history.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"
#include "scoring/grouping.hpp"

namespace tembrix::app {

// The one account of which files are Tembrix's executables, which both the process rule
// (OwnProcesses) and the key rule (is_own_group_key) answer from. It knows the places of the
// engine and of the tray app of its bundle, and the files seen there: an upgrade in place puts
// another file at such a place while processes of the earlier one still run, so a file once
// known stays known, and a file found at one of the places later is learned when noticed. Safe
// to share between threads.
class OwnExecutables {
public:
    // `paths` as the kernel reports the executables of processes (links resolved); `files` the
    // files known from the start (the one the engine runs, which may be at no path any more).
    OwnExecutables(std::vector<std::string> paths, std::vector<platform::FileIdentity> files);

    // This engine's, made once: its own file and path, and the tray app's path in its bundle,
    // with the files found there now.
    [[nodiscard]] static std::shared_ptr<OwnExecutables> of_this_engine();

    // Looks at the places again (one stat each) and learns the files found there.
    void notice_replaced_files();

    // True when a process running `file`, whose executable the kernel reports at `reported_path`,
    // runs one of Tembrix's executables: the file is a known one, or the path is one of the
    // places marked " (deleted)" (an earlier build replaced in place while it ran, whose file
    // no path reaches any more and this engine never saw).
    [[nodiscard]] bool runs_own(std::optional<platform::FileIdentity> file, std::string_view reported_path) const;
    // True when `path` (an executable path as a group key stores it) names one of Tembrix's
    // executables: one of the places marked " (deleted)", or a path by the file name of one of
    // them that holds a known file now. Only such a path is looked at on disk.
    [[nodiscard]] bool names_own(std::string_view path);

    [[nodiscard]] const std::vector<std::string>& paths() const { return paths_; }
    [[nodiscard]] bool knows(const platform::FileIdentity& file) const;
    // Grows each time another file is learned: a process judged the user's before may be found
    // Tembrix's now.
    [[nodiscard]] std::uint64_t generation() const;

private:
    [[nodiscard]] bool at_own_place_deleted(std::string_view reported_path) const;

    const std::vector<std::string> paths_;
    mutable std::mutex mutex_;
    std::vector<platform::FileIdentity> files_;
    std::uint64_t generation_ = 0;
};

struct OwnProcesses {
    platform::Pid engine_pid = 0;
    // The files of Tembrix's own executables; without them no process runs one.
    std::shared_ptr<OwnExecutables> executables;
    // Where the files processes run and the ancestors of a process carrying the marker are read.
    // Without it only the engine itself is Tembrix's own.
    std::shared_ptr<const platform::ProcessPlatform> processes;

    // getpid() of this process and this engine's OwnExecutables; processes are read from
    // `processes`, the machine's own process table when none is given. Cheap: nothing is read.
    [[nodiscard]] static OwnProcesses current(std::shared_ptr<const platform::ProcessPlatform> processes = nullptr);

    // True for one of Tembrix's own processes: the engine (a pid of 0 or below matches nothing),
    // a process that runs one of `executables`, or one that carries the marker of the engine's
    // own work (platform::kOwnProcessEnv) among its environment flags and was started for it
    // (`started_for_own_work`).
    [[nodiscard]] bool holds(const ProcessSample& process) const;
    // The same test as a grouping pass takes it, after noticing files replaced at Tembrix's
    // places since the last pass: Tembrix's own processes are grouped apart.
    [[nodiscard]] scoring::OwnProcessTest process_test() const;
    // True when the group holds Tembrix's own processes: the grouping pass found so (`own`), or
    // its pid list or lead pid is the engine. Reads nothing: a group the monitor built holds
    // only Tembrix's processes or none of them, and the pass that built it has decided which.
    [[nodiscard]] bool held_by(const AppGroup& group) const;
    // The same test for a process known by its pid alone, read from `processes` now: a process
    // a request names, a descendant of a program about to be ended.
    [[nodiscard]] bool is_own(platform::Pid pid) const;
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

// The collector's test of its processes, pass after pass: a process keeps its answer while it is
// the same process (pid and start time) running the same executable with the same marker, so
// that every pass reads the system only for the processes that are new to it. Everything is
// asked again once another file of Tembrix's is learned, and a process absent from a pass is
// forgotten. Owned by one thread.
class OwnProcessMemo {
public:
    explicit OwnProcessMemo(OwnProcesses own) : own_(std::move(own)) {}

    // The test for the next grouping pass; valid while this memo lives and until the next call.
    [[nodiscard]] scoring::OwnProcessTest pass_test();
    [[nodiscard]] const OwnProcesses& own() const { return own_; }

private:
    struct Answer {
        std::uint64_t start_time_us = 0;
        std::string executable_path;
        bool marked = false;
        bool own = false;
    };
    [[nodiscard]] bool holds(const ProcessSample& process);

    OwnProcesses own_;
    std::unordered_map<platform::Pid, Answer> this_pass_;
    std::unordered_map<platform::Pid, Answer> last_pass_;
    std::uint64_t generation_ = 0;
};

// True for a group key under which the monitor keyed Tembrix's own programs: a path naming one of
// Tembrix's executables (OwnExecutables::names_own; a program without a bundle or script is keyed
// by its path), or the bundle identifier of the bundle this engine was installed from, which keys
// the app and the engine inside it. What is stored under such a key (findings, baselines,
// history of an earlier run) is Tembrix's own. A path that holds another file, whatever its name,
// is the user's program.
[[nodiscard]] bool is_own_group_key(std::string_view key);

}  // namespace tembrix::app
