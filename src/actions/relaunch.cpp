#include "actions/relaunch.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "common/bundle_layout.hpp"
#include "common/text.hpp"
#include "platform/allocation_tracer.hpp"
#include "platform/desktop.hpp"
#include "platform/script_interpreter.hpp"
#include "process_meta/interpreter_script.hpp"
#include "process_meta/tool_names.hpp"
#include "session/wrapped_run.hpp"

namespace tembrix::actions {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScriptKeyPrefix = "script:";

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);  // follows symbolic links
}

bool exists_in(const std::string& directory, std::string_view relative) {
    const std::string path = (fs::path(directory) / fs::path(relative)).string();
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string joined(const std::string& directory, std::string_view relative) {
    return (fs::path(directory) / fs::path(relative)).lexically_normal().string();
}

std::vector<std::string> command_words(const LaunchCommand& command) {
    if (!command.args.empty()) return command.args;
    return {command.executable};
}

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

// The interpreter's script when the words name it by a relative path (a bare file name too).
std::optional<std::string> relative_script(std::span<const std::string> words) {
    const auto script = process_meta::interpreter_script(words);
    if (!script || !script->is_path || is_absolute(script->script)) return std::nullopt;
    return script->script;
}

// An argument read as a path that names a file relative to where the command runs.
bool is_relative_file(std::string_view path) {
    return !path.empty() && !is_absolute(path) && !path.starts_with('~') && path.find("://") == std::string_view::npos;
}

// Every file the words name relative to where the command runs: a program given by a relative
// path, and each argument read as a path (an interpreter's script among them).
std::vector<std::string> relative_files(std::span<const std::string> words) {
    std::vector<std::string> out;
    if (!words.empty() && !is_absolute(words.front()) && words.front().find('/') != std::string::npos) {
        out.push_back(words.front());
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (const std::string_view path = argument_path(words[i]); is_relative_file(path)) out.emplace_back(path);
    }
    return out;
}

std::optional<std::string> absolute_executable(const AppGroup& group) {
    if (group.executable_path && is_absolute(*group.executable_path) && is_regular_file(*group.executable_path)) {
        return group.executable_path;
    }
    return std::nullopt;
}

// A program named by bare name is the process's own executable; the name the search path finds
// is kept when it is that very file (a symbolic link keeps its name, which a virtual environment
// or a multi-call program reads).
std::optional<std::string> bare_program(const AppGroup& group, const std::string& name, const CommandPlaces& places) {
    const auto executable = absolute_executable(group);
    const auto found = platform::find_program_on_path(name, places.search_path);
    if (found && executable) {
        std::error_code ec;
        if (fs::equivalent(*found, *executable, ec)) return found->string();
    }
    if (executable) return executable;
    if (found) return found->string();
    return std::nullopt;
}

}  // namespace

std::string_view argument_path(std::string_view arg) {
    std::string_view value = process_meta::strip_quotes(arg);
    if (value.starts_with('-')) {
        const std::size_t eq = value.find('=');
        if (eq == std::string_view::npos) return {};
        value = value.substr(eq + 1);
    }
    value = process_meta::strip_quotes(value);
    if (value.starts_with("file://")) value.remove_prefix(7);
    return value;
}

std::vector<std::string> engine_variables() {
    return {std::string(session::kSessionIdEnvName), std::string(platform::kAllocatorSwitchEnv),
            std::string(platform::kAllocatorHistorySwitchEnv), std::string(session::kWrapLogLimitEnv),
            std::string(session::kWrapEnvironmentOnInputEnv), std::string(platform::kOwnProcessEnv)};
}

bool is_engine_variable(std::string_view name) {
    const std::vector<std::string> names = engine_variables();
    return std::ranges::find(names, name) != names.end();
}

CommandPlaces current_command_places() {
    CommandPlaces places;
    if (const auto self = platform::own_executable_path()) places.engine_path = self->string();
    return places;
}

