#include "actions/next_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/desktop.hpp"
#include "process_meta/interpreter_script.hpp"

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
// The program is judged by the file the command would start.
bool user_started(const AppGroup& group, const std::vector<std::string>& placed) {
    if (!group.launch_command || group.launch_command->args.empty() || placed.empty()) return false;
    if (!is_regular_file(placed.front())) return false;
    if (group.bundle_id) return false;
    if (group.executable_path && group.executable_path->find(".app/Contents/") != std::string::npos) return false;
    return group.archetype != Archetype::Browser && group.archetype != Archetype::ElectronShell;
}

constexpr std::string_view kScriptKeyPrefix = "script:";
constexpr std::string_view kEngineName = "tembrix";

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The script path a family key names ("script:<interpreter>:<script>"), when it is absolute.
std::optional<std::string_view> script_of_key(std::string_view key) {
    if (!key.starts_with(kScriptKeyPrefix)) return std::nullopt;
    key.remove_prefix(kScriptKeyPrefix.size());
    const std::size_t colon = key.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view script = key.substr(colon + 1);
    if (!is_absolute(script)) return std::nullopt;
    return script;
}

// Where the interpreter's script stands among the words: the first word equal to it at which
// the interpreter's own reading of the command ends (an option's value that happens to be
// spelled like the script is not it).
std::optional<std::size_t> script_index(std::span<const std::string> words, const std::string& script) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != script) continue;
        const auto read = process_meta::interpreter_script(words.first(i + 1));
        if (read && read->script == script) return i;
    }
    return std::nullopt;
}

std::optional<std::string> resolved_against(const std::optional<std::string>& dir, const std::string& relative) {
    if (!dir || !is_absolute(*dir)) return std::nullopt;
    return (std::filesystem::path(*dir) / relative).lexically_normal().string();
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

CommandPlaces current_command_places() {
    CommandPlaces places;
    if (const auto self = platform::own_executable_path()) places.engine_path = self->string();
    return places;
}

std::string engine_command_word(const CommandPlaces& places) {
    if (!places.engine_path) return std::string(kEngineName);
    if (const auto found = platform::find_program_on_path(kEngineName, places.search_path)) {
        std::error_code ec;
        if (std::filesystem::equivalent(*found, *places.engine_path, ec)) return std::string(kEngineName);
    }
    return shell_quote(*places.engine_path);
}

std::vector<std::string> placed_command_words(const AppGroup& group, const CommandPlaces& places) {
    if (!group.launch_command) {
        if (group.executable_path) return {*group.executable_path};
        return {};
    }
    const LaunchCommand& command = *group.launch_command;
    std::vector<std::string> words = command.args.empty() ? std::vector{command.executable} : command.args;
    if (words.empty() || words.front().empty()) return words;

    std::string& program = words.front();
    if (program.find('/') == std::string::npos) {
        if (const auto found = platform::find_program_on_path(program, places.search_path)) program = found->string();
    } else if (!is_absolute(program)) {
        if (auto placed = resolved_against(command.working_directory, program)) program = std::move(*placed);
    }

    const auto script = process_meta::interpreter_script(words);
    if (!script || !script->is_path || is_absolute(script->script)) return words;
    const auto index = script_index(words, script->script);
    if (!index) return words;
    const std::string name = std::filesystem::path(script->script).filename().string();
    if (const auto keyed = script_of_key(group.key); keyed && std::filesystem::path(*keyed).filename() == name) {
        words[*index] = std::string(*keyed);
    } else if (auto placed = resolved_against(command.working_directory, script->script)) {
        words[*index] = std::move(*placed);
    }
    return words;
}

std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group) {
    return next_diagnostic_commands(group, current_command_places());
}

std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group, const CommandPlaces& places) {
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

    if (const auto wrap = build_wrap_command(group, places)) {
        const bool direct = user_started(group, placed_command_words(group, places));
        list.push_back(next_command_entry("wrap", *wrap, std::string(direct ? kWrapUserStarted : kWrapOsManaged)));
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
    return build_wrap_command(group, current_command_places());
}

std::optional<std::string> build_wrap_command(const AppGroup& group, const CommandPlaces& places) {
    if (!group.launch_command && !group.executable_path) return std::nullopt;
    const std::vector<std::string> words = placed_command_words(group, places);
    std::vector<std::string> assignments;
    if (group.launch_command) assignments = quoted_env_assignments(group.launch_command->env_flags);

    std::string line;
    for (const std::string& assignment : assignments) {
        line += assignment;
        line += ' ';
    }
    line += engine_command_word(places);
    line += " wrap -- ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += ' ';
        line += shell_quote(words[i]);
    }
    return line;
}

}  // namespace tembrix::actions
