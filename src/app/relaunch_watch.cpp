#include "app/relaunch_watch.hpp"

#include <algorithm>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "actions/program_top.hpp"
#include "actions/relaunch_parent.hpp"
#include "common/clock.hpp"

namespace tembrix::app::watch_detail {

namespace {

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;

// How many processes may stand between the parent and the program it started again (a
// pipeline's subshell, `env`, `timeout`); a deeper one is not its doing.
constexpr int kStartDepth = 8;

// The user's processes, one reading each: parent and start.
struct Row {
    Pid parent = 0;
    std::uint64_t start_time_us = 0;
};
using Table = std::map<Pid, Row>;

Table user_table(const ProcessPlatform& platform) {
    Table out;
    const platform::Uid uid = platform.own_uid();
    for (const Pid pid : platform.list_pids()) {
        const auto info = platform.bsd_info(pid);
        if (info && info->uid == uid) out[pid] = {.parent = info->parent_pid, .start_time_us = info->start_time_us()};
    }
    return out;
}

std::vector<ProcessIdentity> children_of(const ProcessPlatform& platform, const ProcessIdentity& parent) {
    std::vector<ProcessIdentity> out;
    for (const auto& [pid, row] : user_table(platform)) {
        if (row.parent == parent.pid) out.push_back({.pid = pid, .start_time_us = row.start_time_us});
    }
    return out;
}

// Whether `parent` started `pid` after its children were noted: the process, or one above it,
// is a child of `parent` that was not among them, and `parent` is still the process it was.
bool started_by(const Table& table, Pid pid, const StartingParent& parent) {
    Pid current = pid;
    for (int depth = 0; depth < kStartDepth; ++depth) {
        const auto row = table.find(current);
        if (row == table.end()) return false;
        if (row->second.parent == parent.process.pid) {
            const auto above = table.find(parent.process.pid);
            if (above == table.end() || above->second.start_time_us != parent.process.start_time_us) return false;
            const ProcessIdentity child{.pid = current, .start_time_us = row->second.start_time_us};
            return std::ranges::find(parent.children, child) == parent.children.end();
        }
        if (row->second.parent <= 1) return false;
        current = row->second.parent;
    }
    return false;
}

bool watched(const Watched& instance) { return instance.parent && instance.command; }

// What a terminal's shell does, as one reading shows it.
struct ShellReading {
    std::optional<platform::TerminalActivity> activity;
    // The newest child it started after the ending that runs now: a job of what was typed.
    std::optional<ProcessIdentity> job;
};

ShellReading read_shell(const ProcessPlatform& platform, const Table& table, const StartingParent& parent,
                        const std::function<bool(Pid)>& own) {
    ShellReading out{.activity = platform.terminal_activity(parent.process.pid), .job = std::nullopt};
    for (const auto& [pid, row] : table) {
        if (row.parent != parent.process.pid || (own && own(pid))) continue;
        const ProcessIdentity child{.pid = pid, .start_time_us = row.start_time_us};
        if (std::ranges::find(parent.children, child) != parent.children.end()) continue;
        if (!out.job || child.start_time_us >= out.job->start_time_us) out.job = child;
    }
    return out;
}

// Back at its prompt: its own group holds the terminal, no job it started after the ending runs,
// and it did not run between the two readings (a prompt's own commands, a `$(git ...)` in PS1,
// have ended; a loop between two of its commands runs).
bool at_prompt(const ShellReading& before, const ShellReading& now) {
    return before.activity && now.activity && !before.job && !now.job && now.activity->state == 'S' &&
           before.activity->holds_terminal() && now.activity->holds_terminal() &&
           before.activity->context_switches == now.activity->context_switches;
}

// Where the watch stands for one instance.
struct Progress {
    bool open = false;
    ShellReading last = {};
    bool prompt = false;
    // The last job the shell was seen to run after the ending, by the name it had then.
    std::optional<ProcessIdentity> went_to = std::nullopt;
    std::string went_to_name = {};
};

}  // namespace

std::optional<StartingParent> starting_parent(const ProcessPlatform& platform, const ProcessIdentity& top,
                                              const std::function<bool(Pid)>& own) {
    const auto parent = actions::users_parent(platform, top, own);
    if (!parent) return std::nullopt;
    const auto name = platform.name(parent->pid);
    if (!name || actions::is_orphan_adopter(*name)) return std::nullopt;
    StartingParent out{.process = *parent, .name = actions::known_name(platform, parent->pid)};
    if (const auto raw = platform.args_env(parent->pid); raw && actions::is_interactive_shell(raw->args)) {
        const auto activity = platform.terminal_activity(parent->pid);
        out.at_terminal = activity && activity->foreground_group > 0;
    }
    note_children(platform, out);
    return out;
}

void note_children(const ProcessPlatform& platform, StartingParent& parent) {
    parent.children = children_of(platform, parent.process);
}

std::vector<WatchAnswer> watch_for_restarts(const ProcessPlatform& platform, std::span<const Watched> instances,
                                            const std::function<bool(Pid)>& own) {
    std::vector<WatchAnswer> out(instances.size());
    std::vector<Progress> progress(instances.size());
    for (std::size_t i = 0; i < instances.size(); ++i) progress[i].open = watched(instances[i]);
    const auto any_open = [&] { return std::ranges::any_of(progress, &Progress::open); };
    if (!any_open()) return out;
    std::vector<ProcessIdentity> claimed;
    const clock::Deadline first(kParentWatch);
    const clock::Deadline longest(kShellWatch);
    for (;;) {
        const Table table = user_table(platform);
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const Watched& instance = instances[i];
            Progress& state = progress[i];
            if (!state.open) continue;
            for (const auto& [pid, row] : table) {
                const ProcessIdentity process{.pid = pid, .start_time_us = row.start_time_us};
                if (std::ranges::find(claimed, process) != claimed.end()) continue;
                if (!started_by(table, pid, *instance.parent) || (own && own(pid))) continue;
                if (!start_detail::runs_command(platform, pid, *instance.command)) continue;
                // The words read were this process's own, not those of one that took its pid.
                if (!platform.still_running(process)) continue;
                claimed.push_back(process);
                out[i].again = StartedAgain{.process = process,
                                            .told = fmt::format("{}, pid {}, started {} again as pid {}",
                                                                instance.parent->name, instance.parent->process.pid,
                                                                actions::known_name(platform, pid), pid)};
                state.open = false;
                break;
            }
            if (!state.open || !instance.parent->at_terminal) continue;
            ShellReading reading = read_shell(platform, table, *instance.parent, own);
            if (reading.job && reading.job != state.went_to) {
                state.went_to = reading.job;
                state.went_to_name = actions::typed_command(platform, reading.job->pid);
            }
            state.prompt = at_prompt(state.last, reading);
            state.last = std::move(reading);
        }
        if (first.passed()) {
            for (std::size_t i = 0; i < instances.size(); ++i) {
                Progress& state = progress[i];
                if (!state.open) continue;
                const StartingParent& parent = *instances[i].parent;
                // Nothing but a shell that went on to a job of its own and is not back at its
                // prompt keeps the watch going; what gets back there, or has gone, lets the
                // engine start the command.
                if (!parent.at_terminal || !state.went_to || state.prompt || !platform.still_running(parent.process)) {
                    state.open = false;
                } else if (longest.passed()) {
                    const ProcessIdentity job = state.last.job.value_or(*state.went_to);
                    const std::string name = state.last.job ? actions::typed_command(platform, job.pid) : state.went_to_name;
                    out[i].went_on = WentOn{
                        .process = job,
                        .shell = fmt::format("{}, pid {}", parent.name, parent.process.pid),
                        .command = name};
                    state.open = false;
                }
            }
        }
        if (!any_open()) return out;
        const clock::Deadline& next = first.passed() ? longest : first;
        std::this_thread::sleep_for(std::min<clock::Monotonic::duration>(kParentWatchPoll, next.remaining()));
    }
}

}  // namespace tembrix::app::watch_detail
