// The free-text pass over settings whose key names a credential: `key=value`, `key: value`,
// quoted keys of map dumps, `--key value` on command lines, and a key and its value as
// neighbours in a quoted list.
#include <algorithm>
#include <array>

#include "common/text.hpp"
#include "reports/redaction_passes.hpp"
#include "reports/redaction_tools.hpp"

namespace tembrix::reports::detail {

namespace {

bool is_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }

std::size_t run_of_key_chars(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && is_key_char(chars[pos])) ++pos;
    return pos;
}

// Key characters are ASCII, so a run of them converts one to one.
std::string key_text(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (const char32_t c : chars) out.push_back(static_cast<char>(c));
    return out;
}

std::size_t skip_whitespace(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && is_space(chars[pos])) ++pos;
    return pos;
}

bool is_horizontal_space(char32_t c) { return c == U' ' || c == U'\t'; }

// How far a setting's value reaches.
enum class ValueReach {
    SchemeWord,  // one word, or an authorization scheme word ("Bearer", "Basic", "Token" …) and
                 // the credential after it: a value given after a space, as command lines do
    Spaced,      // words parted by spaces, up to the end of the line, a terminator other than
                 // white space, or the next setting on the line ("passwd=correct horse battery
                 // staple user=bob"): a value after "=" or ":" is what the writer meant it to be
    Line,        // to the end of the line: a header whose whole value is the secret, whatever
                 // its scheme ("Digest a=…, b=…") or its pieces ("a=1; b=2")
    Parameter,   // a URL's query parameter: up to the next terminator, "&" or "#"
};

// Authorization schemes that are followed by their credential.
constexpr std::array<std::u32string_view, 6> kAuthSchemes{U"bearer", U"basic", U"digest", U"token", U"negotiate",
                                                          U"ntlm"};

// The end of the authorization scheme word at `pos` when a credential follows it on the line.
std::size_t scheme_end(std::u32string_view in, std::size_t pos) {
    std::size_t end = pos;
    while (end < in.size() && is_ascii_alnum(in[end])) ++end;
    std::u32string word;
    for (std::size_t k = pos; k < end; ++k) word.push_back(ascii_lower(in[k]));
    if (std::ranges::find(kAuthSchemes, std::u32string_view(word)) == kAuthSchemes.end()) return pos;
    std::size_t credential = end;
    while (credential < in.size() && is_horizontal_space(in[credential])) ++credential;
    if (credential == end || credential >= in.size() || is_terminator(in[credential])) return pos;
    return credential;
}

// Where an unquoted value that may hold spaces, starting at `pos`, ends: before the white space
// that leads to the next "name=" or "name:" on its line, at a line break or another terminator,
// white space at its end left out. Each character is read at most twice.
std::size_t spaced_value_end(std::u32string_view in, std::size_t pos) {
    std::size_t end = pos;
    for (std::size_t k = pos; k < in.size();) {
        if (is_horizontal_space(in[k])) {
            std::size_t next = k;
            while (next < in.size() && is_horizontal_space(in[next])) ++next;
            const std::size_t run = run_of_key_chars(in, next);
            if (run > next && run < in.size() && (in[run] == U'=' || in[run] == U':')) break;
            k = next;
            continue;
        }
        if (is_terminator(in[k])) break;
        end = ++k;
    }
    return end;
}

