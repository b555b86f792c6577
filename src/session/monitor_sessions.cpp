#include "session/monitor_sessions.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "common/log.hpp"
#include "platform/allocation_tracer.hpp"
#include "session/filed_runs.hpp"

namespace tembrix::session {

namespace {

namespace fs = std::filesystem;

std::vector<SessionRecord> load_running(const SharedStore& store) {
    const auto guard = store.lock();
    return load_running_sessions(guard.store());
}

// The group holds the session's root process: its pid, sampled from a start that fits the
// session's launch.
bool holds_root(const AppGroup& group, const SessionRecord& session) {
    if (!session.root_pid) return false;
    const auto identity = sampled_identity(group, *session.root_pid);
    return identity && started_with_session(identity->start_time_us, session.launch_time_ms);
}

// The run has gone without closing the session on record. A run whose closing the database
// refused said in its folder how it ended: the session is closed from there, and while the
// database refuses that, left for a later pass. Otherwise the run never closed it (it was killed,
// or the computer went down) and the session failed.
void close_ended_run(const SharedStore& store, const SessionRecord& record) {
    // Only a row that names a folder has one to look in. The folder is claimed while its records
    // are read and removed; one that a clean-up holds at this moment is looked at again at the next
    // pass. Where the claim cannot be had (no folder, or a filesystem without locks) the run's
    // ended process has told already.
    const fs::path dir(record.artifact_dir);
    std::optional<platform::UniqueFd> claimed;
    if (dir.is_absolute()) {
        auto claim = platform::claim_abandoned_folder(dir);
        if (claim && !claim->has_value()) return;
        if (claim) claimed = std::move(*claim);
    }
    const auto guard = store.lock();
    if (dir.is_absolute() && close_from_folder(guard.store(), dir, record.id) != ClosingOutcome::NothingToClose) {
        return;
    }
    const auto failed = fail_running_session(guard.store(), record.id, std::string(kRunEndedReason));
    if (failed && *failed) {
        log::logger("tembrix")->info("session {} was left running by a run that has ended; it is marked failed",
                                     record.id.to_string());
    }
}

}  // namespace

bool started_with_session(std::uint64_t start_time_us, std::int64_t launch_time_ms) {
    const auto start_ms = static_cast<std::int64_t>(start_time_us / 1000);
    std::int64_t apart = 0;
    if (__builtin_sub_overflow(launch_time_ms, start_ms, &apart)) return false;
    return apart >= -kRootStartToleranceMs && apart <= kRootStartToleranceMs;
}

void mark_session_groups(const SharedStore& store, std::vector<AppGroup>& groups, const ProcessTable& processes) {
    // Read before looking at the groups: a broken sessions table is reported even on a tick
    // without groups.
    const auto sessions = load_running(store);
    if (groups.empty() || sessions.empty()) return;
    for (AppGroup& group : groups) {
        const auto match = std::ranges::find_if(sessions, [&](const SessionRecord& s) { return holds_root(group, s); });
        if (match == sessions.end() || match->command_argv.empty()) continue;
        std::optional<std::string> working_directory;
        std::optional<std::string> start_directory;
        if (const auto root = processes.find(*match->root_pid); root != processes.end()) {
            working_directory = root->second.working_directory;
            start_directory = root->second.start_directory;
        }
        group.launch_command_of = sampled_identity(group, *match->root_pid);
        group.launch_command = LaunchCommand{
            .executable = match->command_argv.front(),
            .args = match->command_argv,
            .env_flags = match->env_flags,
            .working_directory = std::move(working_directory),
            .start_directory = std::move(start_directory),
        };
    }
}

bool root_running(const SessionRecord& session, const platform::ProcessPlatform& platform) {
    // A damaged row's pid of 0 or below must never count as alive: the platform refuses it.
    const auto root = session.root_pid && platform.alive(*session.root_pid)
                          ? platform::current_identity(platform, *session.root_pid)
                          : std::nullopt;
    return root && started_with_session(root->start_time_us, session.launch_time_ms);
}

bool recorded_run(const SessionRecord& session) { return session.run_pid && session.run_start_time_us; }

bool run_process_running(const SessionRecord& session, const platform::ProcessPlatform& platform) {
    if (!recorded_run(session)) return false;
    return platform.still_running({.pid = *session.run_pid, .start_time_us = *session.run_start_time_us});
}

bool run_still_going(const SessionRecord& session, const platform::ProcessPlatform& platform) {
    // Claimed for a moment only: the lock goes with the descriptor when this returns. A folder
    // nobody holds may still be the run's when its hold was refused, so its process has the
    // last word.
    const auto claim = platform::claim_abandoned_folder(session.artifact_dir);
    if (claim && !claim->has_value()) return true;
    return run_process_running(session, platform);
}

std::vector<ActiveSession> reconcile_sessions(const SharedStore& store, const std::vector<AppGroup>& groups,
                                              const platform::ProcessPlatform& platform) {
    std::vector<ActiveSession> active;
    for (SessionRecord& record : load_running(store)) {
        // A session recorded with its wrap process runs only while its run goes: a program that
        // outlives its killed wrap is watched by nobody, and its session has failed. One recorded
        // without it is judged by its root process first.
        const bool root = root_running(record, platform);
        if (!root || recorded_run(record)) {
            const bool run_going = run_still_going(record, platform);
            if (!run_going) close_ended_run(store, record);
            if (!run_going || !root) continue;
        }
        ActiveSession entry{.session = std::move(record), .score = std::nullopt};
        const auto group = std::ranges::find_if(groups, [&](const AppGroup& g) { return holds_root(g, entry.session); });
        if (group != groups.end()) entry.score = group->score;
        active.push_back(std::move(entry));
    }
    return active;
}

}  // namespace tembrix::session
