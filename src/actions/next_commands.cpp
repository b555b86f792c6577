#include "actions/next_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

namespace tembrix::actions {

namespace {

constexpr std::string_view kWrapUserStarted =
    "Relaunches this user-started process under Tembrix wrap mode for stronger evidence.";
constexpr std::string_view kWrapOsManaged =
    "OS-managed apps cannot be attached in place; run this command yourself to start a wrapped copy.";

// Programs that work on the user's own process without root. The ones a desktop install does
// not always have name their Debian package.
NextCommand lsof_entry(std::int32_t pid) {
    return next_command_entry("lsof", fmt::format("lsof -p {}", pid),
                              "Lists open files and sockets held by the suspect process (package lsof).");
}
NextCommand memory_map_entry(std::int32_t pid) {
    return next_command_entry("pmap", fmt::format("pmap -x {}", pid),
                              "Lists the process's memory mappings with their resident and dirty sizes.");
}
NextCommand heap_growth_entry(std::int32_t pid) {
    return next_command_entry("heaptrack", fmt::format("heaptrack -p {}", pid),
                              "Records which allocations drive the memory growth of this developer process "
                              "(package heaptrack).");
}
NextCommand file_activity_entry(std::int32_t pid) {
    return next_command_entry("strace", fmt::format("strace -f -e trace=%file -p {}", pid),
                              "Traces the process's file calls to show whether file activity is driving the "
                              "growth (package strace).");
}
NextCommand memory_summary_entry(std::int32_t pid) {
    return next_command_entry("smaps_rollup",
                              fmt::format("grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/{}/smaps_rollup", pid),
                              "Shows the kernel's totals of resident, proportional, anonymous and swapped "
                              "memory for the process.");
}

std::optional<std::int32_t> target_pid(const AppGroup& group) {
    if (group.lead_pid) return group.lead_pid;
    if (!group.pids.empty()) return group.pids.front();
    return std::nullopt;
}

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);  // follows symbolic links
}

// Only a program the user started from a command line can be relaunched in place; apps the
// system launches (bundles, browsers, Electron shells) need the user to start the wrapped copy.
bool user_started(const AppGroup& group) {
    if (!group.launch_command || group.launch_command->args.empty()) return false;
    if (!is_regular_file(group.launch_command->args.front())) return false;
    if (group.bundle_id) return false;
    if (group.executable_path && group.executable_path->find(".app/Contents/") != std::string::npos) return false;
    return group.archetype != Archetype::Browser && group.archetype != Archetype::ElectronShell;
}

bool is_shell_name(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name.front())) return false;
    return std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

NextCommand next_command_entry(std::string tool, std::string command, std::string explanation) {
    return NextCommand{.action = {}, .tool = std::move(tool), .command = std::move(command),
                       .explanation = std::move(explanation)};
}

std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group) {
    const auto pid = target_pid(group);
    if (!pid) return {};

    std::vector<NextCommand> list;
    switch (group.archetype) {
        case Archetype::BuildTool:
        case Archetype::Database:
        case Archetype::ContainerRuntime:
            list = {lsof_entry(*pid), memory_map_entry(*pid)};
            break;
        case Archetype::IDE:
        case Archetype::Editor:
            list = {heap_growth_entry(*pid), file_activity_entry(*pid)};
            break;
        default:
            list = {memory_summary_entry(*pid), memory_map_entry(*pid)};
            break;
    }

    if (const auto wrap = build_wrap_command(group)) {
        list.push_back(next_command_entry("wrap", *wrap,
                                          std::string(user_started(group) ? kWrapUserStarted : kWrapOsManaged)));
    } else if (std::ranges::none_of(list, [](const NextCommand& c) { return c.tool == "lsof"; })) {
        list.push_back(lsof_entry(*pid));
    }

    for (std::size_t i = 0; i < list.size(); ++i) list[i].action = fmt::format("{}{}", kCopyNextCommandPrefix, i);
    return list;
}

std::string shell_quote(std::string_view word) {
    std::string out = "'";
    for (const char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::vector<std::string> quoted_env_assignments(std::span<const std::string> env_flags) {
    std::vector<std::string> out;
    for (const std::string& flag : env_flags) {
        if (flag.starts_with("MallocStackLogging") || flag.starts_with("TEMBRIX_SESSION_ID=")) continue;
        const auto eq = flag.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view name = std::string_view(flag).substr(0, eq);
        if (!is_shell_name(name)) continue;
        out.push_back(fmt::format("{}={}", name, shell_quote(std::string_view(flag).substr(eq + 1))));
    }
    return out;
}

std::optional<std::string> build_wrap_command(const AppGroup& group) {
    std::vector<std::string> words;
    std::vector<std::string> assignments;
    if (group.launch_command) {
        words = group.launch_command->args.empty() ? std::vector{group.launch_command->executable}
                                                   : group.launch_command->args;
        assignments = quoted_env_assignments(group.launch_command->env_flags);
    } else if (group.executable_path) {
        words = {*group.executable_path};
    } else {
        return std::nullopt;
    }

    std::string line;
    for (const std::string& assignment : assignments) {
        line += assignment;
        line += ' ';
    }
    line += "tembrix wrap -- ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += ' ';
        line += shell_quote(words[i]);
    }
    return line;
}

}  // namespace tembrix::actions