// Where the value that starts at `pos` ends (exclusive).
std::size_t value_end(std::u32string_view in, std::size_t pos, ValueReach reach) {
    const char32_t first = in[pos];
    // A TOML multi-line string ("""…""" or '''…''') closed on its line runs to its closing
    // delimiter. One that runs on over lines, or whose content is already replaced, the pass over
    // lines below keys has judged: nothing is left here.
    if (const std::u32string_view rest = in.substr(pos); rest.starts_with(U"\"\"\"") || rest.starts_with(U"'''")) {
        const std::size_t close = in.substr(0, line_end(in, pos)).find(rest.substr(0, 3), pos + 3);
        if (close == std::u32string_view::npos || rest.substr(3).starts_with(U"[REDACTED")) return pos;
        return close + 3;
    }
    // A value in escaped quotes (\"…\", a document written inside a string) runs through the
    // escaped quote that closes it, which one escaped once more inside it (\\\") does not: a
    // mask of less would part a backslash from the quote it escapes.
    if (in.substr(pos).starts_with(U"\\\"")) {
        for (std::size_t k = pos + 2; k + 1 < in.size();) {
            if (in.substr(k).starts_with(U"\\\\\\\"")) {
                k += 4;
                continue;
            }
            if (in[k] == U'\\' && in[k + 1] == U'"') return k + 2;
            k += in[k] == U'\\' ? 2 : 1;
        }
        return in.size();
    }
    if (first == U'\'') {
        const std::size_t close = in.find(first, pos + 1);
        return close == std::u32string_view::npos ? in.size() : close + 1;
    }
    if (first == U'"') {
        // A backslash escapes the next character: an escaped quote does not end the value.
        std::size_t close = pos + 1;
        while (close < in.size() && in[close] != first) close += in[close] == U'\\' ? 2 : 1;
        return std::min(close + 1, in.size());
    }
    if (is_terminator(first)) return pos;
    switch (reach) {
        case ValueReach::Line: {
            std::size_t end = line_end(in, pos);
            while (end > pos && is_space(in[end - 1])) --end;
            return end;
        }
        case ValueReach::Spaced: return spaced_value_end(in, pos);
        case ValueReach::Parameter: {
            std::size_t end = pos;
            while (end < in.size() && !is_terminator(in[end]) && in[end] != U'&' && in[end] != U'#') ++end;
            return end;
        }
        case ValueReach::SchemeWord: break;
    }
    return next_terminator(in, scheme_end(in, pos));
}

// An Authorization, Cookie or Set-Cookie header ("Name: value") holds its secret to the end of
// the line. Any other credential's value after "=" or ":" runs over its words; after a space
// alone it is one word, or a scheme word and the credential after it ("--token Bearer …"):
// masking the scheme alone would leave the credential.
ValueReach reach_of(std::string_view key, char32_t separator) {
    if (separator != U'=' && separator != U':') return ValueReach::SchemeWord;
    const std::string normalized = normalize_key(key);
    const bool authorization = normalized.find("authorization") != std::string::npos;
    const bool cookie = normalized == "cookie" || normalized == "setcookie";
    if ((authorization || cookie) && separator == U':') return ValueReach::Line;
    return ValueReach::Spaced;
}

// Whether a word is a program whose name reads as a credential's key ("wpa_passphrase Home …"):
// its arguments are judged by the table of tools.
bool names_program(std::u32string_view word) {
    return std::ranges::any_of(kProgramsNamedLikeKeys, [&](std::string_view name) {
        return std::ranges::equal(word, name, [](char32_t a, char b) { return a == static_cast<unsigned char>(b); });
    });
}

// Words of a program's command named like a credential's key whose next argument is no value of
// theirs: "rabbitmqctl change_password <user> <password>" names the user first, and the password
// after it goes by the table of tools.
struct CommandWord {
    std::u32string_view program;
    std::u32string_view word;
};
constexpr std::array<CommandWord, 1> kCommandWordsNamedLikeKeys{{{U"rabbitmqctl", U"change_password"}}};

// Whether the key [key_start, run_end) is such a word after its program earlier on its line.
bool names_command_word(std::u32string_view in, std::size_t key_start, std::size_t run_end) {
    const std::u32string_view key = in.substr(key_start, run_end - key_start);
    for (const CommandWord& entry : kCommandWordsNamedLikeKeys) {
        if (key != entry.word) continue;
        std::size_t line = key_start;
        while (line > 0 && in[line - 1] != U'\n' && in[line - 1] != U'\r') --line;
        const std::u32string_view before = in.substr(line, key_start - line);
        for (std::size_t at = before.find(entry.program); at != std::u32string_view::npos;
             at = before.find(entry.program, at + 1)) {
            const std::size_t after = at + entry.program.size();
            const bool starts_word = at == 0 || is_space(before[at - 1]) || before[at - 1] == U'/';
            if (starts_word && after < before.size() && is_space(before[after])) return true;
        }
    }
    return false;
}

