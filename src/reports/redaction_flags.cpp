// Passwords given on a command line: after a flag of a program that takes one there, as an
// argument of a program that takes one at its place (the last of `htpasswd -b`, Oracle's
// "user/password@db"); after "password" in a .netrc entry, also one an echo writes ("<(echo
// \"machine h login u password X\")"); as the last field of a .pgpass line; as a line of its own
// after a credential's key in words of lower-case letters ("passphrase correct horse battery").
// What programs read on their standard input is in redaction_stdin.cpp; the programs and their
// flags are in redaction_tools.hpp.
#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reports/redaction_command_line.hpp"
#include "reports/redaction_tools.hpp"

namespace tembrix::reports::detail {

namespace {

bool is_operator_char(char32_t c) { return c == U'|' || c == U'&'; }

}  // namespace

// Where the commands of the line [begin, end) start, and `end` last: a ";" or a word of "|" and
// "&" alone ("|", "&&", "||") outside quotes ends one, so that "curl … | sort -u names.txt" ends
// curl's rules before sort's -u. Inside quotes, or after a quote left open, no command ends: a
// rule then holds longer, never shorter.
std::vector<std::size_t> command_starts(std::u32string_view in, std::size_t begin, std::size_t end) {
    std::vector<std::size_t> starts{begin};
    char32_t quote = 0;
    for (std::size_t k = begin; k < end; ++k) {
        const char32_t c = in[k];
        if (c == U'\'' || c == U'"') {
            if (quote == 0) {
                quote = c;
            } else if (quote == c) {
                quote = 0;
            }
        } else if (quote == 0 && c == U';') {
            starts.push_back(k + 1);
        } else if (quote == 0 && is_operator_char(c) && (k == begin || is_space(in[k - 1]))) {
            std::size_t after = k;
            while (after < end && is_operator_char(in[after])) ++after;
            if (after == end || is_space(in[after])) starts.push_back(after);
            k = after - 1;
        }
    }
    starts.push_back(end);
    return starts;
}

namespace {

// Whether a word names a program of either table: most words of a log name none, and one lookup
// spares them the comparison with every rule.
bool names_listed_program(std::u32string_view name) {
    // No program's name is longer: a long word (a token, a path) is never hashed.
    constexpr std::size_t kLongestName = 24;
    static_assert(std::ranges::all_of(kSecretFlags, [](const SecretFlag& rule) { return rule.program.size() <= kLongestName; }));
    static_assert(std::ranges::all_of(kSecretArguments,
                                      [](const SecretArgument& rule) { return rule.program.size() <= kLongestName; }));
    if (name.size() < 2 || name.size() > kLongestName) return false;
    static const std::unordered_set<std::u32string_view> programs = [] {
        std::unordered_set<std::u32string_view> names;
        for (const SecretFlag& rule : kSecretFlags) names.insert(rule.program);
        for (const SecretArgument& rule : kSecretArguments) names.insert(rule.program);
        names.insert(U"htpasswd");
        for (const PasswordReader& reader : kPasswordReaders) names.insert(reader.program);
        return names;
    }();
    return programs.contains(name);
}

// Where in the command [begin, end) each rule of kSecretFlags holds from (npos: nowhere).
std::array<std::size_t, kSecretFlags.size()> flags_from(std::u32string_view in, std::size_t begin, std::size_t end) {
    std::array<std::size_t, kSecretFlags.size()> from;
    std::array<bool, kSecretFlags.size()> program_seen{};
    std::size_t awaiting_subcommand = 0;
    from.fill(std::u32string_view::npos);
    for (Span word = next_word(in, begin, end); word.start < end; word = next_word(in, word.end, end)) {
        const std::u32string_view whole = in.substr(word.start, word.end - word.start);
        const std::u32string_view name = program_name(whole);
        if (awaiting_subcommand == 0 && !names_listed_program(name)) continue;
        for (std::size_t r = 0; r < kSecretFlags.size(); ++r) {
            const SecretFlag& rule = kSecretFlags[r];
            if (from[r] != std::u32string_view::npos) continue;
            if (program_seen[r] && whole == rule.subcommand) {
                from[r] = word.end;
                --awaiting_subcommand;
            } else if (!program_seen[r] && name == rule.program) {
                program_seen[r] = true;
                if (rule.subcommand.empty()) {
                    from[r] = word.end;
                } else {
                    ++awaiting_subcommand;
                }
            }
        }
    }
    return from;
}

// The end of a value that opens inside the quotes of a list ("['mysql', '-pX']") whose quote
// `quote` closes it: at that quote, or as any argument ends when none follows.
std::size_t quoted_end(std::u32string_view in, std::size_t k, std::size_t line_end, char32_t quote) {
    const std::size_t close = in.substr(k, line_end - k).find(quote);
    return close == std::u32string_view::npos ? argument_end(in, k, line_end) : k + close;
}

// The value of `rule`'s flag at `k`, or an empty span when none is given there: after white space
// ("-p X", unless X is another option), glued to a short option ("-pX") or after "=" of a long
// one ("--user=X"). A flag in quotes of its own, as lists of arguments write it ("'-p', 'X'",
// ["-p","X"]), takes the next quoted element; glued there, its value ends at the closing quote.
Span flag_value(std::u32string_view in, std::size_t k, std::size_t end, std::size_t line_end, const SecretFlag& rule) {
    constexpr Span kNone{0, 0};
    const std::size_t after = k + rule.flag.size();
    if (after > end || in.substr(k, rule.flag.size()) != rule.flag) return kNone;
    const char32_t quote = k > 0 && is_quote(in[k - 1]) ? in[k - 1] : 0;
    if (quote != 0 && after < end && in[after] == quote) {
        if (rule.takes == Takes::Glued) return kNone;
        std::size_t next = after + 1;
        while (next < end && (is_space(in[next]) || in[next] == U',')) ++next;
        if (next >= end || !is_quote(in[next]) || next + 1 >= end || in[next + 1] == U'-') return kNone;
        return {next + 1, quoted_end(in, next + 1, line_end, in[next])};
    }
    const auto value_end = [&](std::size_t value) {
        return quote != 0 ? quoted_end(in, value, line_end, quote) : argument_end(in, value, line_end);
    };
    if (after == end || is_space(in[after])) {
        if (rule.takes == Takes::Glued) return kNone;
        const std::size_t value = skip_spaces(in, after, end);
        if (value >= end || in[value] == U'-') return kNone;
        return {value, argument_end(in, value, line_end)};
    }
    // A short option, or one that ends in its separator (FreeRDP's "/p:"), holds its value glued.
    const bool short_option = rule.flag.size() == 2 && rule.flag[0] == U'-';
    if (rule.takes != Takes::Spaced && (short_option || rule.flag.back() == U':')) return {after, value_end(after)};
    if (rule.flag.starts_with(U"--") && in[after] == U'=' && after + 1 < end && !is_space(in[after + 1])) {
        return {after + 1, value_end(after + 1)};
    }
    return kNone;
}

// The password inside a flag's value: after the rule's source word or its separator, when the
// value has them; the whole value when the rule names neither.
Span password_in(std::u32string_view in, Span value, const SecretFlag& rule) {
    constexpr Span kNone{0, 0};
    if (rule.source.empty() && rule.after == 0) return value;
    std::u32string_view text = in.substr(value.start, value.end - value.start);
    // A quoted value ("-passin 'pass:X'") keeps its quotes.
    if (text.size() >= 2 && is_quote(text.front()) && text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    const std::size_t start = value.start + (value.end - value.start == text.size() ? 0 : 1);
    const std::size_t end = start + text.size();
    if (!rule.source.empty()) {
        if (!text.starts_with(rule.source)) return kNone;
        return {start + rule.source.size(), end};
    }
    const std::size_t at = text.find(rule.after);
    if (at == std::u32string_view::npos) return kNone;
    if (rule.until == 0) return {start + at + 1, end};
    // "user:password@host": a URL ("mysql://…") has its own rule, and a value with no host
    // ("host:3306") holds no password.
    const std::size_t until = text.rfind(rule.until);
    if (text.substr(at + 1).starts_with(U"//") || until == std::u32string_view::npos || until <= at) return kNone;
    return {start + at + 1, start + until};
}

// The values of kSecretFlags' flags in the command [begin, end) of a line that ends at `line_end`.
// A value runs on to its own end even past the command's: a ";" or "|" inside an unquoted
// password is the password's.
void flag_values(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                 std::vector<Span>& spans) {
    const auto from = flags_from(in, begin, end);
    if (std::ranges::all_of(from, [](std::size_t f) { return f == std::u32string_view::npos; })) return;
    for (std::size_t k = begin; k < end; ++k) {
        if (k != begin && !is_space(in[k - 1]) && !is_quote(in[k - 1])) continue;
        for (std::size_t r = 0; r < kSecretFlags.size(); ++r) {
            if (from[r] == std::u32string_view::npos || k < from[r]) continue;
            const Span value = flag_value(in, k, end, line_end, kSecretFlags[r]);
            if (value.end <= value.start) continue;
            const Span password = password_in(in, value, kSecretFlags[r]);
            if (password.end > password.start) spans.push_back(password);
            break;
        }
    }
}

// "htpasswd -b[cmBdpsDv…] [-C cost] [-r rounds] file user password" (with -n: no file): the
// password is the third argument after the options, the second with -n. Without -b htpasswd asks
// for it and the line holds none.
void htpasswd_password(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                       std::vector<Span>& spans) {
    Span program = next_word(in, begin, end);
    while (program.start < end && program_name(in.substr(program.start, program.end - program.start)) != U"htpasswd") {
        program = next_word(in, program.end, end);
    }
    if (program.start >= end) return;
    bool batch = false;
    bool no_file = false;
    std::size_t positional = 0;
    for (Span arg = next_argument(in, program.end, end, line_end); arg.start < end;
         arg = next_argument(in, arg.end, end, line_end)) {
        const std::u32string_view word = in.substr(arg.start, arg.end - arg.start);
        if (positional == 0 && word.size() > 1 && word.front() == U'-') {
            batch = batch || word.find(U'b') != std::u32string_view::npos;
            no_file = no_file || word.find(U'n') != std::u32string_view::npos;
            // -C and -r take the next argument as their value.
            if (word.find_first_of(U"Cr") != std::u32string_view::npos) arg = next_argument(in, arg.end, end, line_end);
            continue;
        }
        if (++positional == (no_file ? 2u : 3u)) {
            if (batch) spans.push_back(arg);
            return;
        }
    }
}

// Whether the option `word` takes the next argument as its value: it is one of the space-parted
// `options`.
bool takes_value(std::u32string_view options, std::u32string_view word) {
    for (std::size_t k = 0; k < options.size();) {
        std::size_t space = options.find(U' ', k);
        if (space == std::u32string_view::npos) space = options.size();
        if (options.substr(k, space - k) == word) return true;
        k = space + 1;
    }
    return false;
}

// The password in the argument [start, end) as `form` writes it, quotes it carries left out.
Span logon_password(std::u32string_view in, Span arg, Logon form) {
    constexpr Span kNone{0, 0};
    const auto [start, end] = unquoted(in, arg);
    // "*" asks for the password ("net use \\server\share *").
    if (form == Logon::Whole) return end - start == 1 && in[start] == U'*' ? kNone : Span{start, end};
    // "user/password@connect": no "/" ("user@db", prompted), or one that opens the word
    // ("/ as sysdba", "/@db": the operating system's logon), or after an "@" ("user@//host/svc")
    // gives none.
    const std::u32string_view word = in.substr(start, end - start);
    const std::size_t slash = word.find(U'/');
    const std::size_t first_at = word.find(U'@');
    if (slash == std::u32string_view::npos || slash == 0 || first_at < slash) return kNone;
    const std::size_t last_at = word.rfind(U'@');
    const std::size_t password_end = last_at == std::u32string_view::npos ? word.size() : last_at;
    return {start + slash + 1, start + password_end};
}

// Passwords given by their place (kSecretArguments): the n-th argument that is no option after the
// program, or after its subcommand. A program is looked for once per rule in its command.
void positional_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                          std::vector<Span>& spans) {
    // Where each rule's program first stands, found in one pass over the command's words.
    std::array<std::size_t, kSecretArguments.size()> program_end;
    program_end.fill(std::u32string_view::npos);
    for (Span word = next_word(in, begin, end); word.start < end; word = next_word(in, word.end, end)) {
        const std::u32string_view name = program_name(in.substr(word.start, word.end - word.start));
        if (!names_listed_program(name)) continue;
        for (std::size_t r = 0; r < kSecretArguments.size(); ++r) {
            if (program_end[r] == std::u32string_view::npos && name == kSecretArguments[r].program) program_end[r] = word.end;
        }
    }
    for (std::size_t r = 0; r < kSecretArguments.size(); ++r) {
        if (program_end[r] == std::u32string_view::npos) continue;
        const SecretArgument& rule = kSecretArguments[r];
        bool in_subcommand = rule.subcommand.empty();
        bool counting = rule.counted_after.empty();
        bool value_next = false;
        std::size_t positional = 0;
        for (Span arg = next_argument(in, program_end[r], end, line_end); arg.start < end;
             arg = next_argument(in, arg.end, end, line_end)) {
            const std::u32string_view word = in.substr(arg.start, arg.end - arg.start);
            if (!in_subcommand) {
                in_subcommand = word == rule.subcommand;
                continue;
            }
            if (value_next) {
                value_next = false;
                continue;
            }
            if (word.size() > 1 && rule.option_signs.find(word.front()) != std::u32string_view::npos) {
                value_next = takes_value(rule.options_with_value, word);
                continue;
            }
            if (!counting) {
                counting = unquoted(in, arg).start < arg.end &&
                           in.substr(unquoted(in, arg).start).starts_with(rule.counted_after);
                continue;
            }
            if (++positional == rule.position) {
                const Span password = logon_password(in, arg, rule.form);
                if (password.end > password.start) spans.push_back(password);
                break;
            }
        }
    }
}

// A .netrc entry: "machine <host>" followed by pairs of a keyword ("login", "password",
// "account") and its value; the value after "password" is the secret. The chain ends at the first
// word that is no keyword, so that prose with "machine" in it ("the machine … password reset")
// keeps its words. An entry that an echo writes in quotes ("<(echo \"machine h login u password
// X\")", a .netrc made on the fly) is read inside its quotes, once.
void netrc_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                     std::vector<Span>& spans, bool quoted = false) {
    bool in_entry = false;
    for (Span word = next_argument(in, begin, end, line_end); word.start < end;
         word = next_argument(in, word.end, end, line_end)) {
        if (!quoted && !in_entry && is_quote(in[word.start])) {
            const std::size_t close = in.substr(word.start + 1, word.end - word.start - 1).find(in[word.start]);
            const std::size_t content_end = close == std::u32string_view::npos ? word.end : word.start + 1 + close;
            netrc_passwords(in, word.start + 1, content_end, content_end, spans, true);
            continue;
        }
        if (word_is(in, word, U"machine")) {
            const Span host = next_argument(in, word.end, end, line_end);
            in_entry = host.start < end;
            word = host;
            continue;
        }
        if (!in_entry) continue;
        const bool keyword = word_is(in, word, U"login") || word_is(in, word, U"password") ||
                             word_is(in, word, U"account");
        const Span value = keyword ? next_argument(in, word.end, end, line_end) : Span{end, end};
        if (value.start >= end) {
            in_entry = false;
            continue;
        }
        if (word_is(in, word, U"password")) spans.push_back(value);
        word = value;
    }
}

// Words that tell prose after a credential's key from a value in lower-case letters ("password
// reset", "passphrase is too short"): words of grammar, and words for what befalls a credential or
// what it is part of. A word ending in "ed" ("changed", "expired") is one too.
constexpr auto kProseWords = std::to_array<std::u32string_view>({
    U"a",        U"an",      U"and",    U"are",      U"as",      U"at",       U"be",      U"been",
    U"by",       U"can",     U"cannot", U"change",   U"did",     U"do",       U"does",    U"empty",
    U"expires",  U"field",   U"file",   U"for",      U"from",    U"has",      U"have",    U"hint",
    U"if",       U"in",      U"incorrect", U"invalid", U"is",    U"length",   U"login",   U"manager",
    U"may",      U"mismatch", U"missing", U"must",   U"no",      U"none",     U"not",     U"of",
    U"ok",       U"okay",    U"on",     U"or",       U"please",  U"policy",   U"prompt",  U"reset",
    U"set",      U"should",  U"strength", U"that",   U"the",     U"this",     U"to",      U"too",
    U"unset",    U"was",     U"were",   U"will",     U"with",    U"wrong",
});

bool is_prose_word(std::u32string_view word) {
    return word.ends_with(U"ed") || std::ranges::find(kProseWords, word) != kProseWords.end();
}

bool is_lower_word(std::u32string_view word) {
    return !word.empty() && std::ranges::all_of(word, [](char32_t c) { return c >= U'a' && c <= U'z'; });
}

// A line of its own that is a credential's key and its value in lower-case letters, as a
// configuration file's directive writes it ("password hunter", "passphrase correct horse battery
// staple"): one word after any such key, words to the line's end after a pass phrase's. Values
// with capitals, digits or signs, and quoted ones, are judged with the other settings; prose
// ("password reset", "passphrase is too short") and a program named like a key ("passwd bob")
// keep their words.
void directive_words(std::u32string_view in, std::size_t begin, std::size_t end, std::vector<Span>& spans) {
    const auto blank = [](char32_t c) { return c == U' ' || c == U'\t'; };
    std::size_t key = begin;
    while (key < end && blank(in[key])) ++key;
    std::size_t key_end = key;
    while (key_end < end && (is_ascii_alnum(in[key_end]) || in[key_end] == U'-' || in[key_end] == U'_')) ++key_end;
    if (key_end == key || key_end == end || !blank(in[key_end])) return;
    std::string name;
    for (std::size_t k = key; k < key_end; ++k) name.push_back(static_cast<char>(in[k]));
    if (!is_sensitive_key(name) || std::ranges::find(kProgramsNamedLikeKeys, name) != kProgramsNamedLikeKeys.end()) return;
    std::size_t value_end = end;
    while (value_end > key_end && (blank(in[value_end - 1]) || in[value_end - 1] == U'\r')) --value_end;
    const std::size_t value = skip_spaces(in, key_end, value_end);
    if (value >= value_end) return;
    std::size_t words = 0;
    for (std::size_t k = value; k < value_end;) {
        std::size_t word_end = k;
        while (word_end < value_end && !blank(in[word_end])) ++word_end;
        const std::u32string_view word = in.substr(k, word_end - k);
        if (!is_lower_word(word) || is_prose_word(word)) return;
        ++words;
        k = skip_spaces(in, word_end, value_end);
    }
    if (words > 1 && normalize_key(name).find("passphrase") == std::string::npos) return;
    spans.push_back({value, value_end});
}

// A line of a PostgreSQL password file, "host:port:database:user:password" with "\:" for a colon
// inside a field, as a word of the line [begin, end): the fifth field is the password. The port
// (digits or "*") and exactly five fields tell it from other words joined by colons: times,
// MAC and IPv6 addresses. A password that opens the line runs to its end, spaces and all.
void pgpass_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::vector<Span>& spans) {
    const std::size_t first = skip_spaces(in, begin, end);
    for (std::size_t word = first; word < end;) {
        std::array<std::size_t, 5> field{word};
        std::size_t fields = 1;
        std::size_t k = word;
        for (; k < end && !is_space(in[k]); ++k) {
            if (in[k] == U'\\' && k + 1 < end && !is_space(in[k + 1])) {
                ++k;
            } else if (in[k] == U':') {
                if (fields < field.size()) field[fields] = k + 1;
                ++fields;
            }
        }
        const auto size = [&](std::size_t f) {
            return (f + 1 < field.size() ? field[f + 1] - 1 : k) - field[f];
        };
        const std::u32string_view port = in.substr(field[1], fields == 5 ? size(1) : 0);
        const bool entry = fields == 5 && size(0) > 0 && size(2) > 0 && size(3) > 0 && size(4) > 0 &&
                           (port == U"*" || (!port.empty() && std::ranges::all_of(port, [](char32_t c) {
                                                return c >= U'0' && c <= U'9';
                                            })));
        if (entry) {
            std::size_t password_end = k;
            if (word == first) {
                password_end = end;
                while (password_end > k && is_space(in[password_end - 1])) --password_end;
            }
            spans.push_back({field[4], password_end});
            if (word == first) return;
        }
        word = skip_spaces(in, k, end);
    }
}

}  // namespace

