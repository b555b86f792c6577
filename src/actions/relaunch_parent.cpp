/*
 * Decides whether a relaunch must be refused because a parent process or a user service would
 * notice the program end, and words that refusal for display. The parent is judged first: it is
 * looked up from the top process, then dropped if it waits for nothing or is a terminal's shell.
 * Only when no such parent is left is the service unit consulted, through the callbacks in the
 * looks. Nothing is kept between calls, so each answer rests on what the process table says at
 * that moment.
 */
#include "actions/relaunch_parent.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "actions/next_commands.hpp"
#include "actions/program_top.hpp"
#include "common/text.hpp"
#include "platform/user_service.hpp"
#include "process_meta/interpreter_script.hpp"

namespace tembrix::actions {

namespace {

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;

// Process words and names can hold any bytes, so broken UTF-8 is repaired before the escaping.
std::string person_text(std::string_view name) { return text::escape_for_display(text::repair_utf8(name)); }

}  // namespace

std::string known_name(const ProcessPlatform& platform, Pid pid) {
    std::string name;
    if (const auto raw = platform.args_env(pid); raw && !raw->args.empty()) {
        // An interpreter whose script is not a path goes by its own file name, in the branch
        // below.
        if (const auto script = process_meta::interpreter_script(raw->args); script && script->is_path) {
            name = process_meta::script_name(*script);
        } else {
            name = std::filesystem::path(raw->args.front()).filename().string();
            // The length check keeps a name that is only "-" from becoming empty.
            if (name.size() > 1 && name.front() == '-') name.erase(0, 1);  // a login shell
        }
    }
    // Also reached when the first word has no file name part, as with an empty word or one ending
    // in a slash.
    if (name.empty()) name = platform.name(pid).value_or("the program");
    return person_text(name);
}

std::string typed_command(const ProcessPlatform& platform, Pid pid) {
    const auto raw = platform.args_env(pid);
    if (!raw || raw->args.empty()) return platform.name(pid).value_or("the program");
    std::string line = typed_word(std::filesystem::path(raw->args.front()).filename().string());
    for (std::size_t i = 1; i < raw->args.size(); ++i) line += ' ' + typed_word(raw->args[i]);
    return line;
}

std::optional<ProcessIdentity> users_parent(const ProcessPlatform& platform, const ProcessIdentity& top,
                                            const std::function<bool(Pid)>& own) {
    const auto info = platform.bsd_info(top.pid);
    // A different start time means the pid now belongs to another process, whose parent says
    // nothing about `top`. Parent pids 0 and 1 both end here.
    if (!info || info->start_time_us() != top.start_time_us || info->parent_pid <= 1) return std::nullopt;
    const Pid pid = info->parent_pid;
    const auto parent = platform.bsd_info(pid);
    if (!parent || parent->uid != platform.own_uid()) return std::nullopt;
    // An empty `own` rules out no parent.
    if (own && own(pid)) return std::nullopt;
    // The start time comes from the same reading as the owner check, so the identity names the
    // very process that was checked.
    return ProcessIdentity{.pid = pid, .start_time_us = parent->start_time_us()};
}

namespace {

// The parent of `top` that would notice it end, when it has one.
std::optional<ProcessIdentity> waiting_parent(const ProcessPlatform& platform, const ProcessIdentity& top,
                                              const std::function<bool(Pid)>& own, const ParentLooks& looks) {
    const auto parent = users_parent(platform, top, own);
    if (!parent) return std::nullopt;
    if (waits_for_nothing(platform, parent->pid)) return std::nullopt;
    const auto raw = platform.args_env(parent->pid);
    // A parent whose words cannot be read still counts as waiting, which leads to a refusal rather
    // than a relaunch behind its back.
    if (raw && is_terminal_shell(raw->args, *parent, looks.standard_input)) return std::nullopt;
    return parent;
}

}  // namespace

ParentLooks machine_parent_looks() {
    return ParentLooks{.standard_input = platform::standard_input_target,
                       .service_unit = platform::read_user_service_unit,
                       .unit_settings = [](const std::string& unit) { return platform::unit_settings(unit); }};
}

std::optional<std::string> relaunch_parent_refusal(const ProcessPlatform& platform, const ProcessIdentity& top,
                                                   const std::function<bool(Pid)>& own, const ParentLooks& looks) {
    if (!platform.still_running(top)) return std::nullopt;
    if (const auto parent = waiting_parent(platform, top, own, looks)) {
        const std::string program = known_name(platform, top.pid);
        const std::string by = known_name(platform, parent->pid);
        return fmt::format("{} was started by {}, pid {}, which still runs it; Tembrix does not take it from {}: "
                           "restart it there, or end it with Recover",
                           program, by, parent->pid, by);
    }
    // Calling an empty std::function throws, so without both callbacks the parent alone decides.
    if (!looks.service_unit || !looks.unit_settings) return std::nullopt;
    const auto unit = looks.service_unit(top);
    if (!unit) return std::nullopt;
    const auto settings = looks.unit_settings(*unit);
    // Settings that cannot be read, or a unit without a main process, give no refusal.
    if (!settings || settings->main_pid <= 0 || settings->main_pid != top.pid) return std::nullopt;
    // Read first, then checked: a pid taken over meanwhile would be another's.
    if (!platform.still_running(top)) return std::nullopt;
    // A desktop app started as a unit of its own that nothing restarts is the person's to restart.
    if (settings->restart == "no" && unit->starts_with("app-") && unit->find('@') != std::string::npos) {
        return std::nullopt;
    }
    // After the SIGTERM of an ending the program exits cleanly: only these start it again then.
    const bool again = settings->restart == "always" || settings->restart == "on-success";
    // Escaped only for the message; the settings were looked up under the unit's raw name.
    const std::string name = person_text(*unit);
    return fmt::format("{} is the main process of the user service {}{}: systemctl --user restart {}",
                       known_name(platform, top.pid), name, again ? ", which starts it again" : "", name);
}

}  // namespace tembrix::actions