// Whether the text at `pos` is a count or a timing and nothing more: digits, perhaps a fraction,
// perhaps a unit glued to it ("12", "3.5s", "98%"), then a terminator or the end.
bool is_count_or_timing(std::u32string_view in, std::size_t pos) {
    const auto digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    std::size_t k = pos;
    while (k < in.size() && digit(in[k])) ++k;
    if (k == pos) return false;
    if (k + 1 < in.size() && in[k] == U'.' && digit(in[k + 1])) {
        for (++k; k < in.size() && digit(in[k]);) ++k;
    }
    if (k == in.size() || is_terminator(in[k])) return true;
    constexpr std::array<std::u32string_view, 9> kUnits{U"ms", U"us", U"ns", U"sec", U"min", U"s", U"m", U"h", U"%"};
    return std::ranges::any_of(kUnits, [&](std::u32string_view unit) {
        const std::size_t after = k + unit.size();
        return in.substr(k).starts_with(unit) && (after == in.size() || is_terminator(in[after]));
    });
}

// Whether the line at `value` after "name:" is a message that the program `name` printed
// ("passwd: all authentication tokens updated successfully"): three words or more, the first of
// letters only. A password is one word, or, as a phrase, written after "=" or in quotes.
bool is_program_message(std::u32string_view in, std::size_t value) {
    std::size_t words = 0;
    for (std::size_t k = value; k < in.size() && words < 3;) {
        const std::size_t start = k;
        while (k < in.size() && !is_space(in[k])) ++k;
        if (words == 0 && !std::all_of(in.begin() + static_cast<std::ptrdiff_t>(start),
                                       in.begin() + static_cast<std::ptrdiff_t>(k),
                                       [](char32_t c) { return (c | 0x20) >= U'a' && (c | 0x20) <= U'z'; })) {
            return false;
        }
        ++words;
        while (k < in.size() && is_horizontal_space(in[k])) ++k;
        if (k < in.size() && (in[k] == U'\n' || in[k] == U'\r')) break;
    }
    return words >= 3;
}

// Column types of SQL: after an identifier ("password_hash TEXT NOT NULL") they declare a column
// and hold nothing.
constexpr std::array<std::u32string_view, 6> kSqlTypes{U"TEXT", U"VARCHAR", U"CHAR", U"INTEGER", U"BLOB", U"BYTEA"};

// Whether the key at `key_start` and the value at `value` make a line of their own, as a
// configuration file's directive ("passphrase X", "psk X"): the key opens the line, and the value
// is one word, or one quoted text, that closes it. Prose has more words on its line, or a word of
// lower-case letters alone.
bool is_directive(std::u32string_view in, std::size_t key_start, std::size_t value) {
    std::size_t line = key_start;
    while (line > 0 && is_horizontal_space(in[line - 1])) --line;
    if (line > 0 && in[line - 1] != U'\n' && in[line - 1] != U'\r') return false;
    if (value >= in.size() || value == key_start) return false;
    std::size_t end = value;
    const bool quoted = in[value] == U'"' || in[value] == U'\'';
    if (quoted) {
        // Looked for on its line only; a quote that does not close there runs to the end of the
        // text, as a quoted value does.
        const std::size_t stop = line_end(in, value);
        end = in.substr(0, stop).find(in[value], value + 1);
        if (end == std::u32string_view::npos) return true;
        ++end;
    } else {
        while (end < in.size() && !is_space(in[end])) ++end;
        // A word of lower-case letters alone reads as prose ("password reset"), one with "="
        // or ":" in it is a setting of its own ("password x=1"), and NULL is no value (SQL's
        // "PASSWORD NULL" on a line of a statement).
        const std::u32string_view word = in.substr(value, end - value);
        const bool null = word.size() >= 4 && std::ranges::equal(word.substr(0, 4), std::u32string_view(U"NULL")) &&
                          (word.size() == 4 || word.substr(4) == U";");
        if (null || std::ranges::all_of(word, [](char32_t c) { return c >= U'a' && c <= U'z'; }) ||
            word.find_first_of(U"=:") != std::u32string_view::npos) {
            return false;
        }
    }
    while (end < in.size() && is_horizontal_space(in[end])) ++end;
    return end == in.size() || in[end] == U'\n' || in[end] == U'\r';
}

