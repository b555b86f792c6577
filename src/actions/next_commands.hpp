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

// Up to three suggestions for the group's lead pid (else its first pid); none without a pid.
[[nodiscard]] std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group);

// The word enclosed in single quotes, each single quote inside written as '\'' .
[[nodiscard]] std::string shell_quote(std::string_view word);

// Shell assignments NAME='value' for the environment flags, in list order. Allocation-logging
// switches, the id of an earlier wrapped run, names that are not shell variable names and flags
// without "=" are left out: a bare word in front of the command would become the command itself.
[[nodiscard]] std::vector<std::string> quoted_env_assignments(std::span<const std::string> env_flags);

// "<assignments> tembrix wrap -- <quoted words>" from the group's captured launch command, else
// its executable path alone; nothing when the group has neither.
[[nodiscard]] std::optional<std::string> build_wrap_command(const AppGroup& group);

}  // namespace tembrix::actions
