// Passwords given to programs on their standard input: what an echo or printf pipes into a program
// that reads one there, or a here-string gives it; a file of credentials written on the fly
// ("<(echo …)"); the arguments that a printf places where a credential's value stands in what it
// writes ("printf 'password=%s' X"). The programs are in redaction_tools.hpp.
#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "reports/redaction_command_line.hpp"
#include "reports/redaction_tools.hpp"

namespace tembrix::reports::detail {

namespace {

// The program of kPasswordReaders that the command [begin, end) runs, perhaps behind sudo or a
// folder, with its flag when the rule asks for one: the rule and where the program's name ends.
struct ReaderAt {
    const PasswordReader* rule = nullptr;
    std::size_t end = std::u32string_view::npos;
    bool quoted = false;  // the program stands in quotes that hold a command line of their own
};

// Whether `k` stands inside one of the quoted `strings` (sorted, apart).
bool inside_quotes(const std::vector<Span>& strings, std::size_t k) {
    const auto after = std::ranges::upper_bound(strings, k, {}, &Span::start);
    return after != strings.begin() && k < std::prev(after)->end;
}

ReaderAt password_reader(std::u32string_view in, std::size_t begin, std::size_t end, const std::vector<Span>& strings) {
    // Where each rule's program first stands; its flag is looked for in the same one pass.
    std::array<std::size_t, kPasswordReaders.size()> program_end;
    program_end.fill(std::u32string_view::npos);
    for (Span word = next_word(in, begin, end); word.start < end; word = next_word(in, word.end, end)) {
        const std::u32string_view whole = in.substr(word.start, word.end - word.start);
        const std::u32string_view name = program_name(whole);
        for (std::size_t r = 0; r < kPasswordReaders.size(); ++r) {
            const PasswordReader& rule = kPasswordReaders[r];
            if (program_end[r] != std::u32string_view::npos) {
                if (whole == rule.flag) return {&rule, program_end[r], inside_quotes(strings, program_end[r] - 1)};
            } else if (name == rule.program) {
                program_end[r] = word.end;
                if (rule.flag.empty()) return {&rule, word.end, inside_quotes(strings, word.start)};
            }
        }
    }
    return {};
}

// The passwords of "user:password" lines in the argument [start, end): after each line's first ":",
// lines parted by "\n" as echo -e and printf write them, the argument's quotes left out.
void user_lines(std::u32string_view in, Span arg, std::vector<Span>& spans) {
    const Span text = unquoted(in, arg);
    for (std::size_t line = text.start; line < text.end;) {
        std::size_t line_stop = in.substr(line, text.end - line).find(U"\\n");
        line_stop = line_stop == std::u32string_view::npos ? text.end : line + line_stop;
        const std::size_t colon = in.substr(line, line_stop - line).find(U':');
        if (colon != std::u32string_view::npos && line + colon + 1 < line_stop) spans.push_back({line + colon + 1, line_stop});
        line = line_stop + 2;
    }
}

// What a program reads from the argument [start, end) that is given to it on standard input.
void given_passwords(std::u32string_view in, Span arg, Reads reads, std::vector<Span>& spans) {
    if (reads == Reads::UserLines) {
        user_lines(in, arg, spans);
        return;
    }
    const Span text = unquoted(in, arg);
    if (text.end > text.start) spans.push_back(text);
}

// How deep in parentheses the text [from, to) leaves the shell, quotes left out: a ")" after an
// open "(" closes a group or a substitution ("(echo pw; echo pw)", "<(printf …)").
long paren_depth(std::u32string_view in, std::size_t from, std::size_t to, long depth = 0) {
    char32_t quote = 0;
    for (std::size_t k = from; k < to; ++k) {
        const char32_t c = in[k];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (is_quote(c)) {
            quote = c;
        } else if (c == U'(') {
            ++depth;
        } else if (c == U')' && depth > 0) {
            --depth;
        }
    }
    return depth;
}

// The end of an argument of echo or printf that starts at `arg`: as any argument ends, or earlier
// at a ";" outside quotes, which ends its command, or at a ")" outside quotes when `closes`: it
// closes the group or the substitution the program stands in. Elsewhere a ")" is the argument's.
std::size_t shell_argument_end(std::u32string_view in, Span arg, bool closes) {
    char32_t quote = 0;
    for (std::size_t k = arg.start; k < arg.end; ++k) {
        const char32_t c = in[k];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (is_quote(c)) {
            quote = c;
        } else if (c == U';' || (closes && c == U')')) {
            return k;
        }
    }
    return arg.end;
}

// The arguments of the last echo or printf that the text [from, to) runs, up to `to` or to the
// word that ends its command, given to a program that reads them as `reads` says. In a group
// (`in_group`) or in parentheses opened before it, a ")" ends them.
void echoed_arguments(std::u32string_view in, std::size_t from, std::size_t to, bool in_group, Reads reads,
                      std::vector<Span>& spans) {
    Span program{to, to};
    for (Span word = next_word(in, from, to); word.start < to; word = next_word(in, word.end, to)) {
        const std::u32string_view name = program_name(in.substr(word.start, word.end - word.start));
        if (name == U"echo" || name == U"printf") program = word;
    }
    if (program.start == to) return;
    const bool closes = in_group || paren_depth(in, from, program.start) > 0;
    for (Span arg = next_argument(in, program.end, to, to); arg.start < to; arg = next_argument(in, arg.end, to, to)) {
        const std::size_t end = shell_argument_end(in, arg, closes);
        if (in[arg.start] == U'-' || end == arg.start) {
            if (end < arg.end) return;
            continue;  // echo's -e, -n
        }
        given_passwords(in, {arg.start, end}, reads, spans);
        if (end < arg.end) return;
    }
}

// A group of commands in parentheses or braces ("(echo pw; echo pw) | smbpasswd -s") may write
// what a reader reads; it reaches back this many commands at most, which keeps a line of
// ")" over and over linear.
constexpr std::size_t kMaxGroupCommands = 16;

// The first command of the group that the command `last` closes, or `last` when it closes none.
std::size_t group_start(std::u32string_view in, const std::vector<std::size_t>& starts, std::size_t last) {
    long depth = 0;
    for (std::size_t j = last; last - j < kMaxGroupCommands; --j) {
        char32_t quote = 0;
        for (std::size_t k = starts[j]; k < starts[j + 1]; ++k) {
            const char32_t c = in[k];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (is_quote(c)) {
                quote = c;
            } else if (c == U')' || (c == U'}' && (k == starts[j] || is_space(in[k - 1])))) {
                ++depth;
            } else if (c == U'(' || (c == U'{' && k + 1 < starts[j + 1] && is_space(in[k + 1]))) {
                --depth;
            }
        }
        if (depth <= 0) return j;
        if (j == 0) break;
    }
    return last;
}

// Whether the flag or key that ends at `end` (its "=" left out) names a file of credentials.
bool names_credential_file(std::u32string_view in, std::size_t begin, std::size_t end) {
    // A flag's name is short: reading back no further keeps a line of "<(" linear.
    constexpr std::size_t kLongestFlag = 64;
    std::size_t start = end;
    while (start > begin && end - start < kLongestFlag && !is_space(in[start - 1]) && !is_quote(in[start - 1])) --start;
    std::u32string lowered;
    for (std::size_t k = start; k < end; ++k) lowered.push_back(ascii_lower(in[k]));
    return std::ranges::any_of(kCredentialFileWords,
                               [&](std::u32string_view word) { return lowered.find(word) != std::u32string::npos; });
}

// printf's arguments are read no further than this: a word after a word of "printf" over and
// over is then read a bounded number of times.
constexpr std::size_t kMaxPrintfArguments = 16;

bool is_setting_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }

// Whether the conversion at `percent` in a printf format [start, percent) stands where a
// credential's value does: after a key that names one and "=", ":" or white space
// ("password=%s", "password: %s", "password %s"). A key right after an escape ("\npassword") is
// read without the escape's letter.
bool places_credential(std::u32string_view in, std::size_t start, std::size_t percent) {
    std::size_t k = percent;
    while (k > start && (in[k - 1] == U' ' || in[k - 1] == U'\t')) --k;
    if (k > start && (in[k - 1] == U'=' || in[k - 1] == U':')) --k;
    while (k > start && (in[k - 1] == U' ' || in[k - 1] == U'\t')) --k;
    const std::size_t key_end = k;
    while (k > start && is_setting_key_char(in[k - 1])) --k;
    if (k > start && in[k - 1] == U'\\' && k < key_end) ++k;
    if (k == key_end || key_end == percent) return false;
    std::string key;
    for (std::size_t c = k; c < key_end; ++c) key.push_back(static_cast<char>(in[c]));
    return is_sensitive_key(key);
}

// Which of the arguments after a printf format [start, end) it places where a credential's value
// stands, by the order of its conversions ("%s", "%b", "%q"; "%%" is none). Those conversions go
// too: the value they stand for is masked, and what follows them stays the format's.
std::bitset<kMaxPrintfArguments> credential_conversions(std::u32string_view in, std::size_t start, std::size_t end,
                                                        std::vector<Span>& spans) {
    std::bitset<kMaxPrintfArguments> secret;
    std::size_t index = 0;
    for (std::size_t k = start; k < end && index < kMaxPrintfArguments; ++k) {
        if (in[k] != U'%') continue;
        if (k + 1 < end && in[k + 1] == U'%') {
            ++k;
            continue;
        }
        std::size_t letter = k + 1;
        while (letter < end && !((in[letter] >= U'a' && in[letter] <= U'z') || (in[letter] >= U'A' && in[letter] <= U'Z'))) {
            ++letter;
        }
        if (letter >= end) break;
        const char32_t conversion = in[letter];
        if ((conversion == U's' || conversion == U'b' || conversion == U'q') && places_credential(in, start, k)) {
            secret.set(index);
            spans.push_back({k, letter + 1});
        }
        ++index;
        k = letter;
    }
    return secret;
}

// The here-string of the command [begin, end) after `from` ("<<< 'bob:pw'", "<<<pw"): what the
// command reads on its standard input.
void here_string(std::u32string_view in, std::size_t begin, std::size_t from, std::size_t end, std::size_t line_end,
                 Reads reads, std::vector<Span>& spans) {
    constexpr std::u32string_view kHereString = U"<<<";
    for (Span arg = next_argument(in, from, end, line_end); arg.start < end;
         arg = next_argument(in, arg.end, end, line_end)) {
        const std::u32string_view word = in.substr(arg.start, arg.end - arg.start);
        if (!word.starts_with(kHereString)) continue;
        const Span given = word == kHereString ? next_argument(in, arg.end, end, line_end)
                                               : Span{arg.start + kHereString.size(), arg.end};
        const bool closes = paren_depth(in, begin, given.start) > 0;
        if (given.start < end) given_passwords(in, {given.start, shell_argument_end(in, given, closes)}, reads, spans);
        return;
    }
}

// Whether the command `c` reads what the one before writes: a "|" alone joins them.
bool piped_into(std::u32string_view in, const std::vector<std::size_t>& starts, std::size_t c) {
    const std::size_t begin = starts[c];
    return c > 0 && begin >= 2 && in[begin - 1] == U'|' && in[begin - 2] != U'|';
}

// The end of the command `j`, the "|" that pipes it into the next left out.
std::size_t before_pipe(std::u32string_view in, const std::vector<std::size_t>& starts, std::size_t j) {
    std::size_t to = starts[j + 1];
    if (to > starts[j] && in[to - 1] == U'|') --to;
    return to;
}

}  // namespace

