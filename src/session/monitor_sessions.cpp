#include "session/monitor_sessions.hpp"

#include <algorithm>

namespace tembrix::session {

namespace {

std::vector<SessionRecord> load_running(const SharedStore& store) {
    const auto guard = store.lock();
    return load_running_sessions(guard.store());
}

bool holds(const AppGroup& group, platform::Pid pid) {
    return std::ranges::find(group.pids, pid) != group.pids.end();
}

}  // namespace

void mark_session_groups(const SharedStore& store, std::vector<AppGroup>& groups) {
    // Read before looking at the groups: a broken sessions table is reported even on a tick
    // without groups.
    const auto sessions = load_running(store);
    if (groups.empty() || sessions.empty()) return;
    for (AppGroup& group : groups) {
        const auto match = std::ranges::find_if(
            sessions, [&](const SessionRecord& s) { return s.root_pid && holds(group, *s.root_pid); });
        if (match == sessions.end() || match->command_argv.empty()) continue;
        group.launch_command = LaunchCommand{
            .executable = match->command_argv.front(),
            .args = match->command_argv,
            .env_flags = match->env_flags,
        };
    }
}

std::vector<ActiveSession> reconcile_sessions(const SharedStore& store, const std::vector<AppGroup>& groups,
                                              const platform::ProcessPlatform& platform) {
    std::vector<ActiveSession> active;
    for (SessionRecord& record : load_running(store)) {
        // A damaged row's pid of 0 or below must never count as alive: the platform refuses it.
        if (!record.root_pid || !platform.alive(*record.root_pid)) {
            const auto guard = store.lock();
            update_session_status(guard.store(), record.id);
            continue;
        }
        ActiveSession entry{.session = std::move(record), .score = std::nullopt};
        const auto group = std::ranges::find_if(groups, [&](const AppGroup& g) { return holds(g, *entry.session.root_pid); });
        if (group != groups.end()) entry.score = group->score;
        active.push_back(std::move(entry));
    }
    return active;
}

}  // namespace tembrix::session
