/*
 * Turns the argument vector into either a typed command value or a finished exit with its status
 * and text; nothing here prints or ends the process. parse_cli drives the path: it builds the
 * CLI11 definition, cuts off the words after wrap's "--", parses the rest, copies the chosen
 * command's arguments as text into CliMatches, and has command_from_matches take them out into one
 * argument struct. The stages are tied together by name, because an option's long name with dashes
 * turned into underscores is the key its getter looks up. A new command therefore needs its
 * definition, its usage form and its branch kept in step.
 */
#include "main/cli.hpp"

#include <filesystem>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "contract/pid.hpp"

namespace tembrix::cli {

namespace {

constexpr std::string_view kAbout = "Memory triage for the Linux desktop, from the system tray";
constexpr std::string_view kCommandsGroup = "Commands";
constexpr std::string_view kHelpCommand = "help";
constexpr std::string_view kWrapCommand = "wrap";
constexpr std::string_view kSeparator = "--";

// Identifiers under which the matches hold each argument.
constexpr std::string_view kFullHistory = "full_history";
// The same text as kHelpTopics, without a clash, because the matches hold the values of one chosen
// command at a time. It is also the positional's name in the definition, so key and name change
// together.
constexpr std::string_view kCommandWords = "command";
constexpr std::string_view kPid = "pid";
constexpr std::string_view kOutput = "output";
constexpr std::string_view kHelpTopics = "command";

std::string missing_argument(std::string_view id) {
    return fmt::format("the following required argument was not provided: {}", id);
}

// Usage lines follow each command's own argument forms rather than CLI11's generic
// "[OPTIONS] command..." (which would also hide that wrap's words go after "--").
class UsageFormatter : public CLI::Formatter {
public:
    // The program itself is the one app without a parent. A command without a branch here shows
    // just its name, so one that gains arguments needs a branch or its usage line will hide them.
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string forms;
        if (app->get_parent() == nullptr) {
            forms = "[COMMAND]";
        } else if (app->get_name() == kWrapCommand) {
            forms = "[--full-history] -- <COMMAND>...";
        } else if (app->get_name() == "inspect") {
            forms = "--pid <PID>";
        } else if (app->get_name() == "generate-design-tests") {
            forms = "[--output <OUTPUT>]";
        } else if (app->get_name() == "export-swiftui-snapshot") {
            forms = "[--detail-key <DETAIL_KEY>]";
        } else if (app->get_name() == kHelpCommand) {
            forms = "[COMMAND]...";
        }
        // For inspect this gives "Usage: tembrix inspect --pid <PID>"; with empty forms the
        // separating space is dropped too.
        return fmt::format("{}: {}{}{}\n", get_label("Usage"), name, forms.empty() ? "" : " ", forms);
    }
};

CLI::App* add_command(CLI::App& app, std::string_view name, std::string_view help) {
    CLI::App* command = app.add_subcommand(std::string(name), std::string(help));
    command->group(std::string(kCommandsGroup));
    return command;
}

CliExit usage_error(std::string_view message) {
    return CliExit{2, "", fmt::format("error: {}\n\nFor more information, try '--help'.\n", message)};
}

// The file name under which the program was started, for usage lines.
std::string program_name(const std::vector<std::string>& argv) {
    // "/opt/bin/tembrix" gives "tembrix"; a path ending in a slash has no file name and takes the
    // fixed name.
    if (argv.empty() || argv.front().empty()) return "tembrix";
    const std::string file = std::filesystem::path(argv.front()).filename().string();
    return file.empty() ? std::string("tembrix") : file;
}

// The words after "--" of a `wrap` command line. CLI11 does not keep positionals that follow
// "--" intact (it splits them at words that look like options or commands), so they are taken
// off before parsing and passed through untouched.
struct WrapSplit {
    std::vector<std::string> parser_args;
    std::optional<std::vector<std::string>> words;  // present when "--" followed `wrap`
    std::optional<std::string> unexpected;          // a word after a top-level "--"
};

// For `wrap --full-history -- ls -l` the parser gets {wrap, --full-history} and words become {ls,
// -l}. Any other command ends the scan at once and its arguments go to the parser unchanged.
WrapSplit split_wrap_words(std::vector<std::string> args) {
    WrapSplit split;
    // There are no top-level options that take a value, so the first word that is not an
    // option names the command.
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Reached only while no command has been seen: `-- x` reports "x", while a "--" at the
        // very end reports nothing.
        if (args[i] == kSeparator) {
            // The program itself takes no words; CLI11 would drop them silently.
            if (i + 1 < args.size()) split.unexpected = args[i + 1];
            break;
        }
        if (args[i].starts_with('-')) continue;
        if (args[i] != kWrapCommand) break;
        // Only the first "--" after wrap divides the line; later ones belong to the wrapped
        // command, so `wrap -- env -- ls` keeps {env, --, ls}.
        for (std::size_t j = i + 1; j < args.size(); ++j) {
            if (args[j] != kSeparator) continue;
            // The copy must come before the resize, which drops these elements. When "--" is the
            // last word, the result is present but empty, and collect_matches refuses it.
            split.words.emplace(args.begin() + static_cast<std::ptrdiff_t>(j) + 1, args.end());
            args.resize(j);
            break;
        }
        break;
    }
    split.parser_args = std::move(args);
    return split;
}