bool is_os_managed(const AppGroup& group) {
    if (group.bundle_id) return true;
    if (group.executable_path && group.executable_path->find(kAppBundleMarker) != std::string::npos) return true;
    return group.archetype == Archetype::Browser || group.archetype == Archetype::ElectronShell;
}

std::optional<std::string> launch_directory(const LaunchCommand& command) {
    const auto& start = command.start_directory;
    const auto& work = command.working_directory;
    const bool start_known = start && is_absolute(*start);
    const bool work_known = work && is_absolute(*work);
    // The files the command names relative to where it runs, as far as they are found where it
    // started or where it was first seen working.
    std::vector<std::string> named;
    for (std::string& file : relative_files(command_words(command))) {
        if ((start_known && exists_in(*start, file)) || (work_known && exists_in(*work, file))) {
            named.push_back(std::move(file));
        }
    }
    // A start directory holding them is where the command started, whatever the program did
    // since. Without such files nothing tells it from a PWD the program inherited from a launcher
    // that started it elsewhere: the working directory read when it was first seen then stands.
    if (start_known && !named.empty() &&
        std::ranges::all_of(named, [&](const std::string& file) { return exists_in(*start, file); })) {
        return start;
    }
    if (work_known) return work;
    if (start_known) return start;
    return std::nullopt;
}

std::vector<std::string> placed_command_words(const AppGroup& group, const CommandPlaces& places) {
    if (!group.launch_command) {
        if (group.executable_path) return {*group.executable_path};
        return {};
    }
    const LaunchCommand& command = *group.launch_command;
    const std::vector<std::string> captured = command_words(command);
    std::vector<std::string> words = captured;
    if (words.empty() || words.front().empty()) return words;
    const auto directory = launch_directory(command);

    std::string& program = words.front();
    if (program.find('/') == std::string::npos) {
        if (auto found = bare_program(group, program, places)) program = std::move(*found);
    } else if (!is_absolute(program) && directory) {
        // The file the path names where the command started, even when it is gone: the
        // executable it led to is another program (a virtual environment's `python` link gives
        // the interpreter its packages, the file it points to does not).
        program = joined(*directory, program);
    }

    // The script is read from the words as captured: the placed program may carry a name the
    // interpreter's table does not know ("python3.11" for "python3" is fine, a shim's target
    // need not be).
    const auto script = relative_script(captured);
    if (!script) return words;
    const auto index = script_index(captured, *script);
    if (!index) return words;
    // Where the command started wins when the script is there; the family key, read when the
    // process was first seen, may have placed it from a directory the program had moved to.
    const std::string name = fs::path(*script).filename().string();
    const auto keyed = script_of_key(group.key);
    if (directory && (is_regular_file(joined(*directory, *script)) || !keyed || fs::path(*keyed).filename() != name)) {
        words[*index] = joined(*directory, *script);
    } else if (keyed && fs::path(*keyed).filename() == name) {
        words[*index] = std::string(*keyed);
    }
    return words;
}

std::optional<Relaunch> captured_relaunch(const AppGroup& group, const CommandPlaces& places) {
    if (!group.launch_command || group.launch_command->args.empty()) return std::nullopt;
    std::vector<std::string> words = placed_command_words(group, places);
    if (words.empty() || !is_absolute(words.front()) || !is_regular_file(words.front())) return std::nullopt;
    return Relaunch{.words = std::move(words), .directory = launch_directory(*group.launch_command)};
}

std::optional<Relaunch> captured_relaunch(const AppGroup& group) {
    return captured_relaunch(group, current_command_places());
}

std::optional<Relaunch> relaunch_of(const AppGroup& group, const CommandPlaces& places) {
    if (is_os_managed(group)) return std::nullopt;
    return captured_relaunch(group, places);
}

std::optional<Relaunch> relaunch_of(const AppGroup& group) { return relaunch_of(group, current_command_places()); }

