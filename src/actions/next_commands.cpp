/*
 * Picks diagnostic command lines for an app group and writes them so that a shell reads back
 * exactly the intended words. The list starts from a pid and the group's archetype, then gains a
 * wrap line or a plain listing entry, and is numbered last. The wrap line is assembled from an
 * optional directory change, environment assignments, the engine's name and the quoted program
 * words. Quoting and splitting are counterparts: the splitter understands the forms the quoter
 * writes, so a change to one needs the matching change in the other. Overloads without places use
 * the current ones.
 */
#include "actions/next_commands.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/allocation_tracer.hpp"
#include "platform/capture_tools.hpp"
#include "platform/desktop.hpp"

namespace tembrix::actions {

namespace {

constexpr std::string_view kWrapUserStarted =
    "Relaunches this user-started process under Tembrix wrap mode for stronger evidence.";
constexpr std::string_view kWrapOsManaged =
    "OS-managed apps cannot be attached in place; run this command yourself to start a wrapped copy.";

// Programs that work on the user's own process without root. The ones a desktop install does
// not always have name their Debian package.
NextCommand lsof_entry(std::int32_t pid) {
    return next_command_entry("lsof", fmt::format("lsof -p {}", pid),
                              "Lists open files and sockets held by the suspect process (package lsof).");
}
NextCommand memory_map_entry(std::int32_t pid) {
    return next_command_entry("pmap", fmt::format("pmap -x {}", pid),
                              "Lists the process's memory mappings with their resident and dirty sizes.");
}
NextCommand file_activity_entry(std::int32_t pid) {
    return next_command_entry("strace", fmt::format("strace -f -e trace=%file -p {}", pid),
                              "Traces the process's file calls to show whether file activity is driving the "
                              "growth (package strace).");
}
NextCommand memory_summary_entry(std::int32_t pid) {
    // The pattern is anchored only at the start of the line, so fields that merely begin with one
    // of these names, such as SwapPss, are listed too. The single quotes keep the shell from
    // acting on the parentheses and bars.
    return next_command_entry("smaps_rollup",
                              fmt::format("grep -E '^(Rss|Pss|Anonymous|Swap)' /proc/{}/smaps_rollup", pid),
                              "Shows the kernel's totals of resident, proportional, anonymous and swapped "
                              "memory for the process.");
}

// A group with neither a lead pid nor listed pids gives nothing, and the caller then suggests
// nothing, since the lines built from it need a process to point at.
std::optional<std::int32_t> target_pid(const AppGroup& group) {
    if (group.lead_pid) return group.lead_pid;
    if (!group.pids.empty()) return group.pids.front();
    return std::nullopt;
}

constexpr std::string_view kEngineName = "tembrix";

bool is_control_byte(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the "< 0x20" test, so
    // every non-ASCII letter would count as a control without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// How many bytes at `i` form a character that is written as escapes, though it is no C0 control:
// a C1 control (U+0080..U+009F, which some terminals act on as they do on ESC sequences: U+009B is
// CSI, U+0085 a line break) or a bidirectional formatting character (U+061C, U+200E, U+200F,
// U+202A..U+202E, U+2066..U+2069), which would reorder what a person reads of the line, or the
// line and paragraph separators (U+2028, U+2029), which would break it; 0 for anything else.
std::size_t escaped_sequence_at(std::string_view word, std::size_t i) {
    // Reading past the end gives 0, which matches no continuation byte, so a sequence cut off at
    // the end of the word is simply not recognised.
    const auto at = [&](std::size_t k) { return k < word.size() ? static_cast<unsigned char>(word[k]) : 0U; };
    const unsigned lead = at(i);
    if (lead == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
    if (lead == 0xD8 && at(i + 1) == 0x9C) return 2;
    if (lead != 0xE2) return 0;
    const unsigned second = at(i + 1);
    const unsigned third = at(i + 2);
    // The last range covers both separators and the embeddings and overrides: U+2028 is E2 80 A8
    // and U+202E is E2 80 AE.
    const bool marks = second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE));
    const bool isolates = second == 0x81 && third >= 0xA6 && third <= 0xA9;
    return marks || isolates ? 3 : 0;
}

bool needs_escapes(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Testing at every byte is harmless in valid UTF-8: continuation bytes lie in 0x80..0xBF
        // and so equal none of the lead bytes C2, D8 and E2.
        if (is_control_byte(word[i]) || escaped_sequence_at(word, i) > 0) return true;
    }
    return false;
}

// Returns -1 for a character that is no hex digit, which read_ansi_c uses to find where an escape
// ends.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the body of a $'…' word from `pos` (just after the opening quote) into `out`; the
// position after the closing quote, or nothing for an escape this reader does not write.
std::optional<std::size_t> read_ansi_c(std::string_view line, std::size_t pos, std::string& out) {
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == '\'') return pos + 1;
        if (c != '\\') {
            out += c;
            ++pos;
            continue;
        }
        if (pos + 1 >= line.size()) return std::nullopt;
        const char e = line[pos + 1];
        pos += 2;
        switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\':
            case '\'': out += e; break;
            case 'x': {
                int value = 0;
                int digits = 0;
                // Stops after two digits, the width shell_quote writes, so a digit that follows
                // stays text: in \x1b5 the value is 1 * 16 + 11 = 27 and the 5 is read as an
                // ordinary character.
                while (digits < 2 && pos < line.size() && hex_digit(line[pos]) >= 0) {
                    value = value * 16 + hex_digit(line[pos]);
                    ++pos;
                    ++digits;
                }
                if (digits == 0) return std::nullopt;
                out += static_cast<char>(value);
                break;
            }
            default: return std::nullopt;
        }
    }
    // The line ended before the closing quote.
    return std::nullopt;
}