// "--detail-key" has the single name "detail-key" and becomes "detail_key"; a positional keeps its
// own name.
std::string identifier_of(const CLI::Option& option) {
    std::string id = option.get_single_name();
    for (char& c : id) {
        if (c == '-') c = '_';
    }
    return id;
}

// Removes and returns the values of one argument; empty when it has none.
std::vector<std::string> take_values(CliMatches& matches, std::string_view id) {
    // Extracting the node means a second read of the same id finds nothing, which the getters of
    // required values report as a missing argument.
    auto it = matches.values.find(id);
    if (it == matches.values.end()) return {};
    return std::move(matches.values.extract(it).mapped());
}

// CLI11 gives a flag an expected count of zero, while options and positionals here expect at least
// one value.
bool is_switch(const CLI::Option& option) { return option.get_expected_max() == 0; }

// Expects an app that has already parsed successfully. A switch gets an entry whether or not it
// was given, but an option that was not given and has no default gets none, and the getters rely
// on that difference.
Result<CliMatches> collect_matches(CLI::App& app, std::optional<std::vector<std::string>> wrap_words) {
    CliMatches matches;
    const auto chosen = app.get_subcommands();
    if (chosen.empty()) return matches;
    CLI::App& command = *chosen.front();
    matches.command = command.get_name();
    for (const CLI::Option* option : command.get_options()) {
        // Each command carries its own help flag, which would otherwise be stored as if it were an
        // argument.
        if (option == command.get_help_ptr()) continue;
        const std::string id = identifier_of(*option);
        if (is_switch(*option)) {
            // A switch is given at most once, like every other argument of one value.
            if (option->count() > 1) {
                return std::unexpected(Error(fmt::format("the argument '{}' cannot be used multiple times",
                                                         option->get_name())));
            }
            matches.values[id] = {option->count() > 0 ? "true" : "false"};
        } else if (option->count() > 0) {
            matches.values[id] = collect_arg_values(*option);
        } else if (!option->get_default_str().empty()) {
            // CLI11 keeps this default only as text, so it is filled in here:
            // generate-design-tests without --output yields {"design-tests.html"}.
            matches.values[id] = {option->get_default_str()};
        }
    }
    if (*matches.command == kWrapCommand) {
        // Anything the parser took as a word came before "--".
        if (auto before = matches.values.find(kCommandWords); before != matches.values.end()) {
            // Tested before the missing-words case so that `wrap ls` is told where the command
            // goes, not that it is absent. The entry exists only when a word was given, so front()
            // has an element.
            return std::unexpected(Error(fmt::format(
                "unexpected argument '{}' found; the command to wrap goes after '--'", before->second.front())));
        }
        // No "--" at all and a "--" with nothing after it end in the same error.
        if (!wrap_words || wrap_words->empty()) {
            return std::unexpected(
                Error("the following required arguments were not provided: -- <COMMAND>..."));
        }
        matches.values[std::string(kCommandWords)] = std::move(*wrap_words);
    }
    return matches;
}