// What is given to a program that reads passwords on its standard input (kPasswordReaders): its
// here-string ("<<< 'bob:pw'"); in the pipeline that ends in it, the arguments of each echo or
// printf and each here-string, whatever stands between ("echo pw | tr -d '\\n' | docker login
// --password-stdin", "cat <<< pw | …"), also in each command of a group that opens the pipeline
// ("(echo pw; echo pw) | smbpasswd -s"); or an echo in the same command, when the line left a
// quote open there.
void piped_passwords(std::u32string_view in, const std::vector<std::size_t>& starts, std::size_t c,
                     std::size_t line_end, const std::vector<Span>& strings, std::vector<Span>& spans) {
    const std::size_t begin = starts[c];
    const std::size_t end = starts[c + 1];
    const ReaderAt reader = password_reader(in, begin, end, strings);
    if (reader.rule == nullptr) return;
    const Reads reads = reader.rule->reads;
    // A program in quotes reads its here-string in the line the quotes hold, and what is piped
    // into the command that runs that line ("echo pw | sh -c \"sudo -S …\"").
    if (!reader.quoted) here_string(in, begin, reader.end, end, line_end, reads, spans);
    if (piped_into(in, starts, c)) {
        std::size_t first = c - 1;
        while (first > 0 && c - first < kMaxGroupCommands && piped_into(in, starts, first)) --first;
        const std::size_t group = group_start(in, starts, first);
        for (std::size_t j = group; j < c; ++j) {
            const std::size_t to = before_pipe(in, starts, j);
            echoed_arguments(in, starts[j], to, j < first || (j == first && group < first), reads, spans);
            here_string(in, starts[j], starts[j], to, line_end, reads, spans);
        }
        return;
    }
    if (reader.quoted) return;
    const std::size_t pipe = in.substr(begin, reader.end - begin).rfind(U'|');
    if (pipe == std::u32string_view::npos) return;
    echoed_arguments(in, begin, begin + pipe, false, reads, spans);
}