// A key whose value may follow it after a space alone, as command lines write it: a long option
// ("--password hunter2") or a name written as an identifier ("aws configure set
// aws_secret_access_key wJalr…"), never a plain word of prose ("password reset"). Where that
// value starts, or npos: horizontal white space, then a value that is no other option, nor, after
// an identifier, a column's type.
std::size_t option_value_start(std::u32string_view in, std::size_t key_start, std::size_t run_end) {
    const std::u32string_view key = in.substr(key_start, run_end - key_start);
    if (names_program(key) || names_command_word(in, key_start, run_end) || names_sql_plugin(in, key_start)) {
        return std::u32string_view::npos;
    }
    const bool option = key.size() >= 3 && key.starts_with(U"--");
    const bool identifier = key.find(U'_') != std::u32string_view::npos && key.front() != U'_' && key.back() != U'_';
    std::size_t value = run_end;
    while (value < in.size() && is_horizontal_space(in[value])) ++value;
    if (!option && !identifier && !is_directive(in, key_start, value)) return std::u32string_view::npos;
    if (value == run_end || value >= in.size() || in[value] == U'-' ||
        (is_terminator(in[value]) && in[value] != U'"' && in[value] != U'\'')) {
        return std::u32string_view::npos;
    }
    if (!option) {
        const std::u32string_view word = in.substr(value, next_terminator(in, value) - value);
        if (std::ranges::find(kSqlTypes, word) != kSqlTypes.end()) return std::u32string_view::npos;
    }
    return value;
}

// Names a URL's query parameter holds a secret under, though elsewhere they name none: an API
// key (?key=…), an Azure shared access signature (&sig=…) and the signature of an S3 presigned
// URL, which lets anyone holding it fetch the object until it expires.
constexpr std::array<std::string_view, 3> kSecretParameters{"key", "sig", "x-amz-signature"};

// Whether the value that starts `value` is a registry's "auth" as its config writes it: in double
// quotes. Only the quoted form is judged, which keeps the pass linear: a value's closing quote is
// the first quote after it, so no two values are read over the same text.
bool is_quoted_base64_credential(std::u32string_view value) {
    if (value.empty() || value.front() != U'"') return false;
    const std::size_t close = value.find(U'"', 1);
    return close != std::u32string_view::npos && is_base64_credential(value.substr(1, close - 1));
}

// Whether the value at `value` only opens a YAML block scalar ("secret: |", "key: >-"), whose
// lines the block pass judged: the indicator alone on the rest of its line.
bool is_block_scalar_header(std::u32string_view in, std::size_t value) {
    if (value >= in.size() || (in[value] != U'|' && in[value] != U'>')) return false;
    std::size_t k = value + 1;
    for (std::size_t n = 0; n < 2 && k < in.size() && (in[k] == U'-' || in[k] == U'+' || (in[k] >= U'1' && in[k] <= U'9'));
         ++n) {
        ++k;
    }
    while (k < in.size() && is_horizontal_space(in[k])) ++k;
    return k == in.size() || in[k] == U'\n' || in[k] == U'\r';
}

// Whether a key with ":" or "=" ends its line: what stands below it is a nested mapping or list
// (YAML's "secrets:" then "  - name: x"), a value the pass over lines below keys judged by its
// indentation ("password:" then "  hunter2", INI's "password =" then "    hunter2"), or the next
// line of a log ("user = bob"), never this key's.
bool opens_nested_block(std::u32string_view in, std::size_t separator, std::size_t value) {
    if (value >= in.size()) return false;
    const std::u32string_view gap = in.substr(separator + 1, value - separator - 1);
    return gap.find(U'\n') != std::u32string_view::npos || gap.find(U'\r') != std::u32string_view::npos;
}

// Whether the value that starts `value` is a secret under `key`. PWD followed by an absolute path
// is the shell's working directory, not a password: the path rules judge that path; so is a
// token's file given by its location.
bool names_secret(const std::string& key, bool parameter, std::u32string_view value) {
    if (parameter && std::ranges::find(kSecretParameters, text::to_lower_ascii(key)) != kSecretParameters.end()) {
        return true;
    }
    if (normalize_key(key) == "auth") return is_quoted_base64_credential(value);
    if (!is_sensitive_key(key) || names_location(key, value)) return false;
    return !(normalize_key(key) == "pwd" && value.starts_with(U"/"));
}

// Whether a setting whose key names a credential ("Authorization: …", "token=…") starts at `pos`.
bool starts_secret_setting(std::u32string_view in, std::size_t pos) {
    const std::size_t run_end = run_of_key_chars(in, pos);
    const std::size_t separator = skip_whitespace(in, run_end);
    return run_end > pos && separator < in.size() && (in[separator] == U':' || in[separator] == U'=') &&
           is_sensitive_key(key_text(in.substr(pos, run_end - pos)));
}