// The getters remove entries from the values but leave the command name alone, so the reference to
// it stays valid throughout. `help` has no branch and must be handled before this call.
Result<CliCommand> command_from_matches(CliMatches& matches) {
    if (!matches.command) return LaunchAppArgs{};
    const std::string& name = *matches.command;
    if (name == kWrapCommand) {
        auto full_history = take_full_history_flag(matches);
        if (!full_history) return std::unexpected(std::move(full_history.error()));
        return WrapArgs{take_command_args(matches), *full_history};
    }
    if (name == "inspect") {
        auto pid = take_pid_arg(matches);
        if (!pid) return std::unexpected(std::move(pid.error()));
        return InspectArgs{*pid};
    }
    if (name == "export-report") return ExportReportArgs{};
    if (name == "print-config-path") return PrintConfigPathArgs{};
    if (name == "print-data-dir") return PrintDataDirArgs{};
    if (name == "generate-design-tests") {
        auto output = take_output_arg(matches);
        if (!output) return std::unexpected(std::move(output.error()));
        return GenerateDesignTestsArgs{std::move(*output)};
    }
    if (name == "export-swiftui-snapshot") {
        return ExportSwiftuiSnapshotArgs{take_optional_string_arg(matches, "detail_key")};
    }
    if (name == "ui-backend") return UiBackendArgs{};
    if (name == "status-smoke") return StatusSmokeArgs{};
    if (name == "support-bundle") return SupportBundleArgs{};
    return std::unexpected(Error(fmt::format("unrecognized subcommand '{}'", name)));
}

// `help [COMMAND]`: the help of the program or of the named command.
std::variant<CliCommand, CliExit> help_command(CLI::App& app, CliMatches& matches) {
    std::vector<std::string> topics;
    if (auto it = matches.values.find(kHelpTopics); it != matches.values.end()) topics = it->second;
    // App::help() would show the chosen command, which is `help` itself.
    if (topics.empty()) {
        return CliExit{0, app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal), ""};
    }
    CLI::App* target = nullptr;
    // Without a filter CLI11 returns only the commands just parsed, which would be `help` alone;
    // the filter that accepts everything yields all the declared ones.
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (command->get_name() == topics.front()) target = command;
    }
    if (target == nullptr) return usage_error(fmt::format("unrecognized subcommand '{}'", topics.front()));
    // The commands have no commands of their own.
    if (topics.size() > 1) return usage_error(fmt::format("unrecognized subcommand '{}'", topics[1]));
    // The program name is passed as a prefix, so the usage line reads "tembrix inspect" and not
    // just "inspect".
    return CliExit{0, target->help(app.get_name()), ""};
}

}  // namespace

std::unique_ptr<CLI::App> build_cli_command() {
    auto app = std::make_unique<CLI::App>("", "tembrix");
    // Commands copy their parent's formatter when they are created, as they do the help flag, so
    // this too has to precede add_cli_about.
    app->formatter(std::make_shared<UsageFormatter>());
    // Set before the commands are added: each command copies the help flag of its parent.
    app->set_help_flag("-h,--help", "Print help");
    add_cli_about(*app);
    return app;
}

void add_cli_about(CLI::App& app) {
    add_cli_subcommands(app);
    app.description(std::string(kAbout));
    // Zero is allowed because a line without a command launches the tray app.
    app.require_subcommand(0, 1);
}

