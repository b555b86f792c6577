/*
 * Checks that parse_cli turns an argument vector into either a CliCommand or a CliExit, which
 * carries a status and the text for each output stream. Three tables cover the outcomes: accepted
 * lines are compared by value, usage errors must end with status 2, and help requests must print
 * their texts in order. argv_of puts a program path before each row's words, and joined turns the
 * words back into text for failure messages. The last test goes below parse_cli and uses a
 * hand-filled CliMatches to show that a getter removes what it returns.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "main/cli.hpp"

namespace tembrix {

// GoogleTest finds this by argument-dependent lookup when a comparison of two commands fails, so
// its namespace matters. Only the index of the alternative is printed: two commands of one kind
// with different values look alike, and the row's words in the message tell them apart.
void PrintTo(const CliCommand& command, std::ostream* os) { *os << "command #" << command.index(); }

namespace cli {
namespace {

// Takes the vector by value, so the table row stays as it was for the failure messages. The file
// name in this path is also the "tembrix" that the expected usage lines contain.
std::vector<std::string> argv_of(std::vector<std::string> args) {
    args.insert(args.begin(), "/opt/tembrix/bin/tembrix");
    return args;
}

// Nothing is quoted, so this is for messages only: {"echo", "", "two words"} becomes "echo", two
// spaces, then "two words". An empty list gives an empty string.
std::string joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& arg : args) out += (out.empty() ? "" : " ") + arg;
    return out;
}

struct Accepted {
    std::vector<std::string> args;
    CliCommand command;
};

TEST(ParseCli, AcceptedCommandLinesGiveTheirValues) {
    // No words and a lone "--" both launch the app, while a word after a leading "--" is a usage
    // error in the next test. A pid may follow as its own word even when it starts with a minus.
    // The lowest pid is written as -2147483647 - 1 because 2147483648 does not fit an int before
    // the minus applies.
    const std::vector<Accepted> cases{
        {{}, LaunchAppArgs{}},
        {{"--"}, LaunchAppArgs{}},
        {{"wrap", "--", "ls", "-la"}, WrapArgs{{"ls", "-la"}, false}},
        {{"wrap", "--full-history", "--", "node", "server.js"}, WrapArgs{{"node", "server.js"}, true}},
        // After "--" every word belongs to the wrapped command, options and command names included.
        {{"wrap", "--", "cmd", "--full-history"}, WrapArgs{{"cmd", "--full-history"}, false}},
        {{"wrap", "--", "inspect", "--pid", "1"}, WrapArgs{{"inspect", "--pid", "1"}, false}},
        {{"wrap", "--", "-h"}, WrapArgs{{"-h"}, false}},
        {{"wrap", "--", "--help"}, WrapArgs{{"--help"}, false}},
        {{"wrap", "--", "a", "--", "b"}, WrapArgs{{"a", "--", "b"}, false}},
        {{"wrap", "--", "--"}, WrapArgs{{"--"}, false}},
        {{"wrap", "--", "echo", "", "two words"}, WrapArgs{{"echo", "", "two words"}, false}},
        {{"inspect", "--pid", "1234"}, InspectArgs{1234}},
        {{"inspect", "--pid=42"}, InspectArgs{42}},
        {{"inspect", "--pid=-5"}, InspectArgs{-5}},
        {{"inspect", "--pid", "+7"}, InspectArgs{7}},
        {{"inspect", "--pid", "2147483647"}, InspectArgs{2147483647}},
        {{"inspect", "--pid", "-2147483648"}, InspectArgs{-2147483647 - 1}},
        {{"inspect", "--pid", "007"}, InspectArgs{7}},
        {{"export-report"}, ExportReportArgs{}},
        {{"print-config-path"}, PrintConfigPathArgs{}},
        {{"print-data-dir"}, PrintDataDirArgs{}},
        {{"generate-design-tests"}, GenerateDesignTestsArgs{"design-tests.html"}},
        {{"generate-design-tests", "--output", "out/preview.html"}, GenerateDesignTestsArgs{"out/preview.html"}},
        {{"export-swiftui-snapshot"}, ExportSwiftuiSnapshotArgs{std::nullopt}},
        {{"export-swiftui-snapshot", "--detail-key", "com.apple.Safari"},
         ExportSwiftuiSnapshotArgs{std::string("com.apple.Safari")}},
        {{"ui-backend"}, UiBackendArgs{}},
        {{"status-smoke"}, StatusSmokeArgs{}},
        {{"support-bundle"}, SupportBundleArgs{}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_cli(argv_of(c.args));
        const auto* command = std::get_if<CliCommand>(&parsed);
        // The streamed text is evaluated only when the assertion fails. That matters because
        // std::get<CliExit> throws when the variant holds a command. The check also has to come
        // before the pointer is dereferenced below.
        ASSERT_NE(command, nullptr) << joined(c.args) << ": " << std::get<CliExit>(parsed).err;
        EXPECT_EQ(*command, c.command) << joined(c.args);
    }
}

TEST(ParseCli, UsageErrorsEndWithStatusTwoOnStandardError) {
    // Near misses of the accepted rows: a wrapped command without "--", a flag given a value or
    // given twice, pids one past either end of the 32-bit range, and a command name in the wrong
    // case.
    const std::vector<std::vector<std::string>> cases{
        {"wrap"},
        {"wrap", "--"},
        {"wrap", "ls"},
        {"wrap", "ls", "-la"},
        {"wrap", "ls", "--", "x"},
        {"wrap", "--full-history"},
        {"wrap", "--full-history=false", "--", "x"},
        {"wrap", "--full-history", "--full-history", "--", "x"},
        {"wrap", "--unknown", "--", "x"},
        {"inspect"},
        {"inspect", "1234"},
        {"inspect", "--pid"},
        {"inspect", "--pid", "abc"},
        {"inspect", "--pid", ""},
        {"inspect", "--pid", "0x10"},
        {"inspect", "--pid", "12.0"},
        {"inspect", "--pid", "1e3"},
        {"inspect", "--pid", "2147483648"},
        {"inspect", "--pid", "-2147483649"},
        {"inspect", "--pid", "++1"},
        {"inspect", "--pid", "1", "--pid", "2"},
        {"inspect", "-p", "1"},
        {"generate-design-tests", "--output"},
        {"export-swiftui-snapshot", "--detail-key"},
        {"--version"},
        {"-V"},
        {"nosuch"},
        {"Print-Data-Dir"},
        {"print-data-dir", "extra"},
        {"print-data-dir", "inspect"},
        {"export-report", "--pid", "1"},
        {"ui-backend", "--", "x"},
        {"--", "wrap"},
        {"--", "print-data-dir"},
        {"help", "nosuch"},
    };
    for (const auto& args : cases) {
        const auto parsed = parse_cli(argv_of(args));
        const auto* exit = std::get_if<CliExit>(&parsed);
        ASSERT_NE(exit, nullptr) << joined(args);
        EXPECT_EQ(exit->status, 2) << joined(args);
        EXPECT_EQ(exit->out, "") << joined(args);
        // Only the presence of a message is checked, so its wording can change without touching
        // this table.
        EXPECT_FALSE(exit->err.empty()) << joined(args);
    }
}

// The order of shows is part of the expectation: each text has to appear after the end of the one
// before it.
struct HelpCase {
    std::vector<std::string> args;
    std::vector<std::string> shows;
};

TEST(ParseCli, HelpRequestsPrintHelpWithStatusZero) {
    // Names and summaries alternate in the order the help lists them. A new command has to be
    // inserted at its place in that order, not just appended.
    const std::vector<std::string> every_command{
        "wrap",           "Launch a command under memory debugging probes",
        "inspect",        "One-shot inspect and score a running process",
        "export-report",  "Export a JSON report of current state",
        "print-config-path", "Print the config file path",
        "print-data-dir", "Print the data directory path",
        "generate-design-tests", "Generate the HTML preview harness from real popover view models",
        "export-swiftui-snapshot", "Export the tray app's popover snapshot JSON contract",
        "ui-backend",     "Run the tray app's backend service over stdio",
        "status-smoke",   "Deprecated: use the packaged tray app's launch smoke instead",
        "support-bundle", "Export a support bundle for troubleshooting",
        "help",           "Print this message or the help of the given subcommand(s)",
    };
    std::vector<std::string> root = {"Memory triage for the Linux desktop, from the system tray",
                                     "Usage: tembrix [COMMAND]", "Print help"};
    // The commands go after "Print help", so the root help must show that text before its command
    // list.
    root.insert(root.end(), every_command.begin(), every_command.end());

    const std::vector<std::string> inspect = {"One-shot inspect and score a running process",
                                              "Usage: tembrix inspect --pid <PID>", "Process ID to inspect"};
    const std::vector<std::string> wrap = {
        "Usage: tembrix wrap [--full-history] -- <COMMAND>...", "The command and arguments to wrap (after --)",
        "--full-history",
        "File the run as full allocation history: heaptrack traces every allocation with its stack into the session "
        "folder"};
    // The spellings of one request share one expectation, so "help inspect", "inspect -h" and
    // "inspect --help" cannot drift apart. The line break in the status-smoke row proves that
    // nothing follows the command name on its usage line.
    const std::vector<HelpCase> cases{
        {{"--help"}, root},
        {{"-h"}, root},
        {{"help"}, root},
        {{"help", "inspect"}, inspect},
        {{"inspect", "-h"}, inspect},
        {{"inspect", "--help"}, inspect},
        {{"help", "wrap"}, wrap},
        {{"wrap", "--help"}, wrap},
        {{"generate-design-tests", "-h"},
         {"Usage: tembrix generate-design-tests [--output <OUTPUT>]", "design-tests.html",
          "Output path for the generated HTML"}},
        {{"export-swiftui-snapshot", "-h"},
         {"Usage: tembrix export-swiftui-snapshot [--detail-key <DETAIL_KEY>]",
          "Optional detail target to include in the snapshot"}},
        {{"status-smoke", "-h"}, {"Usage: tembrix status-smoke\n"}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_cli(argv_of(c.args));
        const auto* exit = std::get_if<CliExit>(&parsed);
        ASSERT_NE(exit, nullptr) << joined(c.args);
        EXPECT_EQ(exit->status, 0) << joined(c.args);
        EXPECT_EQ(exit->err, "") << joined(c.args);
        std::size_t from = 0;
        for (const auto& text : c.shows) {
            // In the given order: the commands are listed in help order.
            const auto at = exit->out.find(text, from);
            ASSERT_NE(at, std::string::npos) << joined(c.args) << " lacks '" << text << "' in\n" << exit->out;
            // Moving past the match keeps one stretch of output from serving two expectations:
            // "wrap" found at 10 makes the next search start at 14. A text that appears only
            // earlier in the output therefore counts as missing.
            from = at + text.size();
        }
    }
}

TEST(ParseCli, UsageLinesNameTheProgramByItsStartedFileName) {
    // Calls parse_cli without argv_of, which would put its own program path in front. Only the
    // last part of the path, "tbx", may show in the usage line.
    const auto parsed = parse_cli({"/usr/local/bin/tbx", "--help"});
    ASSERT_TRUE(std::holds_alternative<CliExit>(parsed));
    EXPECT_NE(std::get<CliExit>(parsed).out.find("Usage: tbx [COMMAND]"), std::string::npos);
}

TEST(CliGetters, EachValueIsTakenOnce) {
    // The keys are written with underscores, as in full_history, not as the options are typed.
    // Each holds a list of strings, even where one value is expected.
    CliMatches matches;
    matches.command = "inspect";
    matches.values["pid"] = {"77"};
    matches.values["full_history"] = {"true"};
    matches.values["command"] = {"ls", "-la"};
    matches.values["output"] = {"x.html"};
    matches.values["detail_key"] = {"k"};

    ASSERT_TRUE(take_pid_arg(matches));
    const auto second_pid = take_pid_arg(matches);
    // Has to be an assertion that stops the test, since error() is read next and only a failed
    // result has one.
    ASSERT_FALSE(second_pid);
    EXPECT_EQ(second_pid.error().message(), "the following required argument was not provided: pid");

    EXPECT_EQ(take_full_history_flag(matches), true);
    EXPECT_FALSE(take_full_history_flag(matches));

    EXPECT_EQ(take_command_args(matches), (std::vector<std::string>{"ls", "-la"}));
    // A missing command list comes back empty, whereas a missing pid or output is an error that
    // names the argument.
    EXPECT_TRUE(take_command_args(matches).empty());

    EXPECT_EQ(take_output_arg(matches), std::string("x.html"));
    const auto second_output = take_output_arg(matches);
    ASSERT_FALSE(second_output);
    EXPECT_EQ(second_output.error().message(), "the following required argument was not provided: output");

    EXPECT_EQ(take_optional_string_arg(matches, "detail_key"), std::optional<std::string>("k"));
    EXPECT_EQ(take_optional_string_arg(matches, "detail_key"), std::nullopt);
    // Taking a value erases its entry; a getter that left an empty list behind under the key would
    // fail here.
    EXPECT_TRUE(matches.values.empty());
}

}  // namespace
}  // namespace cli
}  // namespace tembrix
