// Passwords given on a command line: after a flag of a program that takes one there, as the last
// argument of `htpasswd -b`, and after "password" in a .netrc entry.
#include <algorithm>
#include <array>
#include <vector>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

// A flag whose value is a password on the line of a program that takes it so. Elsewhere the same
// flag is a port, a path flag or a patch ("mkdir -p", "docker run -p 8080:80", "mosquitto_pub
// -p 1883"), so a rule holds only from its program's word on (from its subcommand's, when it names
// one) to the end of that program's command.
struct SecretFlag {
    std::u32string_view program;     // the program's name, without its folder
    std::u32string_view subcommand;  // a word that must follow the program first, or empty
    std::u32string_view flag;        // a short or a long option
    bool spaced;                     // the value may follow after white space ("-p X"), not only glued
};

constexpr auto kSecretFlags = std::to_array<SecretFlag>({
    // MySQL and MariaDB clients take it glued only: a bare -p asks for it.
    {U"mysql", {}, U"-p", false},          {U"mysqldump", {}, U"-p", false},
    {U"mysqladmin", {}, U"-p", false},     {U"mysqlimport", {}, U"-p", false},
    {U"mysqlcheck", {}, U"-p", false},     {U"mysqlshow", {}, U"-p", false},
    {U"mysqlpump", {}, U"-p", false},      {U"mysqlbinlog", {}, U"-p", false},
    {U"mariadb", {}, U"-p", false},        {U"mariadb-dump", {}, U"-p", false},
    {U"mariadb-admin", {}, U"-p", false},  {U"mariadb-import", {}, U"-p", false},
    {U"mariadb-check", {}, U"-p", false},  {U"mariadb-show", {}, U"-p", false},
    {U"sshpass", {}, U"-p", true},         {U"docker", U"login", U"-p", true},
    {U"mosquitto_pub", {}, U"-P", true},   {U"mosquitto_sub", {}, U"-P", true},
    {U"mosquitto_rr", {}, U"-P", true},
    // DigitalOcean's access token; curl's "user:password".
    {U"doctl", {}, U"-t", true},           {U"curl", {}, U"-u", true},
    {U"curl", {}, U"--user", true},        {U"curl", {}, U"--proxy-user", true},
    {U"curl", {}, U"-U", true},
});

// A part of the text to replace: [start, end).
struct Span {
    std::size_t start;
    std::size_t end;
};

// Where a program's name may stand: quotes and brackets part it from a shell's words around it
// ("bash -c 'mysql …'", "$(curl …)").
bool is_word_break(char32_t c) { return is_space(c) || c == U'\'' || c == U'"' || c == U'(' || c == U';'; }

bool is_operator_char(char32_t c) { return c == U'|' || c == U'&'; }

// The end of a password, or of any argument, that starts at `k`: a quoted one runs to its closing
// quote, spaces and all, then on to the next white space.
std::size_t argument_end(std::u32string_view in, std::size_t k, std::size_t end) {
    if (k < end && (in[k] == U'\'' || in[k] == U'"')) {
        const std::size_t close = in.substr(k + 1, end - k - 1).find(in[k]);
        k = close == std::u32string_view::npos ? end : k + 1 + close + 1;
    }
    while (k < end && !is_space(in[k])) ++k;
    return k;
}

std::size_t skip_spaces(std::u32string_view in, std::size_t k, std::size_t end) {
    while (k < end && is_space(in[k])) ++k;
    return k;
}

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

// The next word of a command at or after `k` by is_word_break: [start, end), start == end at the
// command's end.
Span next_word(std::u32string_view in, std::size_t k, std::size_t end) {
    while (k < end && is_word_break(in[k])) ++k;
    std::size_t word_end = k;
    while (word_end < end && !is_word_break(in[word_end])) ++word_end;
    return {k, word_end};
}

// A word's program name: without its folder.
std::u32string_view program_name(std::u32string_view word) {
    if (const std::size_t slash = word.rfind(U'/'); slash != std::u32string_view::npos) word.remove_prefix(slash + 1);
    return word;
}