namespace {

// The quoted strings of the line [begin, end) at its own depth of escaping: each opens at a quote
// and closes where the same quote is written alike ("…" in a JSON line, \"…\" in a JSON string,
// 'bash -c' '…'); a quote that never closes opens none. Their contents are lines of their own.
std::vector<Span> quoted_strings(std::u32string_view in, std::size_t begin, std::size_t end) {
    std::vector<Span> strings;
    // A quote that found no close once finds none later either: each kind is searched for once.
    std::vector<std::pair<char32_t, std::size_t>> unclosed;
    std::size_t run = 0;
    for (std::size_t k = begin; k < end; ++k) {
        const QuoteMark open = quote_mark(in, k, end, run);
        run = in[k] == U'\\' ? run + 1 : 0;
        if (open.end == open.start) continue;
        const std::pair kind{open.quote, open.depth};
        if (std::ranges::find(unclosed, kind) != unclosed.end()) continue;
        const QuoteMark close = closing_quote(in, open, open.end, end);
        if (close.end == close.start) {
            unclosed.push_back(kind);
            continue;
        }
        strings.push_back({open.end, close.start});
        k = close.end - 1;
        run = 0;
    }
    return strings;
}

// How many quoted lines deep a line is read: a command in "sh -c '…'" in a JSON string in the
// string of another. Each depth reads the text once more, so the bound keeps the pass linear.
constexpr std::size_t kMaxQuotedDepth = 3;

// The quoted strings of a line, by how deep in quotes they stand: each depth's in order, each
// inside one of the depth above.
using QuotedLevels = std::array<std::vector<Span>, kMaxQuotedDepth>;

// What is piped or given to a program that reads a password on its standard input, in the line
// [begin, end) and in each command line that its quoted strings hold ("sh -c \"(echo 'pw'; echo
// 'pw') | smbpasswd -s\"", {"cmd": "echo \"pw\" | sudo -S …"}, ["bash", "-c", "… | chpasswd"]):
// a program in quotes is read with the line those quotes hold. The strings are gathered in
// `levels` on the way.
void stdin_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t depth,
                     QuotedLevels& levels, std::vector<Span>& spans) {
    const std::vector<Span> strings = quoted_strings(in, begin, end);
    const std::vector<std::size_t> starts = command_starts(in, begin, end);
    for (std::size_t c = 0; c + 1 < starts.size(); ++c) piped_passwords(in, starts, c, end, strings, spans);
    levels[depth].insert(levels[depth].end(), strings.begin(), strings.end());
    if (depth + 1 >= kMaxQuotedDepth) return;
    for (const Span& line : strings) {
        if (line.end > line.start) stdin_passwords(in, line.start, line.end, depth + 1, levels, spans);
    }
}