bool is_shell_name(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name.front())) return false;
    // Digits are accepted here because the first character has already been checked to be a letter
    // or underscore: A1 passes, 1A does not.
    return std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

}  // namespace

NextCommand next_command_entry(std::string tool, std::string command, std::string explanation) {
    return NextCommand{.action = {}, .tool = std::move(tool), .command = std::move(command),
                       .explanation = std::move(explanation)};
}

std::string engine_command_word(const CommandPlaces& places) {
    if (!places.engine_path) return std::string(kEngineName);
    if (const auto found = platform::find_program_on_path(kEngineName, places.search_path)) {
        // The comparison is of files, not path text, so a symbolic link on the search path that
        // leads to this engine still allows the short name. With the error code, a failed
        // comparison returns false instead of throwing, and the absolute path is used.
        std::error_code ec;
        if (std::filesystem::equivalent(*found, *places.engine_path, ec)) return std::string(kEngineName);
    }
    return shell_quote(*places.engine_path);
}

std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group) {
    return next_diagnostic_commands(group, current_command_places());
}

std::vector<NextCommand> next_diagnostic_commands(const AppGroup& group, const CommandPlaces& places) {
    const auto pid = target_pid(group);
    if (!pid) return {};

    std::vector<NextCommand> list;
    switch (group.archetype) {
        case Archetype::BuildTool:
        case Archetype::Database:
        case Archetype::ContainerRuntime:
            list = {lsof_entry(*pid), memory_map_entry(*pid)};
            break;
        case Archetype::IDE:
        case Archetype::Editor:
            // Allocations are traced only by the wrapped relaunch: a tracer attached to the running
            // program can end it when the tracer is interrupted.
            list = {memory_summary_entry(*pid), file_activity_entry(*pid)};
            break;
        default:
            list = {memory_summary_entry(*pid), memory_map_entry(*pid)};
            break;
    }

    // Without the tracer a wrapped copy gives nothing a capture in place does not: no relaunch is
    // offered, pasted or not.
    const auto wrap = platform::find_allocation_tracer(places.search_path) ? build_wrap_command(group, places)
                                                                            : std::nullopt;
    if (wrap) {
        const bool direct = can_relaunch(group, places);
        list.push_back(next_command_entry("wrap", *wrap, std::string(direct ? kWrapUserStarted : kWrapOsManaged)));
    } else if (std::ranges::none_of(list, [](const NextCommand& c) { return c.tool == "lsof"; })) {
        // Fills the place of the missing wrap line. Build tools, databases and container runtimes
        // already list lsof and stay at two entries; the others reach three.
        list.push_back(lsof_entry(*pid));
    }

    // Numbering waits until the list is complete, so the number in each id is the entry's
    // position: the third entry gets copy_next_command_2.
    for (std::size_t i = 0; i < list.size(); ++i) list[i].action = fmt::format("{}{}", kCopyNextCommandPrefix, i);
    return list;
}

std::string typed_word(std::string_view word) {
    constexpr std::string_view kPlain = "_./:=@%+,-";
    // An empty word has to be quoted, as written bare it would vanish from the command line.
    const bool plain = !word.empty() && std::ranges::all_of(word, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kPlain.find(c) != std::string_view::npos;
    });
    return plain ? std::string(word) : shell_quote(word);
}

