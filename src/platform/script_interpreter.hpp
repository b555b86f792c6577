// Which program really runs a command: a script's "#!" line as the kernel reads it, `env`'s
// arguments as `env` reads them, and whether what runs in the end is a shell. The relaunch check
// follows these lines to tell whether a program can be started again; a wrapped run and the
// program-top walk ask whether a command is a shell script.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tembrix::platform {

// A shell by the name of its program: sh, bash, dash, zsh, ksh, mksh, fish, tcsh, csh, ash, yash
// or posh. A path counts by its last component; a login shell's leading '-' ("-bash") is skipped.
[[nodiscard]] bool is_shell_name(std::string_view name);

// The kernel reads no more of a "#!" line than this.
inline constexpr std::size_t kInterpreterLineBytes = 256;
// How many interpreters deep the kernel follows "#!" lines.
inline constexpr int kInterpreterDepth = 4;

// A "#!" line: the interpreter as written (empty when the line names none) and the rest of the
// line, spaces around it trimmed, which the kernel hands over as one argument (empty for none).
struct InterpreterLine {
    std::string interpreter;
    std::string argument;

    bool operator==(const InterpreterLine&) const = default;
};

// The line after "#!" (up to its end of line, the marker itself excluded) split as the kernel
// splits it.
[[nodiscard]] InterpreterLine parse_interpreter_line(std::string_view line);

// The "#!" line of the file at `path`: none when the file does not start with "#!"; the errno of
// the failure when it cannot be opened.
[[nodiscard]] std::expected<std::optional<InterpreterLine>, int> read_interpreter_line(const std::string& path);

// The program `env` runs when a "#!" line hands it `argument`: the whole argument as one name,
// unless it starts with -S or --split-string, which splits it into words that are read as `env`'s
// own arguments (options, NAME=value settings, then the program). None when it names none.
[[nodiscard]] std::optional<std::string> env_program(std::string_view argument);

// The command `env` runs, read from `env`'s own arguments (the words after "env"): what follows
// its options, the values of -u and -C, NAME=value settings and "--", with a -S (--split-string)
// string split into words in its place, as `env` does. The program first; none when no program
// is named.
[[nodiscard]] std::optional<std::vector<std::string>> env_command(std::span<const std::string> arguments);

// The shell that would run the command `words`, as the path of its program: the command's file
// (found on `search_path` when it has no '/', else taken relative to `directory`, the current
// directory when none) when that file is a shell, or the interpreter its "#!" line leads to,
// through `env` and `env -S`, followed as deep as the kernel follows them. A command that starts
// with `env` is read past `env`'s own arguments. None when no shell runs it, or when its file is
// not found.
[[nodiscard]] std::optional<std::string> shell_running(std::span<const std::string> words,
                                                       std::string_view search_path,
                                                       const std::optional<std::string>& directory);

}  // namespace tembrix::platform
