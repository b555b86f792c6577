/*
 * Follows a command through `env` and "#!" lines to the shell that would run it, if there is one.
 * `shell_running` works in two stages: it first strips leading `env` commands off the words, then
 * reads the "#!" line of the file that remains and goes on from interpreter to interpreter. Both
 * stages have a depth limit, so a script that names itself as its interpreter ends in "none"
 * instead of looping. The parsing helpers work on text alone; opening files and resolving links is
 * left to `read_interpreter_line` and `is_shell_file`.
 */
#include "platform/script_interpreter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/desktop.hpp"

namespace tembrix::platform {

namespace {

namespace fs = std::filesystem;

// The count has to match the list: a larger one would pad it with empty names, and `is_shell_name`
// would then take "" (what is left of "/bin/") for a shell.
constexpr std::array<std::string_view, 12> kShellNames{"bash", "zsh", "sh",   "dash", "fish", "ksh",
                                                       "mksh", "tcsh", "csh", "ash",  "yash", "posh"};

// How many `env` commands deep a command line is read: `env env sh` is as far as anyone goes.
constexpr int kEnvDepth = 4;

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is emptied before the next word.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t from = text.find_first_not_of(" \t");
    if (from == std::string_view::npos) return {};
    return text.substr(from, text.find_last_not_of(" \t") + 1 - from);
}

// `depth` counts the split strings entered so far. A returned vector holds at least the program,
// which lets callers use `front()` unchecked.
std::optional<std::vector<std::string>> env_command_at(std::span<const std::string> arguments, int depth) {
    // The split string stands in the place of -S and its value, and env reads on from there.
    const auto split_then = [&](std::string_view text, std::size_t rest) -> std::optional<std::vector<std::string>> {
        if (depth >= kEnvDepth) return std::nullopt;
        std::vector<std::string> next = split_words(text);
        // With -S "python3 -u" followed by x.py this gives python3, -u, x.py.
        next.insert(next.end(), arguments.begin() + static_cast<std::ptrdiff_t>(rest), arguments.end());
        return env_command_at(next, depth + 1);
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& w = arguments[i];
        if (w == "--") {
            if (i + 1 == arguments.size()) return std::nullopt;
            return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i + 1), arguments.end());
        }
        // Options that take the next word as their value.
        if (w == "-u" || w == "-C" || w == "--unset" || w == "--chdir") {
            // Steps over the value, so that in "-u PATH sh" PATH is not taken for the program.
            // With the value missing, the index passes the end and the result is none.
            ++i;
            continue;
        }
        if (w == "-S" || w == "--split-string") {
            if (i + 1 == arguments.size()) return std::nullopt;
            return split_then(arguments[i + 1], i + 2);
        }
        // The attached forms must be tested before the general '-' case below, which would drop
        // the string along with the program in it.
        if (w.starts_with("-S")) return split_then(std::string_view(w).substr(2), i + 1);  // "-Spython3"
        if (w.starts_with("--split-string=")) return split_then(std::string_view(w).substr(15), i + 1);
        if (w.starts_with('-') || w.find('=') != std::string::npos) continue;
        return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
    }
    return std::nullopt;
}

std::string base_name(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A shell by its own name or by the file it links to (/bin/sh is dash or bash under another name,
// rbash is bash).
bool is_shell_file(const std::string& path) {
    // The name is tried first, which spares the file system in the common case; a path that cannot
    // be resolved counts as no shell.
    if (is_shell_name(path)) return true;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    return !ec && is_shell_name(real.filename().string());
}

}  // namespace

bool is_shell_name(std::string_view name) {
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.starts_with('-')) name.remove_prefix(1);  // a login shell
    return std::ranges::find(kShellNames, name) != kShellNames.end();
}