bool can_relaunch(const AppGroup& group, const CommandPlaces& places) { return relaunch_of(group, places).has_value(); }

bool can_relaunch(const AppGroup& group) { return can_relaunch(group, current_command_places()); }

bool offers_relaunch(const AppGroup& group, const CommandPlaces& places) {
    return can_relaunch(group, places) || (!is_os_managed(group) && program_file_problem(group).has_value());
}

bool offers_relaunch(const AppGroup& group) { return offers_relaunch(group, current_command_places()); }

std::optional<std::string> relative_argument_in(const std::vector<std::string>& words, const std::string& directory) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view path = argument_path(words[i]);
        if (is_relative_file(path) && exists_in(directory, path)) return words[i];
    }
    return std::nullopt;
}

namespace {

std::string shown(std::string_view path) { return text::escape_for_display(path); }

// Why a path cannot be used, as a person reads it.
std::string why_not(int error) {
    if (error == EACCES || error == EPERM) return "permission denied";
    std::string why = std::generic_category().message(error);
    if (!why.empty()) why.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(why.front())));
    return why;
}

// 0 when `path` is a file of the kind wanted (links followed); else why not: ENOENT for a path
// that names nothing (or something of another kind), EACCES for one that cannot be reached.
int stat_error(const std::string& path, bool directory) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno == ENOTDIR ? ENOENT : errno;
    return (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) ? 0 : ENOENT;
}

// Why the file cannot be run by this user, exactly as exec would see it: its mode, and a file
// system mounted without the right to run programs (access says EACCES for both).
std::optional<std::string> cannot_run(const std::string& path) {
    if (::access(path.c_str(), X_OK) == 0) return std::nullopt;
    const int error = errno;
    struct statvfs fs {};
    if (error == EACCES && ::statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
        return "its file system does not allow programs to run";
    }
    return why_not(error);
}

// The running program's own executable: it ran, so it needs no reading to run again.
bool is_running_executable(const AppGroup& group, const std::string& path) {
    if (!group.executable_path) return false;
    std::error_code ec;
    return fs::equivalent(path, *group.executable_path, ec);
}

// What a relaunch of the group runs, looked at before anything is ended.
struct RelaunchLook {
    const AppGroup& group;
    std::optional<std::string> directory;  // where it starts; the engine's own when none
    std::string_view search_path;          // the PATH `env` searches
    std::vector<std::string> unusable;
};

void look_at_program(RelaunchLook& look, const std::string& file, std::string_view named, int depth);

// Whether the file a "#!" line leads to is there; what is wrong with it otherwise.
bool there_to_run(RelaunchLook& look, const std::string& path, const std::string& named) {
    const int error = stat_error(path, false);
    if (error == 0) return true;
    look.unusable.push_back(error == ENOENT ? named + " no longer exists"
                                            : fmt::format("{} cannot be run: {}", named, why_not(error)));
    return false;
}

