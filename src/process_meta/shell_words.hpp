// How a shell reads the words it was started with: which options take the word after them, which
// give it a command line, and where its operands start. Everything that asks what a shell runs
// reads its words here: the script reader (a shell script's family), and the rules that tell the
// shell of a terminal from a script's runner when a program it started is ended or started again.
// Two readings that differ would take one process for a prompt in one place and for a script in
// another.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tembrix::process_meta {

// Where a shell takes its commands from.
enum class ShellSource {
    // Its standard input: what is typed at its prompt when that input is a terminal, else a
    // script piped or redirected into it (`curl … | sh -s x`, `bash < run.sh`). With "-s" its
    // operands are that script's arguments.
    StandardInput,
    // The script file its first operand names.
    Script,
    // The command line of "-c" (fish's "--command" too).
    CommandLine,
};

struct ShellCommand {
    ShellSource source = ShellSource::StandardInput;
    // Where the script's operand stands among the words (Script only).
    std::size_t script = 0;
    bool operator==(const ShellCommand&) const = default;
};

// What the shell that `args` start reads its commands from; none when the first word names no
// shell (see platform::is_shell_name; a login shell's "-bash" is one).
//
// Options are read as each shell reads them: a cluster of letters ("-il"); the options that take
// a word ("-o vi", "+o history", bash's "-O extglob", "--rcfile <file>", "--init-file <file>",
// zsh's "--emulate <shell>", fish's "-C <command>", "--init-command <command>" and its debug,
// feature and profile options). In bash and sh (dash) every letter of a cluster is an option and
// each one that takes a word takes the next word in turn ("-oO vi extglob"; "-ovi" is "-o", "-v",
// "-i" and takes the next word for "-o"). zsh, fish and the other shells give such a letter the
// rest of its cluster when there is one ("-ovi" is "-o vi", "-Cecho hi" is "-C 'echo hi'") and the
// next word otherwise ("-io vi"). A long option's "=<word>" holds its own word. "-c" anywhere in
// a cluster gives a command line; "-s" (not fish's) reads standard input whatever operands
// follow. "--" and a lone "-" end the options. fish has no "+" options.
[[nodiscard]] std::optional<ShellCommand> shell_command(std::span<const std::string> args);

}  // namespace tembrix::process_meta