// A value that starts inside a quoted string ends with it: a JSON string's closing quote ends the
// command line it holds ({"cmd":"mysql -p\"pw\""}). One that would start at that closing quote
// is none ({"cmd":"mongosh -p"}).
Span within_its_strings(const QuotedLevels& levels, Span span) {
    for (const std::vector<Span>& strings : levels) {
        const auto after = std::ranges::upper_bound(strings, span.start, {}, &Span::start);
        if (after == strings.begin()) continue;
        const Span& string = *std::prev(after);
        if (span.start == string.end) span.end = span.start;
        if (span.start < string.end && span.end > string.end) span.end = string.end;
    }
    return span;
}

// A mask that starts or ends inside an escape would break the line's escaping: a backslash left
// before it escapes the mark, one taken from before a quote frees the quote (\"pw\" in a JSON
// string). Such a span gives way to the whole escape at its start and leaves it whole at its end,
// and one that ends inside a \uXXXX takes it whole.
Span escape_aligned(std::u32string_view in, std::size_t begin, Span span) {
    // A run of backslashes longer than any escaping writes is counted no further: a line of them
    // is then read a bounded number of times.
    constexpr std::size_t kLongestRun = 64;
    const auto run_before = [&](std::size_t at) {
        std::size_t run = 0;
        while (run < kLongestRun && at - run > begin && in[at - run - 1] == U'\\') ++run;
        return run;
    };
    if (span.start < span.end && run_before(span.start) % 2 == 1) {
        span.start += in[span.start] == U'u' ? std::min<std::size_t>(5, span.end - span.start) : 1;
    }
    if (span.end > span.start && run_before(span.end) % 2 == 1) --span.end;
    for (std::size_t back = 1; back <= 5 && back <= span.end - span.start; ++back) {
        const std::size_t u = span.end - back;
        if (in[u] == U'u' && u > span.start && in[u - 1] == U'\\' && run_before(u) % 2 == 1) {
            span.end = std::min(u + 5, static_cast<std::size_t>(in.size()));
            break;
        }
    }
    return span;
}

}  // namespace

