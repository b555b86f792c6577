#include "actions/termination.hpp"

#include <signal.h>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace tembrix::actions {

namespace {

auto actions_log() { return log::logger("tembrix::actions"); }

// Group keys come from process names and paths: quoted, so that no key can forge a log line.
std::string fields(std::optional<platform::Pid> pid, const std::string& group_key, std::string_view signal_name) {
    std::string out;
    if (pid) out += fmt::format(" pid={}", *pid);
    out += fmt::format(" group={} signal={}", json::quote(group_key), signal_name);
    return out;
}

}  // namespace

TerminationSignal termination_signal_for(ActionKind kind) {
    if (kind == ActionKind::ForceTerminate) return {SIGKILL, "SIGKILL"};
    return {SIGTERM, "SIGTERM"};
}

bool send_termination_signal(platform::ProcessPlatform& platform, const std::string& group_key,
                             std::optional<platform::ProcessIdentity> process, int signal_number,
                             std::string_view signal_name) {
    if (!process) {
        actions_log()->error("no pid for termination{}", fields(std::nullopt, group_key, signal_name));
        return false;
    }
    const platform::Pid pid = process->pid;
    // A pid of 0 or below (a whole process group), another user's process, and a process that
    // is gone or was replaced by a newer one under the same pid are all refused alike.
    const platform::SignalResult result = platform.signal_process(*process, signal_number);
    switch (result.outcome) {
        case platform::SignalOutcome::Sent:
            actions_log()->info("sent termination signal{}", fields(pid, group_key, signal_name));
            return true;
        case platform::SignalOutcome::Gone:
        case platform::SignalOutcome::NotOwned:
            actions_log()->warn("refusing termination: not same user{}", fields(pid, group_key, signal_name));
            return false;
        case platform::SignalOutcome::Failed:
            break;
    }
    const std::string why = result.error ? result.error->to_string() : std::string("unknown error");
    actions_log()->error("kill failed: {}{}", why, fields(pid, group_key, signal_name));
    return false;
}

ActionRecord execute_termination(platform::ProcessPlatform& platform, std::vector<ActionRecord>& tick_actions,
                                 ActionKind kind, const std::string& group_key,
                                 std::optional<platform::ProcessIdentity> process, const std::string& reason) {
    ActionRecord record;
    record.timestamp_ms = clock::now_ms();
    const TerminationSignal signal = termination_signal_for(kind);
    record.success = send_termination_signal(platform, group_key, process, signal.number, signal.name);
    record.app_group_key = group_key;
    if (process) {
        record.pid = process->pid;
        // Its outcome is measured on this process, never on a later one under the group's key.
        record.acted_on = {*process};
    }
    record.action = kind;
    record.reason = reason;
    tick_actions.push_back(record);
    return record;
}

}  // namespace tembrix::actions
