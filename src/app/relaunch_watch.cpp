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

bool watched(const Watched& instance) { return instance.parent && instance.program; }

}  // namespace

std::optional<StartingParent> starting_parent(const ProcessPlatform& platform, const ProcessIdentity& top,
                                              const std::function<bool(Pid)>& own) {
    const auto parent = actions::users_parent(platform, top, own);
    if (!parent) return std::nullopt;
    const auto name = platform.name(parent->pid);
    if (!name || actions::is_orphan_adopter(*name)) return std::nullopt;
    StartingParent out{.process = *parent, .name = actions::known_name(platform, parent->pid)};
    note_children(platform, out);
    return out;
}

void note_children(const ProcessPlatform& platform, StartingParent& parent) {
    parent.children = children_of(platform, parent.process);
}

std::vector<std::optional<StartedAgain>> watch_for_restarts(const ProcessPlatform& platform,
                                                            std::span<const Watched> instances,
                                                            const std::function<bool(Pid)>& own) {
    std::vector<std::optional<StartedAgain>> out(instances.size());
    if (std::ranges::none_of(instances, watched)) return out;
    const auto all_found = [&] {
        for (std::size_t i = 0; i < instances.size(); ++i) {
            if (watched(instances[i]) && !out[i]) return false;
        }
        return true;
    };
    std::vector<ProcessIdentity> claimed;
    const clock::Deadline deadline(kParentWatch);
    for (;;) {
        const Table table = user_table(platform);
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const Watched& instance = instances[i];
            if (!watched(instance) || out[i]) continue;
            for (const auto& [pid, row] : table) {
                const ProcessIdentity process{.pid = pid, .start_time_us = row.start_time_us};
                if (std::ranges::find(claimed, process) != claimed.end()) continue;
                if (!started_by(table, pid, *instance.parent) || (own && own(pid))) continue;
                if (!start_detail::runs_program(platform, pid, *instance.program)) continue;
                // The words read were this process's own, not those of one that took its pid.
                if (!platform.still_running(process)) continue;
                claimed.push_back(process);
                out[i] = StartedAgain{.process = process,
                                      .told = fmt::format("{}, pid {}, started {} again as pid {}",
                                                          instance.parent->name, instance.parent->process.pid,
                                                          actions::known_name(platform, pid), pid)};
                break;
            }
        }
        if (all_found() || deadline.passed()) return out;
        std::this_thread::sleep_for(std::min<clock::Monotonic::duration>(kParentWatchPoll, deadline.remaining()));
    }
}

}  // namespace tembrix::app::watch_detail
