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
#include <span>
#include <string>
#include <vector>

#include "platform/process_platform.hpp"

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

}  // namespace tembrix::actions
