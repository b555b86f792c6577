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
                             std::optional<platform::Pid> pid, int signal_number, std::string_view signal_name) {
    if (!pid) {
        actions_log()->error("no pid for termination{}", fields(std::nullopt, group_key, signal_name));
        return false;
    }
    // kill(0) and kill(-n) address whole process groups: such a pid is never a target.
    const auto info = *pid > 0 ? platform.bsd_info(*pid) : std::nullopt;
    if (!info || info->uid != platform.own_uid()) {
        actions_log()->warn("refusing termination: not same user{}", fields(pid, group_key, signal_name));
        return false;
    }
    if (auto sent = platform.signal(*pid, signal_number); !sent) {
        actions_log()->error("kill failed: {}{}", sent.error().to_string(), fields(pid, group_key, signal_name));
        return false;
    }
    actions_log()->info("sent termination signal{}", fields(pid, group_key, signal_name));
    return true;
}

ActionRecord execute_termination(platform::ProcessPlatform& platform, std::vector<ActionRecord>& tick_actions,
                                 ActionKind kind, const std::string& group_key, std::optional<platform::Pid> pid,
                                 const std::string& reason) {
    ActionRecord record;
    record.timestamp_ms = clock::now_ms();
    const TerminationSignal signal = termination_signal_for(kind);
    record.success = send_termination_signal(platform, group_key, pid, signal.number, signal.name);
    record.app_group_key = group_key;
    record.pid = pid;
    record.action = kind;
    record.reason = reason;
    tick_actions.push_back(record);
    return record;
}

}  // namespace tembrix::actions
