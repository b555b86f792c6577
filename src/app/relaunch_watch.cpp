#include "app/relaunch_watch.hpp"

#include <signal.h>

#include <algorithm>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "actions/program_top.hpp"
#include "actions/relaunch_parent.hpp"
#include "app/program_ending.hpp"
#include "common/clock.hpp"

namespace tembrix::app::watch_detail {

namespace {

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;

// How many processes may stand between the parent and the program it started again (a
// pipeline's subshell, `env`, `timeout`); a deeper one is not its doing.
constexpr int kStartDepth = 8;
// How long Tembrix's own copy is given to end on SIGTERM, and then on SIGKILL, in polls of
// ending_detail::wait_for_exit.
constexpr int kCopyTermPolls = 16;
constexpr int kCopyKillPolls = 8;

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

// A process of the table that the instance's parent started after the ending and that runs its
// command now, not one already claimed, nor one `own` names.
std::optional<ProcessIdentity> command_again(const ProcessPlatform& platform, const Table& table, const Watched& instance,
                                             std::span<const ProcessIdentity> claimed,
                                             const std::function<bool(Pid)>& own) {
    for (const auto& [pid, row] : table) {
        const ProcessIdentity process{.pid = pid, .start_time_us = row.start_time_us};
        if (std::ranges::find(claimed, process) != claimed.end()) continue;
        if (!started_by(table, pid, *instance.parent) || (own && own(pid))) continue;
        if (!start_detail::runs_command(platform, pid, *instance.command)) continue;
        // The words read were this process's own, not those of one that took its pid.
        if (!platform.still_running(process)) continue;
        return process;
    }
    return std::nullopt;
}

StartedAgain started_again(const ProcessPlatform& platform, const StartingParent& parent, const ProcessIdentity& process) {
    return {.process = process,
            .told = fmt::format("{}, pid {}, started {} again as pid {}", parent.name, parent.process.pid,
                                actions::known_name(platform, process.pid), process.pid)};
}

// What a terminal's shell does, as one reading shows it.
struct ShellReading {
    std::optional<platform::TerminalActivity> activity;
    // The newest child it started after the ending that runs now: a job of what was typed.
    std::optional<ProcessIdentity> job;
    // How its terminal reads, looked at only where nothing else keeps it from being at its prompt.
    std::optional<platform::TerminalInput> input;
};

ShellReading read_shell(const ProcessPlatform& platform, const Table& table, const StartingParent& parent,
                        const std::function<bool(Pid)>& own) {
    ShellReading out{.activity = platform.terminal_activity(parent.process.pid), .job = std::nullopt, .input = std::nullopt};
    for (const auto& [pid, row] : table) {
        if (row.parent != parent.process.pid || (own && own(pid))) continue;
        const ProcessIdentity child{.pid = pid, .start_time_us = row.start_time_us};
        if (std::ranges::find(parent.children, child) != parent.children.end()) continue;
        if (!out.job || child.start_time_us >= out.job->start_time_us) out.job = child;
    }
    if (out.activity && !out.job && out.activity->state == 'S' && out.activity->holds_terminal()) {
        out.input = platform.terminal_input(parent.process.pid);
    }
    return out;
}

// At its prompt: its own group holds the terminal, it sleeps, no job it started after the ending
// runs, and its line editor reads the terminal key by key. A loop between two of its commands
// runs or has a job; one paused in `read` or `select`, and a prompt without a line editor (dash,
// `bash --noediting`), leave the terminal reading lines, and are not told from each other.
bool at_prompt(const ShellReading& reading) {
    return reading.activity && !reading.job && reading.activity->state == 'S' && reading.activity->holds_terminal() &&
           reading.input == platform::TerminalInput::Keys;
}

// Where the watch stands for one instance.
struct Progress {
    bool open = false;
    // Seen at its prompt since the ending: what it runs from then on was typed afterwards.
    bool prompt = false;
    // The job it runs at the last reading.
    std::optional<ProcessIdentity> job = std::nullopt;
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
            if (const auto again = command_again(platform, table, instance, claimed, own)) {
                claimed.push_back(*again);
                out[i].again = started_again(platform, *instance.parent, *again);
                state.open = false;
                continue;
            }
            // Once at its prompt, what the shell runs was typed afterwards: it tells nothing of
            // the ended program.
            if (!instance.parent->at_terminal || state.prompt) continue;
            const ShellReading reading = read_shell(platform, table, *instance.parent, own);
            if (at_prompt(reading)) {
                state.prompt = true;
                continue;
            }
            if (reading.job && reading.job != state.went_to) {
                state.went_to = reading.job;
                state.went_to_name = actions::typed_command(platform, reading.job->pid);
            }
            state.job = reading.job;
        }
        if (first.passed()) {
            for (std::size_t i = 0; i < instances.size(); ++i) {
                Progress& state = progress[i];
                if (!state.open) continue;
                const StartingParent& parent = *instances[i].parent;
                // Only a shell not seen at its prompt keeps the watch going; one seen there, or
                // gone, and any other parent let the engine start the command.
                if (!parent.at_terminal || !platform.still_running(parent.process)) {
                    state.open = false;
                } else if (state.prompt) {
                    out[i].beside_until = longest.end();
                    state.open = false;
                } else if (longest.passed()) {
                    WentOn went_on{.process = state.job ? state.job : state.went_to,
                                   .shell = fmt::format("{}, pid {}", parent.name, parent.process.pid),
                                   .command = state.job ? actions::typed_command(platform, state.job->pid)
                                                        : state.went_to_name};
                    out[i].went_on = std::move(went_on);
                    state.open = false;
                }
            }
        }
        if (!any_open()) return out;
        const clock::Deadline& next = first.passed() ? longest : first;
        std::this_thread::sleep_for(std::min<clock::Monotonic::duration>(kParentWatchPoll, next.remaining()));
    }
}