void add_cli_subcommands(CLI::App& app) {
    CLI::App* wrap = add_command(app, kWrapCommand, "Launch a command under memory debugging probes");
    // With overriding disabled, `--full-history=false` is refused, so collect_matches can read the
    // switch from its count alone.
    wrap->add_flag("--full-history")
        ->description(
            "File the run as full allocation history: heaptrack traces every allocation with its stack into the "
            "session folder")
        ->disable_flag_override();
    // Declared for the help text; the words themselves are taken after "--" (split_wrap_words).
    wrap->add_option(std::string(kCommandWords), "The command and arguments to wrap (after --)")
        ->type_name("<COMMAND>")
        ->expected(1, -1);

    CLI::App* inspect = add_command(app, "inspect", "One-shot inspect and score a running process");
    inspect->add_option("--pid", "Process ID to inspect")
        ->type_name("<PID>")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& text) -> std::string {
                // To CLI11 an empty result accepts the value, and any other text rejects it with
                // that message. take_pid_arg uses the same parse_pid, so both agree on what is
                // valid.
                if (contract::parse_pid(text)) return {};
                return fmt::format("invalid value '{}': expected a decimal 32-bit integer", text);
            },
            "", "decimal i32"));

    add_command(app, "export-report", "Export a JSON report of current state");
    add_command(app, "print-config-path", "Print the config file path");
    add_command(app, "print-data-dir", "Print the data directory path");

    CLI::App* design = add_command(app, "generate-design-tests",
                                   "Generate the HTML preview harness from real popover view models");
    design->add_option("--output", "Output path for the generated HTML")
        ->type_name("<OUTPUT>")
        ->default_str("design-tests.html");

    CLI::App* snapshot =
        add_command(app, "export-swiftui-snapshot", "Export the tray app's popover snapshot JSON contract");
    snapshot->add_option("--detail-key", "Optional detail target to include in the snapshot")
        ->type_name("<DETAIL_KEY>");

    add_command(app, "ui-backend", "Run the tray app's backend service over stdio");
    add_command(app, "status-smoke", "Deprecated: use the packaged tray app's launch smoke instead");
    add_command(app, "support-bundle", "Export a support bundle for troubleshooting");

    CLI::App* help = add_command(app, kHelpCommand, "Print this message or the help of the given subcommand(s)");
    // Not marked required, so a bare `help` parses and shows the program's help. The open upper
    // count lets surplus words through to help_command, which names the first one in its error.
    help->add_option(std::string(kHelpTopics), "The command whose help to print")
        ->type_name("<COMMAND>")
        ->expected(1, -1);
}

std::vector<std::string> collect_arg_values(const CLI::Option& option) { return option.results(); }

// A missing entry is an error and not false, because collect_matches writes "true" or "false"
// whenever wrap is chosen.
Result<bool> take_full_history_flag(CliMatches& matches) {
    const auto values = take_values(matches, kFullHistory);
    if (values.empty()) return std::unexpected(Error(missing_argument(kFullHistory)));
    return values.front() == "true";
}

std::vector<std::string> take_command_args(CliMatches& matches) { return take_values(matches, kCommandWords); }

// The matches hold text, so the number is parsed again here. After parse_cli's validator this
// cannot fail; the check covers matches filled in another way.
Result<std::int32_t> take_pid_arg(CliMatches& matches) {
    const auto values = take_values(matches, kPid);
    if (values.empty()) return std::unexpected(Error(missing_argument(kPid)));
    const auto pid = contract::parse_pid(values.front());
    if (!pid) return std::unexpected(Error(fmt::format("invalid value '{}' for '--pid <PID>'", values.front())));
    return *pid;
}

Result<std::string> take_output_arg(CliMatches& matches) {
    auto values = take_values(matches, kOutput);
    if (values.empty()) return std::unexpected(Error(missing_argument(kOutput)));
    return std::move(values.front());
}

// Absence is a normal result here, unlike in the getters above.
std::optional<std::string> take_optional_string_arg(CliMatches& matches, std::string_view id) {
    auto values = take_values(matches, id);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

std::variant<CliCommand, CliExit> parse_cli(const std::vector<std::string>& argv) {
    auto app = build_cli_command();
    app->name(program_name(argv));
    // The program path is skipped, but an empty vector has none, and stepping past its end would
    // be undefined.
    std::vector<std::string> args(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
    WrapSplit split = split_wrap_words(std::move(args));
    if (split.unexpected) return usage_error(fmt::format("unexpected argument '{}' found", *split.unexpected));
    // CLI11 takes its argument vector in reverse order.
    std::vector<std::string> reversed(split.parser_args.rbegin(), split.parser_args.rend());
    // Both help exceptions derive from ParseError, so they must be caught before it, or asking for
    // help would become a usage error with status 2.
    try {
        app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Shows the help of the command already chosen, if there is one, so `inspect --help`
        // describes inspect.
        return CliExit{0, app->help(), ""};
    } catch (const CLI::CallForAllHelp&) {
        return CliExit{0, app->help("", CLI::AppFormatMode::All), ""};
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    auto matches = collect_matches(*app, std::move(split.words));
    if (!matches) return usage_error(matches.error().message());
    // An absent command compares unequal to any name, so a bare launch passes on to
    // command_from_matches.
    if (matches->command == kHelpCommand) return help_command(*app, *matches);
    auto command = command_from_matches(*matches);
    if (!command) return usage_error(command.error().message());
    return std::move(*command);
}

}  // namespace tembrix::cli
