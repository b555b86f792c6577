#include "process_meta/shell_words.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/script_interpreter.hpp"

namespace tembrix::process_meta {

namespace {

// One shell's options: which letters and long options take a word, which long options give it a
// command line, whether "+" forms exist and whether "-s" reads standard input.
struct ShellOptions {
    std::string_view letters_with_word;
    std::span<const std::string_view> long_with_word;
    std::span<const std::string_view> long_commands;
    bool plus_options = true;
    bool reads_input_option = true;
    // bash and dash read a cluster letter by letter and give each letter that takes a word the next
    // word in turn ("-oO vi extglob"); "-ovi" is "-o", "-v", "-i", and `bash -ovi x.sh` takes "x.sh"
    // for an option name. zsh and fish give such a letter the rest of its cluster ("-ovi" is "-o vi").
    bool word_from_next = false;
};

constexpr std::array<std::string_view, 2> kBashLongWithWord{"--init-file", "--rcfile"};
constexpr std::array<std::string_view, 1> kZshLongWithWord{"--emulate"};
constexpr std::array<std::string_view, 7> kFishLongWithWord{
    "--init-command", "--debug", "--debug-output", "--debug-stack-frames", "--features", "--profile",
    "--profile-startup"};
constexpr std::array<std::string_view, 1> kFishLongCommands{"--command"};

const ShellOptions& options_of(std::string_view program) {
    // bash: "-o"/"+o" and its shopt "-O"/"+O".
    static constexpr ShellOptions kBash{.letters_with_word = "oO", .long_with_word = kBashLongWithWord,
                                        .long_commands = {}, .word_from_next = true};
    // dash, which is sh here: "-o"/"+o" only.
    static constexpr ShellOptions kDash{.letters_with_word = "o", .long_with_word = {}, .long_commands = {},
                                        .word_from_next = true};
    // The other shells of sh's family, read as getopt reads a cluster: a letter that takes a word
    // takes the rest of its cluster.
    static constexpr ShellOptions kShLike{.letters_with_word = "oO", .long_with_word = kBashLongWithWord,
                                          .long_commands = {}};
    static constexpr ShellOptions kZsh{.letters_with_word = "o", .long_with_word = kZshLongWithWord,
                                       .long_commands = {}};
    // fish: "-c <command>" runs one; "-C <command>" runs one before the prompt, and the debug,
    // feature and profile options name a word too.
    static constexpr ShellOptions kFish{.letters_with_word = "CdDfop", .long_with_word = kFishLongWithWord,
                                        .long_commands = kFishLongCommands, .plus_options = false,
                                        .reads_input_option = false};
    std::string_view name = program.substr(program.rfind('/') + 1);  // npos + 1 is 0: the whole word
    if (name.starts_with('-')) name.remove_prefix(1);  // a login shell
    if (name == "fish") return kFish;
    if (name == "zsh") return kZsh;
    if (name == "bash") return kBash;
    if (name == "sh" || name == "dash") return kDash;
    return kShLike;
}

bool among(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

std::optional<ShellCommand> shell_command(std::span<const std::string> args) {
    if (args.empty() || !platform::is_shell_name(args.front())) return std::nullopt;
    const ShellOptions& options = options_of(args.front());
    constexpr ShellCommand kInput{.source = ShellSource::StandardInput, .script = 0};
    constexpr ShellCommand kCommandLine{.source = ShellSource::CommandLine, .script = 0};
    const auto operand = [](std::size_t at) { return ShellCommand{.source = ShellSource::Script, .script = at}; };
    bool from_input = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view word = args[i];
        if (word == "--" || word == "-") {
            if (from_input || i + 1 == args.size()) return kInput;
            return operand(i + 1);
        }
        if (word.starts_with("--")) {
            const std::string_view name = word.substr(0, word.find('='));
            if (among(options.long_commands, name)) return kCommandLine;
            // "--rcfile <file>"; "--x=<word>" holds its own.
            if (among(options.long_with_word, name) && name.size() == word.size()) ++i;
            continue;
        }
        const bool minus = word.starts_with('-');
        if (!minus && !(options.plus_options && word.starts_with('+'))) return from_input ? kInput : operand(i);
        std::size_t words_taken = 0;  // by the cluster's letters, from the words after it
        for (std::size_t at = 1; at < word.size(); ++at) {
            const char letter = word[at];
            if (minus && letter == 'c') return kCommandLine;  // also in a cluster ("-lc", bash's "-oc vi")
            if (minus && letter == 's' && options.reads_input_option) from_input = true;
            if (options.letters_with_word.find(letter) == std::string_view::npos) continue;
            if (options.word_from_next) {
                ++words_taken;
                continue;
            }
            // The rest of the cluster is the option's word ("-ovi"), else the next word is.
            if (at + 1 == word.size()) words_taken = 1;
            break;
        }
        i += words_taken;
    }
    return kInput;
}

}  // namespace tembrix::process_meta