// A file of credentials written on the fly for a flag that takes one ("--auth-user-pass <(echo -e
// \"bob\\npw\")"): the lines after the first of what the echo or printf writes, or its one line.
void credential_files(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                      std::vector<Span>& spans) {
    for (std::size_t k = in.substr(begin, end - begin).find(U"<("); k != std::u32string_view::npos;
         k = in.substr(begin, end - begin).find(U"<(", k + 2 - begin)) {
        k += begin;
        std::size_t flag_end = k;
        while (flag_end > begin && is_space(in[flag_end - 1])) --flag_end;
        if (flag_end > begin && in[flag_end - 1] == U'=') --flag_end;
        if (flag_end == k || !names_credential_file(in, begin, flag_end)) continue;
        const Span program = next_argument(in, k + 2, end, line_end);
        const std::u32string_view name = in.substr(program.start, program.end - program.start);
        if (name != U"echo" && name != U"printf") continue;
        Span arg = next_argument(in, program.end, end, line_end);
        while (arg.start < end && in[arg.start] == U'-') arg = next_argument(in, arg.end, end, line_end);
        if (arg.start >= end) continue;
        // A quoted argument ends at its closing quote, an unquoted one at the substitution's ")".
        const std::size_t close = is_quote(in[arg.start])
                                      ? in.substr(arg.start + 1, arg.end - arg.start - 1).find(in[arg.start])
                                      : in.substr(arg.start, arg.end - arg.start).find(U')');
        if (close != std::u32string_view::npos) arg.end = arg.start + close + (is_quote(in[arg.start]) ? 2 : 0);
        const Span text = unquoted(in, arg);
        const std::size_t first_break = in.substr(text.start, text.end - text.start).find(U"\\n");
        const std::size_t from = first_break == std::u32string_view::npos ? text.start : text.start + first_break + 2;
        if (text.end > from) spans.push_back({from, text.end});
    }
}

