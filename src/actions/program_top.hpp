// The program a group's processes belong to, as a whole: a server's parent and its workers, a
// launcher and what it forked. A restart ends and starts the program from its top process; a
// signal to one worker would leave the parent running without it (and the worker a zombie until
// the parent reaps it).
//
// From each running member the parent links are followed while the parent runs under the same
// user and the same program: the same executable file and, for an interpreter, the same script.
// A parent below the footprint floor counts like any other. Where the walk ends is a top; a top
// that runs below another top (through processes of the same user, whatever they run: a shell
// script that started the program) gives way to it. One top is the program's; none or several
// are a refusal.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process_platform.hpp"
#include "process_meta/records.hpp"

namespace tembrix::actions {

struct ProgramProcesses {
    platform::ProcessIdentity top;
    // The top first, then every running member and every process between a member and the top.
    std::vector<platform::ProcessIdentity> processes;
};

// Why a group's program has no single top, for the person to read:
// "its processes have ended", "its processes run under 2 programs (top processes 12 and 34)".
[[nodiscard]] std::expected<ProgramProcesses, std::string> program_processes(
    const platform::ProcessPlatform& platform, std::span<const platform::ProcessIdentity> members);

// The group with the command of its program's top process in place of its lead's, read from the
// running top now (its arguments, its "TEMBRIX_" settings, its PWD) with the folder it was first
// seen working in: a worker's command would start another worker, not the program. The group as
// it is when the top is its lead; none when the top's command cannot be read.
[[nodiscard]] std::optional<AppGroup> with_top_command(const platform::ProcessPlatform& platform,
                                                       const AppGroup& group, const platform::ProcessIdentity& top);

// The environment the top process runs with, read now, without what the tracer set on it; none
// when it cannot be read (the process has gone, or shows none).
[[nodiscard]] std::optional<std::vector<std::string>> program_environment(const platform::ProcessPlatform& platform,
                                                                          const platform::ProcessIdentity& top);

}  // namespace tembrix::actions