// The quoted list element after the quoted key that ends at `comma` ("'--password', 'X'",
// ["token", "X"]): the span of its content when that is a secret under `key`, else an empty span.
// Another option ("-v") or a file's location is no value of the key.
struct Listed {
    std::size_t start = 0;
    std::size_t end = 0;
};

Listed listed_value(std::u32string_view in, std::size_t comma, const std::string& key, NextOf& single_quotes,
                    NextOf& double_quotes, NextOf& line_feeds) {
    const std::size_t open = skip_whitespace(in, comma + 1);
    if (open >= in.size() || (in[open] != U'\'' && in[open] != U'"') || !is_sensitive_key(key)) return {};
    const std::size_t start = open + 1;
    const std::size_t close = (in[open] == U'\'' ? single_quotes : double_quotes).at_or_after(start);
    if (close >= in.size() || close > line_feeds.at_or_after(start) || close == start) return {};
    const std::u32string_view content = in.substr(start, close - start);
    if (content.front() == U'-' || content.starts_with(U"[REDACTED") || names_location(key, content)) return {};
    // A word followed by ":" is the next member's name ({"name": "API_TOKEN", "value": …}), not
    // this one's value.
    const std::size_t after = skip_whitespace(in, close + 1);
    if (after < in.size() && in[after] == U':') return {};
    return {start, close};
}

std::size_t skip_blanks(std::u32string_view in, std::size_t pos) {
    while (pos < in.size() && is_horizontal_space(in[pos])) ++pos;
    return pos;
}

// A flow list under a credential's key ("passwords: [a, 'b c']", "\"pins\": [\"1\", \"2\"]"): each
// element goes, quoted ones with their quotes, and the list's brackets and commas stay. Appends
// the list from its "[" and returns where reading stopped: past its "]"; at a nested list or
// mapping, whose own keys are judged on their own; at anything that is no comma after an element;
// at the end of its line, where the pass over lines below keys judged the rest of a list that runs
// on (pretty-printed JSON), log prefixes and all. Each character is read once.
std::size_t redact_flow_list(std::u32string_view in, std::size_t open, std::u32string& out) {
    out.push_back(U'[');
    std::size_t k = open + 1;
    for (;;) {
        const std::size_t start = skip_blanks(in, k);
        out.append(in.substr(k, start - k));
        k = start;
        if (k < in.size() && in[k] == U']') {
            out.push_back(U']');
            return k + 1;
        }
        const bool masked = in.substr(k).starts_with(U"[REDACTED");
        if (k >= in.size() || ((in[k] == U'[' || in[k] == U'{') && !masked)) return k;
        std::size_t end = k;
        if (in.substr(k).starts_with(U"[REDACTED_LOCAL_PATH]")) {
            end = k + kRedactedLocalPath.size();
        } else if (in.substr(k).starts_with(U"[REDACTED]")) {
            end = k + kRedacted.size();
        } else if (in[k] == U'"' || in[k] == U'\'') {
            end = value_end(in, k, ValueReach::Parameter);
        } else {
            // An unquoted element ends at a comma, the bracket or its line's end; white space
            // inside it is its own.
            while (end < in.size() && in[end] != U',' && in[end] != U']' && in[end] != U'\n' && in[end] != U'\r') ++end;
            while (end > k && is_space(in[end - 1])) --end;
        }
        if (end == k) return k;
        if (masked) {
            out.append(in.substr(k, end - k));
        } else {
            append(out, kRedacted);
        }
        k = skip_blanks(in, end);
        out.append(in.substr(end, k - end));
        if (k < in.size() && in[k] == U']') {
            out.push_back(U']');
            return k + 1;
        }
        if (k >= in.size() || in[k] != U',') return k;
        out.push_back(U',');
        ++k;
    }
}

// keytool's "-storepass:env VAR" and "-keypass:file PATH" name where the password is kept, not the
// password: after ":" with no space, "env" or "file" and then white space.
bool names_password_source(const std::string& key, std::u32string_view in, std::size_t separator) {
    const std::string normalized = normalize_key(key);
    if (!normalized.ends_with("storepass") && !normalized.ends_with("keypass")) return false;
    if (in[separator] != U':') return false;
    const std::u32string_view rest = in.substr(separator + 1);
    for (const std::u32string_view source : {std::u32string_view(U"env"), std::u32string_view(U"file")}) {
        if (rest.starts_with(source) && rest.size() > source.size() && is_horizontal_space(rest[source.size()])) {
            return true;
        }
    }
    return false;
}

