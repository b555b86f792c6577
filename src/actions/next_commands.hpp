// Suggested diagnostic commands for an app group: command lines the user copies into a terminal
// to look deeper than the engine does itself, chosen by the group's archetype, and the command
// line that starts the program again under the engine's `wrap` command. The engine never runs
// any of them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/relaunch.hpp"
#include "process_meta/records.hpp"

namespace tembrix::actions {

// One suggestion; fields in display order.
struct NextCommand {
    std::string action;  // "copy_next_command_<index>"
    std::string tool;
    std::string command;
    std::string explanation;

    bool operator==(const NextCommand&) const = default;
};

inline constexpr std::string_view kCopyNextCommandPrefix = "copy_next_command_";

// One entry with an empty action id; `next_diagnostic_commands` numbers the list.
[[nodiscard]] NextCommand next_command_entry(std::string tool, std::string command, std::string explanation);

// Up to three suggestions for the group's lead pid (else its first pid); none without a pid. The
// wrap line is among them only where the allocation tracer is installed (in `places`' search
// path, or as TEMBRIX_HEAPTRACK names it).
[[nodiscard]] std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group);
[[nodiscard]] std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group, const CommandPlaces& places);

// The word as the shell reads it back: enclosed in single quotes, each single quote inside
// written as '\'' ; a word holding a control character (a line break, an escape, any C0 or C1
// code or DEL), a bidirectional formatting character (the marks, embeddings, overrides and
// isolates) or a line or paragraph separator (U+2028, U+2029) in the $'…' form instead, each such character written as escapes of its bytes, so
// that the line stays one line of printable characters that a terminal never acts on and whose
// words read in the order they run.
[[nodiscard]] std::string shell_quote(std::string_view word);

// A word as a person types it: plain where the shell reads it back as it is, else `shell_quote`d.
[[nodiscard]] std::string typed_word(std::string_view word);

// The words of a command line as the shell splits them (single quotes, $'…' and backslashes
// undone), each with the text it was written as; nothing when the line holds what this reader
// does not follow (double quotes, expansions, an unterminated quote).
struct ShellWord {
    std::string text;   // as written in the line
    std::string value;  // as the program receives it
};
[[nodiscard]] std::optional<std::vector<ShellWord>> split_shell_words(std::string_view line);

// Shell assignments NAME='value' for the environment flags, in list order. The variables the
// engine sets for its own work (engine_variables: an earlier run's id and allocator switches, the
// log budget of a relaunch, the marker of its helpers), names that are not shell variable names
// and flags without "=" are left out: a bare word in front of the command would become the
// command itself.
[[nodiscard]] std::vector<std::string> quoted_env_assignments(std::span<const std::string> env_flags);

// The engine as a suggested command names it: "tembrix" when that name on the search path is
// this engine, else the engine's absolute path, quoted.
[[nodiscard]] std::string engine_command_word(const CommandPlaces& places);

// "<assignments> <engine> wrap -- <quoted words>" from the group's captured launch command, else
// its executable path alone; nothing when the group has neither. The engine and the words are
// those of `engine_command_word` and `placed_command_words`, and a command whose other arguments
// name files relative to where it started is preceded by "cd <that directory> && ", so the line
// runs as pasted into a shell in the user's home.
[[nodiscard]] std::optional<std::string> build_wrap_command(const AppGroup& group);
[[nodiscard]] std::optional<std::string> build_wrap_command(const AppGroup& group, const CommandPlaces& places);

}  // namespace tembrix::actions