// The interpreter a "#!" line names for `program`, checked as the kernel and `env` will use it.
void look_at_interpreter(RelaunchLook& look, const std::string& program, const platform::InterpreterLine& line,
                         int depth) {
    if (line.interpreter.empty()) {
        look.unusable.push_back(fmt::format("the program {} names no interpreter on its first line", shown(program)));
        return;
    }
    std::string interpreter = line.interpreter;
    const std::string_view argument = line.argument;
    // A relative path is taken from where the program runs, as the kernel and `env` take it.
    const auto placed = [&](const std::string& path) {
        if (is_absolute(path)) return path;
        std::error_code ec;
        return joined(look.directory ? *look.directory : fs::current_path(ec).string(), path);
    };
    const auto named = [&](const std::string& path) {
        return fmt::format("the interpreter {} of the program {}", shown(path), shown(program));
    };
    interpreter = placed(interpreter);
    if (!there_to_run(look, interpreter, named(interpreter))) return;
    if (fs::path(interpreter).filename() != "env") {
        look_at_program(look, interpreter, named(interpreter), depth + 1);
        return;
    }
    if (auto why = cannot_run(interpreter)) {
        look.unusable.push_back(fmt::format("{} cannot be run: {}", named(interpreter), *why));
        return;
    }
    // The program env runs is found on the PATH the relaunched program is given.
    const auto wanted = platform::env_program(argument);
    if (!wanted) return;
    std::string path;
    if (wanted->find('/') == std::string::npos) {
        const auto found = platform::find_program_on_path(*wanted, look.search_path);
        if (!found) {
            look.unusable.push_back(fmt::format("the interpreter {} of the program {} is not found on its PATH",
                                                shown(*wanted), shown(program)));
            return;
        }
        path = found->string();
    } else {
        path = placed(*wanted);
    }
    if (!there_to_run(look, path, named(path))) return;
    look_at_program(look, path, named(path), depth + 1);
}

// A file the relaunch executes, `named` as the person reads it: it can be run, and when it is a
// script with a "#!" line it can be read and its interpreter can be run too.
void look_at_program(RelaunchLook& look, const std::string& file, std::string_view named, int depth) {
    if (auto why = cannot_run(file)) {
        look.unusable.push_back(fmt::format("{} cannot be run: {}", named, *why));
        return;
    }
    if (depth >= platform::kInterpreterDepth) return;
    const auto line = platform::read_interpreter_line(file);
    if (!line) {
        // What cannot be read may be a script, which its interpreter could not read either; the
        // program that runs now is no script.
        if (!is_running_executable(look.group, file)) {
            look.unusable.push_back(fmt::format("{} cannot be read: {}", named, why_not(line.error())));
        }
        return;
    }
    if (*line) look_at_interpreter(look, file, **line, depth);
}

// Names the program the relaunch would run and cannot: gone, or out of reach.
void note_program(std::vector<std::string>& missing, RelaunchLook& look, const std::string& program) {
    if (stat_error(program, false) == EACCES) {
        look.unusable.push_back(fmt::format("the program {} cannot be run: {}", shown(program), why_not(EACCES)));
    } else {
        missing.push_back(fmt::format("the program {}", shown(program)));
    }
}

