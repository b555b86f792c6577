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

// What a suggested command must find when it is pasted into a shell in the user's home: this
// engine, and the programs named by bare names.
struct CommandPlaces {
    std::optional<std::string> engine_path;  // this engine's absolute path; none when unknown
    std::optional<std::string> search_path;  // PATH as the shell has it; the engine's own when none
};
// This engine's own executable and PATH.
[[nodiscard]] CommandPlaces current_command_places();

// Up to three suggestions for the group's lead pid (else its first pid); none without a pid.
[[nodiscard]] std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group);
[[nodiscard]] std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group, const CommandPlaces& places);

// The word enclosed in single quotes, each single quote inside written as '\'' .
[[nodiscard]] std::string shell_quote(std::string_view word);

// Shell assignments NAME='value' for the environment flags, in list order. Allocation-logging
// switches, the id of an earlier wrapped run, names that are not shell variable names and flags
// without "=" are left out: a bare word in front of the command would become the command itself.
[[nodiscard]] std::vector<std::string> quoted_env_assignments(std::span<const std::string> env_flags);

// The engine as a suggested command names it: "tembrix" when that name on the search path is
// this engine, else the engine's absolute path, quoted.
[[nodiscard]] std::string engine_command_word(const CommandPlaces& places);

// The words of the group's captured command as they run from any directory: a program given by
// a relative path, and the script an interpreter runs, become absolute (the script as the
// group's family key names it, else resolved against the command's working directory); a
// program given by bare name becomes the file the search path finds for it. A word that cannot
// be placed stays as it is.
[[nodiscard]] std::vector<std::string> placed_command_words(const AppGroup& group, const CommandPlaces& places);

// "<assignments> <engine> wrap -- <quoted words>" from the group's captured launch command, else
// its executable path alone; nothing when the group has neither. The engine and the words are
// those of `engine_command_word` and `placed_command_words`, so the line runs as pasted into a
// shell in the user's home.
[[nodiscard]] std::optional<std::string> build_wrap_command(const AppGroup& group);
[[nodiscard]] std::optional<std::string> build_wrap_command(const AppGroup& group, const CommandPlaces& places);

}  // namespace tembrix::actions
