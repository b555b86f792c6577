// The script an interpreter runs. Every Python program runs the same executable, so a family
// keyed by the executable alone would hold every Python program of the user: the leaking one
// could never be told apart, and a restart of "the family" would end them all. A process that
// runs a script file (or, for Java, a jar or a main class) is therefore known by its interpreter
// and its script. Text functions, but for `script_directory`, which finds where a relative script
// path points.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tembrix::process_meta {

// A program name without the version that distributions append to it: "python3.11" is python3,
// "python2.7" is python, "ruby3.1" ruby, "perl5.36.0" perl, "php8.2" php, "nodejs" node. Other
// names come back unchanged.
[[nodiscard]] std::string_view without_version_suffix(std::string_view program);

// The script an interpreter process runs.
struct InterpreterScript {
    std::string interpreter;  // "python", "node", "ruby", "perl", "php", "java", "bash", "sh"
    std::string script;       // as the arguments name it: a path, or a Java main class
    bool is_path = true;      // false for a Java main class or module, which names no file
    bool operator==(const InterpreterScript&) const = default;
};

// The interpreter named by the first argument and the script it runs, read past the
// interpreter's options (a shell's as shell_command reads them). Nothing for a program that is no
// interpreter, for code given inline ("-c", "-e", "-r") or on standard input ("-s"), for a Python
// module ("-m"), and for an interpreter without a script (an interactive shell).
[[nodiscard]] std::optional<InterpreterScript> interpreter_script(std::span<const std::string> args);

// The script's own name: the last path component, or the Java main class as given.
[[nodiscard]] std::string script_name(const InterpreterScript& script);

// The interpreter as people call it: "Python", "Node", "Ruby", "Perl", "PHP", "Java", "Bash",
// "Shell".
[[nodiscard]] std::string_view interpreter_label(std::string_view interpreter);

// "leaker.py — Python".
[[nodiscard]] std::string script_display_name(const InterpreterScript& script);

// The script a process runs as it keys the process's family: a relative script path is taken
// from `working_directory` (when known) and written without "." and ".." steps, so copies of
// one script started from different directories stay one family and two different scripts never
// share one. Nothing when the process runs no script, or when a developer workload rule already
// names what it runs (a test runner, an app server; a Java jar is its own script).
[[nodiscard]] std::optional<InterpreterScript> keyed_script(std::string_view name, std::string_view executable_path,
                                                            std::span<const std::string> args,
                                                            const std::optional<std::string>& working_directory);

// The directory a relative script path of a process is taken from: the directory the process
// was started in (`start_directory`, the PWD its environment carries) when the script is found
// there, else its working directory as read now. A process may change its working directory
// before it is first seen (a daemon's chdir("/")), so two different scripts of one name,
// started from two directories, are told apart by where they were started. Nothing when the
// process runs no script by a relative path, or neither directory is known. Asks the file
// system whether the script exists.
[[nodiscard]] std::optional<std::string> script_directory(std::span<const std::string> args,
                                                          const std::optional<std::string>& start_directory,
                                                          const std::optional<std::string>& working_directory);

// "script:<interpreter>:<script>", the family key of a script outside any workspace.
[[nodiscard]] std::string script_group_key(const InterpreterScript& script);

}  // namespace tembrix::process_meta