std::optional<std::string> relaunch_problems(const AppGroup& group, const CommandPlaces& places,
                                             std::string_view search_path) {
    std::vector<std::string> missing;
    RelaunchLook look{.group = group, .directory = std::nullopt, .search_path = search_path, .unusable = {}};
    const auto executable = absolute_executable(group);
    // What the relaunch runs, found the way it finds it: the placed command where its program is
    // a file, else the executable alone.
    std::vector<std::string> run;
    if (!group.launch_command) {
        if (!group.executable_path) return std::string(kRelaunchUnknown);
        if (executable) run = {*executable};
        else note_program(missing, look, *group.executable_path);
    } else {
        const std::vector<std::string> words = placed_command_words(group, places);
        if (!words.empty() && is_absolute(words.front()) && is_regular_file(words.front())) {
            run = words;
        } else if (executable && group.launch_command->args.size() <= 1) {
            // Nothing of a program started without arguments is lost when it starts from its
            // executable alone.
            run = {*executable};
        } else {
            note_program(missing, look, words.empty() ? group.launch_command->executable : words.front());
        }
        if (const auto script = process_meta::interpreter_script(words);
            script && script->is_path && is_absolute(script->script)) {
            if (const int error = stat_error(script->script, false); error == EACCES) {
                look.unusable.push_back(
                    fmt::format("the script {} cannot be read: {}", shown(script->script), why_not(error)));
            } else if (error != 0) {
                missing.push_back(fmt::format("the script {}", shown(script->script)));
            }
        }
        look.directory = launch_directory(*group.launch_command);
        if (look.directory) {
            int error = stat_error(*look.directory, true);
            if (error == 0 && ::access(look.directory->c_str(), X_OK) != 0) error = errno;
            if (error == ENOENT) {
                missing.push_back(fmt::format("the start folder {}", shown(*look.directory)));
            } else if (error != 0) {
                look.unusable.push_back(
                    fmt::format("the start folder {} cannot be entered: {}", shown(*look.directory), why_not(error)));
            }
        }
    }
    if (!run.empty()) {
        look_at_program(look, run.front(), fmt::format("the program {}", shown(run.front())), 0);
        // An interpreter reads its script.
        if (const auto script = process_meta::interpreter_script(run);
            script && script->is_path && is_absolute(script->script) && is_regular_file(script->script) &&
            ::access(script->script.c_str(), R_OK) != 0) {
            look.unusable.push_back(
                fmt::format("the script {} cannot be read: {}", shown(script->script), why_not(errno)));
        }
    }

    std::vector<std::string> problems;
    if (!missing.empty()) {
        std::string gone = missing.front();
        for (std::size_t i = 1; i < missing.size(); ++i) {
            gone += i + 1 == missing.size() ? " and " : ", ";
            gone += missing[i];
        }
        gone += missing.size() == 1 ? " no longer exists" : " no longer exist";
        problems.push_back(std::move(gone));
    }
    for (std::string& problem : look.unusable) {
        if (std::ranges::find(problems, problem) == problems.end()) problems.push_back(std::move(problem));
    }
    if (problems.empty()) return std::nullopt;
    std::string out = problems.front();
    for (std::size_t i = 1; i < problems.size(); ++i) out += "; " + problems[i];
    return out;
}

}  // namespace

std::optional<std::string> program_file_problem(const AppGroup& group) {
    if (!group.launch_command || group.launch_command->args.empty()) return std::nullopt;
    const std::string& first = group.launch_command->args.front();
    if (first.find('/') == std::string::npos) return std::nullopt;
    std::string path = first;
    if (!is_absolute(first)) {
        const auto directory = launch_directory(*group.launch_command);
        if (!directory) {
            return fmt::format("its program file {} cannot be found: the folder it was started in is not known",
                               shown(first));
        }
        path = joined(*directory, first);
    }
    // Every link on the way is followed: a link left dangling or turned into a loop runs nothing.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return fmt::format("its program file {} no longer exists", shown(path));
        return fmt::format("its program file {} cannot be run: {}", shown(path), why_not(error));
    }
    if (!S_ISREG(st.st_mode)) return fmt::format("its program file {} is no longer a file that can be run", shown(path));
    if (auto why = cannot_run(path)) return fmt::format("its program file {} cannot be run: {}", shown(path), *why);
    return std::nullopt;
}

std::optional<std::string> missing_for_relaunch(const AppGroup& group, const CommandPlaces& places) {
    const char* own = std::getenv("PATH");
    return relaunch_problems(group, places, own != nullptr ? std::string_view(own) : kDefaultSearchPath);
}

std::optional<std::string> missing_for_relaunch(const AppGroup& group, const CommandPlaces& places,
                                                std::span<const std::string> environment) {
    std::string_view search = kDefaultSearchPath;
    // The first PATH counts, as for getenv and env.
    for (const std::string& entry : environment) {
        if (entry.starts_with("PATH=")) {
            search = std::string_view(entry).substr(5);
            break;
        }
    }
    return relaunch_problems(group, places, search);
}

std::string relaunch_ended_text(const platform::ExitStatus& status) {
    if (status.code) return fmt::format("{}exited at once with status {}", kRelaunchEndedPrefix, *status.code);
    std::string how = platform::exit_status_text(status);
    if (how.starts_with("signal: ")) how.replace(0, 8, "signal ");
    return fmt::format("{}was ended at once by {}", kRelaunchEndedPrefix, how);
}

}  // namespace tembrix::actions