void redact_password_flags(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::vector<Span> spans;
    std::size_t begin = 0;
    while (begin < in.size()) {
        std::size_t end = begin;
        while (end < in.size() && in[end] != U'\n') ++end;
        spans.clear();
        pgpass_passwords(in, begin, end, spans);
        directive_words(in, begin, end, spans);
        const std::vector<std::size_t> starts = command_starts(in, begin, end);
        for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
            flag_values(in, starts[c], starts[c + 1], end, spans);
            htpasswd_password(in, starts[c], starts[c + 1], end, spans);
            positional_passwords(in, starts[c], starts[c + 1], end, spans);
            netrc_passwords(in, starts[c], starts[c + 1], end, spans);
            credential_files(in, starts[c], starts[c + 1], end, spans);
            printf_passwords(in, starts[c], starts[c + 1], spans);
        }
        QuotedLevels levels;
        stdin_passwords(in, begin, end, 0, levels, spans);
        for (Span& span : spans) span = escape_aligned(in, begin, within_its_strings(levels, span));
        std::ranges::sort(spans, {}, &Span::start);
        std::size_t k = begin;
        for (const Span& span : spans) {
            if (span.end <= span.start || span.end <= k) continue;  // inside one already replaced
            if (span.start < k) {
                k = span.end;  // one that reaches past the last replaced: its rest goes with it
                continue;
            }
            out.append(in.substr(k, span.start - k));  // the flag and what parts it from its value stay
            append(out, kRedacted);
            k = span.end;
        }
        out.append(in.substr(k, end - k));
        if (end < in.size()) out.push_back(in[end]);
        begin = end + 1;
    }
}

}  // namespace tembrix::reports::detail
