// The engine's command line: its definition for the parser, the typed getters that take the
// parsed values out, and parsing into a CliCommand.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "main/command_args.hpp"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tembrix::cli {

// The whole definition: the program `tembrix` with its about text and commands.
[[nodiscard]] std::unique_ptr<CLI::App> build_cli_command();
// Sets the description and adds the commands.
void add_cli_about(CLI::App& app);
// The ten commands in help order, then `help`.
void add_cli_subcommands(CLI::App& app);

// The values of the chosen command, as text, by argument identifier ("pid", "full_history").
struct CliMatches {
    std::optional<std::string> command;  // absent when no command was given
    std::map<std::string, std::vector<std::string>, std::less<>> values;
};

// The parser's values of one argument, in command-line order.
[[nodiscard]] std::vector<std::string> collect_arg_values(const CLI::Option& option);

// Each getter removes the value it reads. An error is a usage error.
[[nodiscard]] Result<bool> take_full_history_flag(CliMatches& matches);
[[nodiscard]] std::vector<std::string> take_command_args(CliMatches& matches);
[[nodiscard]] Result<std::int32_t> take_pid_arg(CliMatches& matches);
[[nodiscard]] Result<std::string> take_output_arg(CliMatches& matches);
[[nodiscard]] std::optional<std::string> take_optional_string_arg(CliMatches& matches, std::string_view id);

// The process ends with this, before anything else happens: help (status 0, text for standard
// output) or a usage error (status 2, text for standard error).
struct CliExit {
    int status = 0;
    std::string out;
    std::string err;
};

// Parses the argument vector (program path first).
[[nodiscard]] std::variant<CliCommand, CliExit> parse_cli(const std::vector<std::string>& argv);

}  // namespace tembrix::cli