// Whether a key names credentials given as "user:password" (credentials=bob:hunter2): its last
// word is "credentials" or "credential". The user stays; only what follows the colon is secret.
bool names_user_credentials(const std::string& key) {
    for (const std::string_view word : {std::string_view("credentials"), std::string_view("credential")}) {
        if (key.size() < word.size()) continue;
        const std::size_t at = key.size() - word.size();
        if (text::to_lower_ascii(key.substr(at)) != word) continue;
        const bool hump = key[at] == 'C' && at > 0 && key[at - 1] >= 'a' && key[at - 1] <= 'z';
        if (at == 0 || !is_ascii_alnum(static_cast<unsigned char>(key[at - 1])) || hump) return true;
    }
    return false;
}

// The password of a "user:password" value [value, end): after the first ":" of its content (its
// quotes left out), or an empty span when there is none.
Listed user_password(std::u32string_view in, std::size_t value, std::size_t end) {
    std::size_t start = value;
    std::size_t stop = end;
    if (stop > start && (in[start] == U'"' || in[start] == U'\'')) {
        ++start;
        if (stop > start && in[stop - 1] == in[value]) --stop;
    }
    const std::size_t colon = in.substr(start, stop - start).find(U':');
    if (colon == std::u32string_view::npos || start + colon + 1 >= stop) return {};
    if (in.substr(start + colon + 1).starts_with(U"//")) return {};  // a URL, judged by its own rule
    return {start + colon + 1, stop};
}

// A flow mapping under a credential's key ("tokens: {prod: a, dev: 'b c'}"): each entry's value
// goes, quoted ones with their quotes; the braces, keys and commas stay. Appends the mapping from
// its "{" and returns where reading stopped: past its "}"; at a nested list or mapping, whose keys
// are judged on their own; at anything that is no entry; at the end of its line. Each character is
// read once.
std::size_t redact_flow_mapping(std::u32string_view in, std::size_t open, std::u32string& out) {
    out.push_back(U'{');
    std::size_t k = open + 1;
    for (;;) {
        std::size_t start = skip_blanks(in, k);
        if (start < in.size() && in[start] == U'}') {
            out.append(in.substr(k, start + 1 - k));
            return start + 1;
        }
        // The entry's key, quoted or plain, and its ":".
        std::size_t key_end = start;
        if (start < in.size() && (in[start] == U'"' || in[start] == U'\'')) {
            key_end = value_end(in, start, ValueReach::Parameter);
        } else {
            key_end = run_of_key_chars(in, start);
        }
        if (key_end == start || key_end >= in.size() || in[key_end] != U':') return k;
        const std::size_t value = skip_blanks(in, key_end + 1);
        out.append(in.substr(k, value - k));
        k = value;
        if (value >= in.size() || in[value] == U'{' || in[value] == U'[' || in[value] == U'\n' || in[value] == U'\r') {
            return k;
        }
        std::size_t end = value;
        if (in[value] == U'"' || in[value] == U'\'') {
            end = value_end(in, value, ValueReach::Parameter);
        } else {
            while (end < in.size() && in[end] != U',' && in[end] != U'}' && in[end] != U'\n' && in[end] != U'\r') ++end;
            while (end > value && is_space(in[end - 1])) --end;
        }
        if (end == value) return k;
        if (in.substr(value).starts_with(U"[REDACTED")) {
            out.append(in.substr(value, end - value));
        } else {
            append(out, kRedacted);
        }
        k = skip_blanks(in, end);
        out.append(in.substr(end, k - end));
        if (k < in.size() && in[k] == U'}') {
            out.push_back(U'}');
            return k + 1;
        }
        if (k >= in.size() || in[k] != U',') return k;
        out.push_back(U',');
        ++k;
    }
}

}  // namespace

