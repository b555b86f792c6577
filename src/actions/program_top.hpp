// The program a group's processes belong to, as a whole: a server's parent and its workers, a
// launcher and what it forked. A restart ends and starts the program from its top process; a
// signal to one worker would leave the parent running without it (and the worker a zombie until
// the parent reaps it).
//
// From each running member the parent links are followed while the parent runs under the same
// user and the same program: the same executable file and, for an interpreter, the same script.
// A parent below the footprint floor counts like any other. Where the walk ends is a top; a top
// that runs below another top (through processes of the same user, whatever they run: a shell
// script that started the program) gives way to it. Each top left is an instance of the
// program, started on its own (from two terminals, by two launchers) and ended and started again
// on its own.
//
// Several instances that one process started and still runs as its children (a `family.sh`
// that starts three workers and waits for them) are not taken apart: started again apart they
// would no longer be that process's, and what it waits for would change under it. That is a
// refusal naming the process. The exceptions are the shell of a terminal and what adopts
// orphans (pid 1, `systemd`, `init`), which wait for nothing in particular. A shell is one of
// bash, zsh, sh, dash, fish, ksh, mksh, tcsh, csh, ash, yash or posh (a login shell's "-bash"
// too); it is the shell of a terminal when its words name no script and no "-c" command line,
// only options ("-l", "--login", "-i"). Whether a terminal is attached is not looked at: the
// shell of a closed terminal has gone, and its programs belong to what adopted them.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"

namespace tembrix::actions {

struct ProgramProcesses {
    platform::ProcessIdentity top;
    // The top first, then every running member and every process between a member and the top.
    std::vector<platform::ProcessIdentity> processes;
};

inline constexpr std::string_view kProcessesEnded = "its processes have ended";
inline constexpr std::string_view kEnvironmentUnreadable = "its environment cannot be read";

// The instances of a group's program, one a top, in the order of their top pids; or why they
// cannot be restarted, for the person to read: kProcessesEnded, "its 3 processes were started by
// family.sh, pid 25421, which waits for them".
[[nodiscard]] std::expected<std::vector<ProgramProcesses>, std::string> program_instances(
    const platform::ProcessPlatform& platform, std::span<const platform::ProcessIdentity> members);

// Whether a process's words are those of a terminal's shell (see above).
[[nodiscard]] bool is_interactive_shell(std::span<const std::string> args);

// The group with the command of its program's top process in place of its lead's, read from the
// running top now (its arguments, its "TEMBRIX_" settings, its PWD) with the folder it was first
// seen working in: a worker's command would start another worker, not the program. The group as
// it is when the top is its lead; none when the top's command cannot be read.
[[nodiscard]] std::optional<AppGroup> with_top_command(const platform::ProcessPlatform& platform,
                                                       const AppGroup& group, const platform::ProcessIdentity& top);

// The environment the top process runs with, read now, without what the tracer set on it (an
// empty one when it runs with none); why not: kProcessesEnded when it has gone,
// kEnvironmentUnreadable when the system keeps it from us (a program that made itself
// non-dumpable, one that runs a setuid file).
[[nodiscard]] std::expected<std::vector<std::string>, std::string> program_environment(
    const platform::ProcessPlatform& platform, const platform::ProcessIdentity& top);

}  // namespace tembrix::actions
