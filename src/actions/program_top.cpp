#include "actions/program_top.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/allocation_tracer.hpp"
#include "process_meta/interpreter_script.hpp"
#include "process_meta/sampler.hpp"

namespace tembrix::actions {

namespace {

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;

// Deeper than any real process tree: a walk that goes on longer has met a loop of readings taken
// while processes came and went.
constexpr int kMaxDepth = 64;

struct ProgramFile {
    platform::FileIdentity executable;
    std::optional<process_meta::InterpreterScript> script;
    bool operator==(const ProgramFile&) const = default;
};

std::optional<ProgramFile> program_file(const ProcessPlatform& platform, Pid pid) {
    const auto executable = platform.exe_identity(pid);
    if (!executable) return std::nullopt;
    ProgramFile out{.executable = *executable, .script = std::nullopt};
    if (const auto raw = platform.args_env(pid)) out.script = process_meta::interpreter_script(raw->args);
    return out;
}

// The parent of `process` when it runs under the engine's user; none at the top of the user's
// processes, or when `process` has gone.
std::optional<ProcessIdentity> owned_parent(const ProcessPlatform& platform, const ProcessIdentity& process) {
    const auto info = platform.bsd_info(process.pid);
    if (!info || info->start_time_us() != process.start_time_us || info->parent_pid <= 1) return std::nullopt;
    const auto parent = platform.bsd_info(info->parent_pid);
    if (!parent || parent->uid != platform.own_uid()) return std::nullopt;
    return ProcessIdentity{.pid = info->parent_pid, .start_time_us = parent->start_time_us()};
}

struct Walk {
    ProcessIdentity top;
    std::vector<ProcessIdentity> chain;  // from the member up to the top
};

Walk walk_up(const ProcessPlatform& platform, const ProcessIdentity& member) {
    Walk walk{.top = member, .chain = {member}};
    auto program = program_file(platform, member.pid);
    for (int depth = 0; program && depth < kMaxDepth; ++depth) {
        const auto parent = owned_parent(platform, walk.top);
        if (!parent || program_file(platform, parent->pid) != program) break;
        walk.top = *parent;
        walk.chain.push_back(*parent);
    }
    return walk;
}

// Whether `top` runs below `other`: among its ancestors of the same user.
bool runs_below(const ProcessPlatform& platform, const ProcessIdentity& top, const ProcessIdentity& other) {
    ProcessIdentity at = top;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        const auto parent = owned_parent(platform, at);
        if (!parent) return false;
        if (*parent == other) return true;
        at = *parent;
    }
    return false;
}

void add_once(std::vector<ProcessIdentity>& list, const ProcessIdentity& process) {
    if (std::ranges::find(list, process) == list.end()) list.push_back(process);
}

std::string pid_list(std::span<const ProcessIdentity> tops) {
    std::string out;
    for (std::size_t i = 0; i < tops.size(); ++i) {
        if (i > 0) out += i + 1 == tops.size() ? " and " : ", ";
        out += std::to_string(tops[i].pid);
    }
    return out;
}

}  // namespace

std::expected<ProgramProcesses, std::string> program_processes(const ProcessPlatform& platform,
                                                               std::span<const ProcessIdentity> members) {
    std::vector<Walk> walks;
    for (const ProcessIdentity& member : members) {
        if (member.pid > 0 && platform.still_running(member)) walks.push_back(walk_up(platform, member));
    }
    if (walks.empty()) return std::unexpected(std::string("its processes have ended"));

    std::vector<ProcessIdentity> tops;
    for (const Walk& walk : walks) add_once(tops, walk.top);
    std::vector<ProcessIdentity> highest;
    for (const ProcessIdentity& top : tops) {
        const bool below = std::ranges::any_of(tops, [&](const ProcessIdentity& other) {
            return other != top && runs_below(platform, top, other);
        });
        if (!below) highest.push_back(top);
    }
    if (highest.size() != 1) {
        std::ranges::sort(highest, {}, &ProcessIdentity::pid);
        return std::unexpected(fmt::format("its processes run under {} programs (top processes {})", highest.size(),
                                           pid_list(highest)));
    }

    ProgramProcesses out{.top = highest.front(), .processes = {highest.front()}};
    for (const Walk& walk : walks) {
        for (const ProcessIdentity& process : walk.chain) add_once(out.processes, process);
    }
    return out;
}

std::optional<AppGroup> with_top_command(const ProcessPlatform& platform, const AppGroup& group,
                                         const ProcessIdentity& top) {
    std::optional<Pid> lead = group.lead_pid;
    if (!lead && !group.pids.empty()) lead = group.pids.front();
    if (lead == top.pid) return group;
    const auto raw = platform.args_env(top.pid);
    if (!raw) return std::nullopt;
    process_meta::ProcessArguments read = process_meta::sampled_arguments(*raw);
    const auto executable = platform.exe_path(top.pid);
    // Read from the very process: a pid taken over in between would hand over another's command.
    if (read.args.empty() || !platform.still_running(top)) return std::nullopt;
    std::optional<std::string> folder = platform.first_seen_cwd(top);
    if (folder && (!folder->starts_with('/') || !text::is_valid_utf8(*folder) ||
                   folder->find('\0') != std::string::npos)) {
        folder.reset();
    }
    AppGroup target = group;
    target.lead_pid = top.pid;
    target.executable_path = executable;
    std::string program = read.args.front();
    target.launch_command = LaunchCommand{.executable = std::move(program),
                                          .args = std::move(read.args),
                                          .env_flags = std::move(read.env_flags),
                                          .working_directory = std::move(folder),
                                          .start_directory = std::move(read.start_directory)};
    return target;
}

std::optional<std::vector<std::string>> program_environment(const ProcessPlatform& platform,
                                                            const ProcessIdentity& top) {
    auto raw = platform.args_env(top.pid);
    if (!raw || raw->env.empty() || !platform.still_running(top)) return std::nullopt;
    return platform::untraced_environment(std::move(raw->env));
}

}  // namespace tembrix::actions
