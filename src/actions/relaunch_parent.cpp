#include "actions/relaunch_parent.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "actions/program_top.hpp"
#include "common/text.hpp"
#include "platform/user_service.hpp"
#include "process_meta/interpreter_script.hpp"

namespace tembrix::actions {

namespace {

using platform::Pid;
using platform::ProcessIdentity;
using platform::ProcessPlatform;

std::string person_text(std::string_view name) { return text::escape_for_display(text::repair_utf8(name)); }

// A process by the name the person knows it by: the script an interpreter runs, else its
// program's file name, else the kernel's short name.
std::string known_name(const ProcessPlatform& platform, Pid pid) {
    if (const auto raw = platform.args_env(pid); raw && !raw->args.empty()) {
        if (const auto script = process_meta::interpreter_script(raw->args); script && script->is_path) {
            return person_text(process_meta::script_name(*script));
        }
        const std::string file = std::filesystem::path(raw->args.front()).filename().string();
        if (!file.empty()) return person_text(file);
    }
    return person_text(platform.name(pid).value_or("the program"));
}

// The parent of `top` that waits for it, when it has one.
std::optional<ProcessIdentity> waiting_parent(const ProcessPlatform& platform, const ProcessIdentity& top,
                                              const std::function<bool(Pid)>& own, const ParentLooks& looks) {
    const auto info = platform.bsd_info(top.pid);
    if (!info || info->start_time_us() != top.start_time_us || info->parent_pid <= 1) return std::nullopt;
    const Pid pid = info->parent_pid;
    const auto parent = platform.bsd_info(pid);
    if (!parent || parent->uid != platform.own_uid()) return std::nullopt;
    if (own && own(pid)) return std::nullopt;
    const auto name = platform.name(pid);
    if (name && is_orphan_adopter(*name)) return std::nullopt;
    const ProcessIdentity identity{.pid = pid, .start_time_us = parent->start_time_us()};
    if (const auto raw = platform.args_env(pid); raw && is_interactive_shell(raw->args)) {
        // A shell reading a script from a pipe or a file has the same words as one at a prompt.
        const auto input = looks.standard_input ? looks.standard_input(identity) : std::nullopt;
        if (input && platform::is_terminal_path(*input)) return std::nullopt;
    }
    return identity;
}

}  // namespace

ParentLooks machine_parent_looks() {
    return ParentLooks{.standard_input = platform::standard_input_target,
                       .service_unit = platform::read_user_service_unit,
                       .restart_setting = [](const std::string& unit) { return platform::unit_restart_setting(unit); }};
}

std::optional<std::string> relaunch_parent_refusal(const ProcessPlatform& platform, const ProcessIdentity& top,
                                                   const std::function<bool(Pid)>& own, const ParentLooks& looks) {
    if (!platform.still_running(top)) return std::nullopt;
    if (const auto parent = waiting_parent(platform, top, own, looks)) {
        const std::string program = known_name(platform, top.pid);
        const std::string by = known_name(platform, parent->pid);
        return fmt::format("{} was started by {}, pid {}, which waits for it: restart {}, or use Recover to end {} and "
                           "let {} start it again",
                           program, by, parent->pid, by, program, by);
    }
    if (!looks.service_unit || !looks.restart_setting) return std::nullopt;
    const auto unit = looks.service_unit(top);
    if (!unit) return std::nullopt;
    const auto restart = looks.restart_setting(*unit);
    if (!restart || *restart == "no") return std::nullopt;
    const std::string name = person_text(*unit);
    return fmt::format("{} was started by the user service {}, which starts it again: systemctl --user restart {}",
                       known_name(platform, top.pid), name, name);
}

}  // namespace tembrix::actions