namespace {

// The shell's process for each copy, as give_way_to_shells looks for it.
std::vector<std::optional<StartedAgain>> watch_beside_shells(const ProcessPlatform& platform,
                                                             std::span<const CopyBeside> copies,
                                                             const std::function<bool(Pid)>& own) {
    std::vector<std::optional<StartedAgain>> out(copies.size());
    // Per copy: the shell's process that runs the command, and when it was first seen.
    struct Pending {
        ProcessIdentity process;
        clock::Monotonic::time_point seen;
    };
    std::vector<std::optional<Pending>> pending(copies.size());
    std::vector<bool> open(copies.size());
    for (std::size_t i = 0; i < copies.size(); ++i) open[i] = watched(copies[i].instance);
    std::vector<ProcessIdentity> claimed;
    for (const CopyBeside& copy : copies) claimed.push_back(copy.copy);
    for (;;) {
        const auto now = clock::Monotonic::now();
        const Table table = user_table(platform);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (!open[i]) continue;
            auto& waiting = pending[i];
            if (waiting && !platform.still_running(waiting->process)) waiting.reset();  // it gave way at once
            if (waiting && now >= waiting->seen + kShellCopySettle) {
                out[i] = started_again(platform, *copies[i].instance.parent, waiting->process);
                open[i] = false;
                continue;
            }
            if (!waiting && now < copies[i].until) {
                if (const auto again = command_again(platform, table, copies[i].instance, claimed, own)) {
                    claimed.push_back(*again);
                    waiting = Pending{.process = *again, .seen = now};
                }
            }
            if (!waiting && now >= copies[i].until) open[i] = false;
        }
        if (std::ranges::none_of(open, [](bool o) { return o; })) return out;
        std::this_thread::sleep_for(kParentWatchPoll);
    }
}

bool end_own_copy(ProcessPlatform& platform, const ProcessIdentity& copy) {
    if (!platform.still_running(copy)) return true;
    // The copy and what it started, by parent, from one reading.
    const Table table = user_table(platform);
    std::vector<ProcessIdentity> tree{copy};
    for (std::size_t at = 0; at < tree.size(); ++at) {
        for (const auto& [pid, row] : table) {
            const ProcessIdentity process{.pid = pid, .start_time_us = row.start_time_us};
            if (row.parent == tree[at].pid && std::ranges::find(tree, process) == tree.end()) tree.push_back(process);
        }
    }
    for (const ProcessIdentity& process : tree) (void)platform.signal_process(process, SIGTERM);
    if (ending_detail::wait_for_exit(platform, tree, kCopyTermPolls)) return true;
    for (const ProcessIdentity& process : tree) (void)platform.signal_process(process, SIGKILL);
    return ending_detail::wait_for_exit(platform, tree, kCopyKillPolls);
}

}  // namespace

std::vector<std::optional<CopyGivenWay>> give_way_to_shells(ProcessPlatform& platform, std::span<const CopyBeside> copies,
                                                            const std::function<bool(Pid)>& own) {
    std::vector<std::optional<CopyGivenWay>> out(copies.size());
    if (copies.empty()) return out;
    const auto found = watch_beside_shells(platform, copies, own);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (!found[i]) continue;
        out[i] = CopyGivenWay{.shells = *found[i], .own = copies[i].copy, .ended = end_own_copy(platform, copies[i].copy)};
    }
    return out;
}

}  // namespace tembrix::app::watch_detail
