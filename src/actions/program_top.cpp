#include "actions/program_top.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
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

constexpr std::array<std::string_view, 12> kShellNames{"bash", "zsh",  "sh",   "dash", "fish", "ksh",
                                                       "mksh", "tcsh", "csh",  "ash",  "yash", "posh"};
// What adopts the processes whose parent has gone: it waits for none of them in particular.
constexpr std::array<std::string_view, 2> kOrphanKeepers{"systemd", "init"};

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

// The process that started every one of the tops and still runs them as its own, when that is
// not the shell of a terminal, nor what adopts orphans: a script or a program that waits for
// them.
struct Launcher {
    Pid pid = 0;
    std::string name;
};
std::optional<Launcher> shared_launcher(const ProcessPlatform& platform, std::span<const ProcessIdentity> tops) {
    std::optional<Pid> shared;
    for (const ProcessIdentity& top : tops) {
        const auto info = platform.bsd_info(top.pid);
        if (!info || info->start_time_us() != top.start_time_us) return std::nullopt;
        if (shared && *shared != info->parent_pid) return std::nullopt;
        shared = info->parent_pid;
    }
    if (!shared || *shared <= 1) return std::nullopt;
    const auto parent = platform.bsd_info(*shared);
    if (!parent || parent->uid != platform.own_uid()) return std::nullopt;
    const auto name = platform.name(*shared);
    if (name && std::ranges::find(kOrphanKeepers, *name) != kOrphanKeepers.end()) return std::nullopt;
    Launcher out{.pid = *shared, .name = name.value_or("process")};
    if (const auto raw = platform.args_env(*shared)) {
        if (is_interactive_shell(raw->args)) return std::nullopt;
        if (const auto script = process_meta::interpreter_script(raw->args); script && script->is_path) {
            out.name = process_meta::script_name(*script);
        }
    }
    out.name = text::escape_for_display(text::repair_utf8(out.name));
    return out;
}

}  // namespace

std::expected<std::vector<ProgramProcesses>, std::string> program_instances(
    const ProcessPlatform& platform, std::span<const ProcessIdentity> members) {
    std::vector<Walk> walks;
    for (const ProcessIdentity& member : members) {
        if (member.pid > 0 && platform.still_running(member)) walks.push_back(walk_up(platform, member));
    }
    if (walks.empty()) return std::unexpected(std::string(kProcessesEnded));

    std::vector<ProcessIdentity> tops;
    for (const Walk& walk : walks) add_once(tops, walk.top);
    std::vector<ProcessIdentity> highest;
    for (const ProcessIdentity& top : tops) {
        const bool below = std::ranges::any_of(tops, [&](const ProcessIdentity& other) {
            return other != top && runs_below(platform, top, other);
        });
        if (!below) highest.push_back(top);
    }
    std::ranges::sort(highest, {}, &ProcessIdentity::pid);
    if (highest.size() > 1) {
        if (auto launcher = shared_launcher(platform, highest)) {
            return std::unexpected(fmt::format("its {} processes were started by {}, pid {}, which waits for them",
                                               highest.size(), launcher->name, launcher->pid));
        }
    }

    std::vector<ProgramProcesses> out;
    for (const ProcessIdentity& top : highest) out.push_back({.top = top, .processes = {top}});
    for (const Walk& walk : walks) {
        for (ProgramProcesses& instance : out) {
            const bool mine = std::ranges::any_of(walk.chain, [&](const ProcessIdentity& p) { return p == instance.top; }) ||
                              runs_below(platform, walk.top, instance.top);
            if (!mine) continue;
            for (const ProcessIdentity& process : walk.chain) add_once(instance.processes, process);
            break;
        }
    }
    return out;
}

bool is_interactive_shell(std::span<const std::string> args) {
    if (args.empty()) return false;
    std::string_view program = args.front();
    if (program.starts_with('-')) program.remove_prefix(1);  // a login shell
    const std::string name = std::filesystem::path(program).filename().string();
    if (std::ranges::find(kShellNames, name) == kShellNames.end()) return false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // An operand is a script; "-c" (alone or in a cluster, "-lc") runs a command line.
        if (!arg.starts_with('-')) return false;
        if (!arg.starts_with("--") && arg.find('c') != std::string_view::npos) return false;
    }
    return true;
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

std::expected<std::vector<std::string>, std::string> program_environment(const ProcessPlatform& platform,
                                                                         const ProcessIdentity& top) {
    auto raw = platform.args_env(top.pid);
    // Read first, then checked: a pid taken over in between would hand over another's variables.
    if (!raw || !platform.still_running(top)) return std::unexpected(std::string(kProcessesEnded));
    if (!raw->env_read) return std::unexpected(std::string(kEnvironmentUnreadable));
    // An empty environment is the program's own (started with `env -i`), not a failed reading.
    return platform::untraced_environment(std::move(raw->env));
}

}  // namespace tembrix::actions