// Judges each whole run of key characters once, which keeps the pass linear: the key is the whole
// run, never a tail of it (OLDPWD names no password, --pass does).
void redact_settings(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    NextOf single_quotes(in, U'\'');
    NextOf double_quotes(in, U'"');
    NextOf line_feeds(in, U'\n');
    std::size_t i = 0;
    while (i < in.size()) {
        // A key in quotes, as dumps of maps write it ('KEY': 'value', "key": "value").
        const bool quoted = (in[i] == U'"' || in[i] == U'\'') && i + 1 < in.size() && is_key_char(in[i + 1]);
        if (!quoted && !is_key_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        const std::size_t key_start = quoted ? i + 1 : i;
        const std::size_t run_end = run_of_key_chars(in, key_start);
        std::size_t key_end = run_end;
        if (quoted) {
            if (run_end >= in.size() || in[run_end] != in[i]) {
                out.push_back(in[i++]);
                continue;
            }
            key_end = run_end + 1;  // the closing quote
        }
        const std::size_t separator = skip_whitespace(in, key_end);
        const std::string key = key_text(in.substr(key_start, run_end - key_start));
        // A list of arguments as logs print it ("args ['--password', 'X']"): the element after a
        // quoted key is its value.
        if (quoted && separator < in.size() && in[separator] == U',') {
            const Listed listed = listed_value(in, separator, key, single_quotes, double_quotes, line_feeds);
            if (listed.end > listed.start) {
                out.append(in.substr(i, listed.start - i));
                append(out, kRedacted);
                i = listed.end;
                continue;
            }
        }
        const bool setting = separator < in.size() && (in[separator] == U'=' || in[separator] == U':');
        // A URL's query parameter ("?key=…", "&access_token=…", "&sig=…"): its value ends where
        // the next parameter starts.
        const bool parameter = !quoted && key_start > 0 && (in[key_start - 1] == U'?' || in[key_start - 1] == U'&') &&
                               separator == run_end && separator < in.size() && in[separator] == U'=';
        std::size_t option_value =
            quoted || setting ? std::u32string_view::npos : option_value_start(in, key_start, run_end);
        // A word after the key that is itself a credential's key ("password_reset Authorization:
        // Basic …") is no value of the first: it is judged on its own, with what follows it.
        if (option_value != std::u32string_view::npos && starts_secret_setting(in, option_value)) {
            option_value = std::u32string_view::npos;
        }
        const bool has_value = setting || option_value != std::u32string_view::npos;
        const std::size_t value = setting ? skip_whitespace(in, separator + 1) : option_value;
        const bool no_own_value =
            setting && ((in[separator] == U':' && is_block_scalar_header(in, value)) || opens_nested_block(in, separator, value));
        // A count after the word "pass" is a tally ("pass: 12 fail: 0"); a program named like a key
        // prints its messages after its name ("passwd: all authentication tokens updated
        // successfully"). Neither is a setting.
        const bool log_line =
            setting && ((normalize_key(key) == "pass" && key.front() != '-' && is_count_or_timing(in, value)) ||
                        (!quoted && separator == run_end && in[separator] == U':' &&
                         names_program(in.substr(key_start, run_end - key_start)) && is_program_message(in, value)));
        const bool source = setting && names_password_source(key, in, separator);
        if (has_value && !no_own_value && !parameter && names_user_credentials(key)) {
            const std::size_t end = value_end(in, value, reach_of(key, setting ? in[separator] : U' '));
            const Listed password = user_password(in, value, end);
            if (password.end > password.start) {
                out.append(in.substr(i, password.start - i));  // key, separator and user
                append(out, kRedacted);
                i = password.end;
                continue;
            }
        }
        if (!has_value || no_own_value || log_line || source || !names_secret(key, parameter, in.substr(value))) {
            if (quoted) {
                out.push_back(in[i++]);  // the key itself is looked at again, unquoted
            } else {
                out.append(in.substr(i, run_end - i));
                i = run_end;
            }
            continue;
        }
        out.append(in.substr(i, value - i));  // key, white space, separator, white space
        if (value == in.size()) break;
        if (setting && in[value] == U'[' && !in.substr(value).starts_with(U"[REDACTED")) {
            i = redact_flow_list(in, value, out);
            continue;
        }
        if (setting && in[value] == U'{') {
            i = redact_flow_mapping(in, value, out);
            continue;
        }
        const std::size_t end = value_end(in, value, parameter ? ValueReach::Parameter
                                                               : reach_of(key, setting ? in[separator] : U' '));
        // The reading of escaped text masks a value in escaped quotes within them: it stays.
        if (in.substr(value).starts_with(U"\\\"[REDACTED")) {
            out.append(in.substr(value, end - value));
            i = end;
            continue;
        }
        // A value that starts at a terminator is empty: nothing to hide, and the terminator is
        // copied like any other character.
        if (end > value) append(out, kRedacted);
        i = end;
    }
}

}  // namespace tembrix::reports::detail