// Where in the command [begin, end) each rule of kSecretFlags holds from (npos: nowhere).
std::array<std::size_t, kSecretFlags.size()> flags_from(std::u32string_view in, std::size_t begin, std::size_t end) {
    std::array<std::size_t, kSecretFlags.size()> from;
    std::array<bool, kSecretFlags.size()> program_seen{};
    from.fill(std::u32string_view::npos);
    for (Span word = next_word(in, begin, end); word.start < end; word = next_word(in, word.end, end)) {
        const std::u32string_view whole = in.substr(word.start, word.end - word.start);
        const std::u32string_view name = program_name(whole);
        for (std::size_t r = 0; r < kSecretFlags.size(); ++r) {
            const SecretFlag& rule = kSecretFlags[r];
            if (from[r] != std::u32string_view::npos) continue;
            if (program_seen[r] && whole == rule.subcommand) {
                from[r] = word.end;
            } else if (name == rule.program) {
                program_seen[r] = true;
                if (rule.subcommand.empty()) from[r] = word.end;
            }
        }
    }
    return from;
}

// Where the value of `rule`'s flag at `k` starts, or npos when none is given there: after white
// space ("-p X", unless X is another option), glued to a short option ("-pX") or after "=" of a
// long one ("--user=X").
std::size_t flag_value_start(std::u32string_view in, std::size_t k, std::size_t end, const SecretFlag& rule) {
    const std::size_t after = k + rule.flag.size();
    if (after > end || in.substr(k, rule.flag.size()) != rule.flag) return std::u32string_view::npos;
    if (after == end || is_space(in[after])) {
        if (!rule.spaced) return std::u32string_view::npos;
        const std::size_t value = skip_spaces(in, after, end);
        return value < end && in[value] != U'-' ? value : std::u32string_view::npos;
    }
    const bool short_option = rule.flag.size() == 2 && rule.flag[0] == U'-';
    if (short_option) return after;
    if (rule.flag.starts_with(U"--") && in[after] == U'=' && after + 1 < end && !is_space(in[after + 1])) {
        return after + 1;
    }
    return std::u32string_view::npos;
}

// The values of kSecretFlags' flags in the command [begin, end) of a line that ends at `line_end`.
// A value runs on to its own end even past the command's: a ";" or "|" inside an unquoted
// password is the password's.
void flag_values(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                 std::vector<Span>& spans) {
    const auto from = flags_from(in, begin, end);
    if (std::ranges::all_of(from, [](std::size_t f) { return f == std::u32string_view::npos; })) return;
    for (std::size_t k = begin; k < end; ++k) {
        if (k != begin && !is_space(in[k - 1])) continue;
        for (std::size_t r = 0; r < kSecretFlags.size(); ++r) {
            if (from[r] == std::u32string_view::npos || k < from[r]) continue;
            const std::size_t value = flag_value_start(in, k, end, kSecretFlags[r]);
            if (value == std::u32string_view::npos) continue;
            spans.push_back({value, argument_end(in, value, line_end)});
            break;
        }
    }
}

// Whether the command-line word [start, end) equals `text`.
bool word_is(std::u32string_view in, Span word, std::u32string_view text) {
    return in.substr(word.start, word.end - word.start) == text;
}

// The next argument at or after `k`, quotes and all.
Span next_argument(std::u32string_view in, std::size_t k, std::size_t end, std::size_t line_end) {
    const std::size_t start = skip_spaces(in, k, end);
    return {start, start < end ? argument_end(in, start, line_end) : start};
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

// A .netrc entry: "machine <host>" followed by pairs of a keyword ("login", "password",
// "account") and its value; the value after "password" is the secret. The chain ends at the first
// word that is no keyword, so that prose with "machine" in it ("the machine … password reset")
// keeps its words.
void netrc_passwords(std::u32string_view in, std::size_t begin, std::size_t end, std::size_t line_end,
                     std::vector<Span>& spans) {
    bool in_entry = false;
    for (Span word = next_argument(in, begin, end, line_end); word.start < end;
         word = next_argument(in, word.end, end, line_end)) {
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
        const std::vector<std::size_t> starts = command_starts(in, begin, end);
        for (std::size_t c = 0; c + 1 < starts.size(); ++c) {
            flag_values(in, starts[c], starts[c + 1], end, spans);
            htpasswd_password(in, starts[c], starts[c + 1], end, spans);
            netrc_passwords(in, starts[c], starts[c + 1], end, spans);
        }
        std::ranges::sort(spans, {}, &Span::start);
        std::size_t k = begin;
        for (const Span& span : spans) {
            if (span.start < k || span.end <= span.start) continue;  // inside one already replaced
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