std::string shell_quote(std::string_view word) {
    if (!needs_escapes(word)) {
        std::string out = "'";
        for (const char c : word) {
            // A single quote cannot be escaped inside single quotes, so the quoted part is closed,
            // an escaped quote added and a new part opened: it's becomes 'it'\''s'.
            if (c == '\'') out += "'\\''";
            else out += c;
        }
        out += '\'';
        return out;
    }
    std::string out = "$'";
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        // Checked before the single-byte cases so that the whole character is escaped: U+0085
        // becomes \xc2\x85.
        if (const std::size_t length = escaped_sequence_at(word, i); length > 0) {
            for (std::size_t k = 0; k < length; ++k) {
                out += fmt::format("\\x{:02x}", static_cast<unsigned char>(word[i + k]));
            }
            // The loop's own increment steps over the last byte of the character.
            i += length - 1;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (is_control_byte(word[i])) {
            // Both digits are written even for small values, because a shell would otherwise take
            // a following hex digit into the escape.
            out += fmt::format("\\x{:02x}", byte);
        } else if (byte == '\\' || byte == '\'') {
            // Inside $'…' a backslash starts an escape and a single quote ends the word, so both
            // need a backslash in front.
            out += '\\';
            out += word[i];
        } else {
            out += word[i];
        }
    }
    out += '\'';
    return out;
}

std::optional<std::vector<ShellWord>> split_shell_words(std::string_view line) {
    std::vector<ShellWord> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // Runs of spaces produce no words, while a written '' enters the loop below and yields a
        // word with an empty value.
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        ShellWord word;
        const std::size_t begin = i;
        // Pieces that touch belong to one word, which is how shell_quote's output is rejoined:
        // 'it'\''s' adds it, then the quote, then s.
        while (i < line.size() && line[i] != ' ') {
            const char c = line[i];
            if (c == '\'') {
                const std::size_t close = line.find('\'', i + 1);
                if (close == std::string_view::npos) return std::nullopt;
                word.value.append(line.substr(i + 1, close - i - 1));
                i = close + 1;
            } else if (c == '$' && i + 1 < line.size() && line[i + 1] == '\'') {
                auto read = read_ansi_c(line, i + 2, word.value);
                if (!read) return std::nullopt;
                i = *read;
            } else if (c == '\\') {
                if (i + 1 >= line.size()) return std::nullopt;
                word.value += line[i + 1];
                i += 2;
            } else if (c == '"' || c == '$' || c == '`') {
                // Gives up on the whole line rather than returning the words read so far, so a
                // caller does not take a partial list for the command.
                return std::nullopt;
            } else {
                word.value += c;
                ++i;
            }
        }
        word.text = std::string(line.substr(begin, i - begin));
        words.push_back(std::move(word));
    }
    return words;
}

std::vector<std::string> quoted_env_assignments(std::span<const std::string> env_flags) {
    std::vector<std::string> out;
    for (const std::string& flag : env_flags) {
        // Splits at the first equals sign; later ones belong to the value, so A=b=c becomes
        // A='b=c'.
        const auto eq = flag.find('=');
        if (eq == std::string::npos) continue;
        const std::string_view name = std::string_view(flag).substr(0, eq);
        // The pasted line starts the person's program, never the engine's own work: no earlier
        // run's id or allocator switches, no helper marker, and no log budget, which would cut
        // the person's own run log.
        if (!is_shell_name(name) || is_engine_variable(name)) continue;
        // The name stays unquoted, because the shell recognises an assignment only when its name
        // is written bare.
        out.push_back(fmt::format("{}={}", name, shell_quote(std::string_view(flag).substr(eq + 1))));
    }
    return out;
}

std::optional<std::string> build_wrap_command(const AppGroup& group) {
    return build_wrap_command(group, current_command_places());
}

std::optional<std::string> build_wrap_command(const AppGroup& group, const CommandPlaces& places) {
    if (!group.launch_command && !group.executable_path) return std::nullopt;
    const std::vector<std::string> words = placed_command_words(group, places);
    std::vector<std::string> assignments;
    if (group.launch_command) assignments = quoted_env_assignments(group.launch_command->env_flags);

    std::string line;
    // Arguments that name files where the program started mean those files only there.
    if (group.launch_command) {
        if (const auto directory = launch_directory(*group.launch_command);
            directory && relative_argument_in(words, *directory)) {
            // With && a failed directory change stops the line, so the program is not started
            // where its relative arguments would mean other files.
            line += fmt::format("cd {} && ", shell_quote(*directory));
        }
    }
    // These must stand after the cd and directly before the engine's name: the shell then sets
    // them for that one command, whereas in front of cd they would not reach the engine.
    for (const std::string& assignment : assignments) {
        line += assignment;
        line += ' ';
    }
    line += engine_command_word(places);
    line += " wrap -- ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) line += ' ';
        // Each word is quoted separately, so spaces or shell characters within an argument neither
        // split it nor get expanded.
        line += shell_quote(words[i]);
    }
    return line;
}

}  // namespace tembrix::actions