InterpreterLine parse_interpreter_line(std::string_view line) {
    line = line.substr(0, line.find('\n'));
    const std::size_t begin = line.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    line.remove_prefix(begin);
    const std::size_t end = line.find_first_of(" \t");
    InterpreterLine out;
    out.interpreter = std::string(line.substr(0, end));
    if (end != std::string_view::npos) out.argument = std::string(trimmed(line.substr(end)));
    return out;
}

std::expected<std::optional<InterpreterLine>, int> read_interpreter_line(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::array<char, kInterpreterLineBytes> head{};
    ssize_t got = -1;
    do {
        got = ::read(fd, head.data(), head.size());
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // Also covers a failed read (-1), as on a directory, and keeps the subtraction below from
    // wrapping.
    if (got < 2 || head[0] != '#' || head[1] != '!') return std::nullopt;
    return parse_interpreter_line(std::string_view(head.data() + 2, static_cast<std::size_t>(got) - 2));
}

std::optional<std::string> env_program(std::string_view argument) {
    const bool split = argument.starts_with("-S") || argument.starts_with("--split-string");
    if (!split) {
        if (argument.empty()) return std::nullopt;
        return std::string(argument);
    }
    // For "-S A=1 sh -e" only "A=1" is taken as the split string; "sh" and "-e" are put back after
    // it, the setting is skipped, and "sh" is the program.
    const auto command = env_command(split_words(argument));
    if (!command) return std::nullopt;
    return command->front();
}

std::optional<std::vector<std::string>> env_command(std::span<const std::string> arguments) {
    return env_command_at(arguments, 0);
}

std::optional<std::string> shell_running(std::span<const std::string> words, std::string_view search_path,
                                         const std::optional<std::string>& directory) {
    // A name without '/' is searched for; a relative path is taken from where the command runs,
    // as exec, the kernel's "#!" reading and `env` all take it.
    const auto locate = [&](const std::string& name) -> std::optional<std::string> {
        if (name.empty()) return std::nullopt;
        if (name.find('/') == std::string::npos) {
            const auto found = find_program_on_path(name, search_path);
            if (!found) return std::nullopt;
            return found->string();
        }
        if (name.front() == '/') return name;
        std::error_code ec;
        const fs::path base = directory ? fs::path(*directory) : fs::current_path(ec);
        return (base / name).lexically_normal().string();
    };

    std::vector<std::string> command(words.begin(), words.end());
    std::optional<std::string> file;
    for (int depth = 0;; ++depth) {
        if (command.empty()) return std::nullopt;
        file = locate(command.front());
        if (!file) return std::nullopt;
        if (is_shell_file(*file)) return file;
        if (base_name(*file) != "env" || depth >= kEnvDepth) break;
        // The result holds copies of the words, so `command` can be replaced although the span
        // looked into it.
        auto next = env_command(std::span<const std::string>(command).subspan(1));
        if (!next) return std::nullopt;
        command = std::move(*next);
    }
    for (int depth = 0; depth < kInterpreterDepth; ++depth) {
        const auto line = read_interpreter_line(*file);
        // A compiled program ends the chain here, having no "#!" line, as does a file that cannot
        // be opened.
        if (!line || !*line || (*line)->interpreter.empty()) return std::nullopt;
        // The interpreter itself is never searched for: the kernel takes the path as written.
        std::string interpreter = (*line)->interpreter;
        // The "./" puts a slash in the name, so `locate` skips the search path and cannot return
        // none: "tools/run" under "/srv" becomes "/srv/tools/run".
        if (interpreter.front() != '/') interpreter = *locate("./" + interpreter);
        if (is_shell_file(interpreter)) return interpreter;
        if (base_name(interpreter) == "env") {
            const auto program = env_program((*line)->argument);
            if (!program) return std::nullopt;
            file = locate(*program);
            if (!file) return std::nullopt;
            if (is_shell_file(*file)) return file;
        } else {
            // The interpreter may be a script itself, so the next round reads its own "#!" line.
            file = std::move(interpreter);
        }
    }
    return std::nullopt;
}

}  // namespace tembrix::platform