// The arguments a printf places where a credential's value stands in what it writes ("printf
// '[client]\\npassword=%s\\n' X", as a MySQL option file is written on the fly): a value given to a
// program, though the line names no key beside it.
void printf_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::vector<Span>& spans) {
    // How deep in parentheses each printf stands, read on from one printf to the next.
    long depth = 0;
    std::size_t read = begin;
    for (Span word = next_word(in, begin, end); word.start < end; word = next_word(in, word.end, end)) {
        if (program_name(in.substr(word.start, word.end - word.start)) != U"printf") continue;
        depth = paren_depth(in, read, word.start, depth);
        read = word.start;
        const bool closes = depth > 0;
        Span arg = next_argument(in, word.end, end, end);
        // Options first: -v takes the variable's name.
        while (arg.start < end && in[arg.start] == U'-' && !word_is(in, arg, U"--")) {
            const bool variable = word_is(in, arg, U"-v");
            arg = next_argument(in, arg.end, end, end);
            if (variable && arg.start < end) arg = next_argument(in, arg.end, end, end);
        }
        if (word_is(in, arg, U"--")) arg = next_argument(in, arg.end, end, end);
        if (arg.start >= end) return;
        const std::size_t format_end = shell_argument_end(in, arg, closes);
        const Span format = unquoted(in, {arg.start, format_end});
        const auto secret = credential_conversions(in, format.start, format.end, spans);
        if (secret.none() || format_end < arg.end) continue;
        std::size_t index = 0;
        for (arg = next_argument(in, arg.end, end, end); arg.start < end && index < kMaxPrintfArguments;
             arg = next_argument(in, arg.end, end, end), ++index) {
            const std::size_t stop = shell_argument_end(in, arg, closes);
            const Span value = unquoted(in, {arg.start, stop});
            if (secret.test(index) && value.end > value.start) spans.push_back(value);
            if (stop < arg.end) break;
        }
        word = arg;
        if (word.start >= end) return;
    }
}

}  // namespace tembrix::reports::detail
