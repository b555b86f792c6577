// The free-text pass over passwords that a statement names by a key word rather than a setting's
// key: SQL's "ALTER USER bob PASSWORD '…'", "CREATE USER … IDENTIFIED BY '…'" and "IDENTIFIED WITH
// <plugin> BY '…'", wherever the statement stands (a here-string, a quoted -c, a log of queries),
// and a text that PowerShell pipes into ConvertTo-SecureString ("'…' | ConvertTo-SecureString").
#include <algorithm>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

bool is_sql_word_char(char32_t c) { return is_ascii_alnum(c) || c == U'_' || c == U'$'; }

// Whether the key word `word` (lower case) stands at `pos` in any case, as a whole word.
bool sql_word_at(std::u32string_view in, std::size_t pos, std::u32string_view word) {
    if (in.size() - pos < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (ascii_lower(in[pos + k]) != word[k]) return false;
    }
    const std::size_t end = pos + word.size();
    return (pos == 0 || !is_sql_word_char(in[pos - 1])) && (end == in.size() || !is_sql_word_char(in[end]));
}

// Whether `word` (lower case) stands at `pos` written in capitals, as SQL's key words are in a
// statement; in prose "identified by" is two words of a sentence.
bool in_capitals(std::u32string_view in, std::size_t pos, std::u32string_view word) {
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (in[pos + k] != word[k] - (U'a' - U'A')) return false;
    }
    return true;
}

std::size_t skip_spaces(std::u32string_view in, std::size_t pos) {
    while (pos < in.size() && is_space(in[pos])) ++pos;
    return pos;
}

// The content of a string literal whose opening quote is at `open`: up to the same quote on its
// line, past a doubled single quote ('it''s') and one after a backslash inside it. A literal in
// escaped quotes (\"…\", a statement written inside a string) ends before the backslash of its
// closing quote, so that the escaping stays whole. A literal that does not close on its line runs
// to the line's end.
struct Literal {
    std::size_t start = 0;
    std::size_t end = 0;   // of the content
    std::size_t after = 0;  // past the closing quote
};

Literal literal_at(std::u32string_view in, std::size_t open) {
    const char32_t quote = in[open];
    const bool escaped = open > 0 && in[open - 1] == U'\\';
    // The line's end is found as the literal is read, not before: a scan to the end of a long line
    // for each of its literals would cost the square of its length.
    const auto at_stop = [&](std::size_t k) { return k >= in.size() || in[k] == U'\n' || in[k] == U'\r'; };
    std::size_t k = open + 1;
    while (!at_stop(k)) {
        if (escaped && in[k] == U'\\' && !at_stop(k + 1) && in[k + 1] == quote) return {open + 1, k, k + 2};
        if (!escaped && in[k] == U'\\' && !at_stop(k + 1)) {
            k += 2;
            continue;
        }
        if (in[k] == quote) {
            if (!escaped && quote == U'\'' && !at_stop(k + 1) && in[k + 1] == quote) {
                k += 2;
                continue;
            }
            return {open + 1, k, k + 1};
        }
        ++k;
    }
    return {open + 1, k, k};
}

bool is_quote_char(char32_t c) { return c == U'\'' || c == U'"'; }

// The literal a key word gives at `pos`, after white space ("PASSWORD 'x'") or, for a function,
// right after "(" ("PASSWORD('x')"), or an empty one when none stands there.
Literal given_literal(std::u32string_view in, std::size_t pos, bool call) {
    std::size_t k = pos;
    if (call && k < in.size() && in[k] == U'(') {
        k = skip_spaces(in, k + 1);
    } else {
        k = skip_spaces(in, pos);
        if (k == pos) return {};
    }
    if (k < in.size() && in[k] == U'\\' && k + 1 < in.size() && in[k + 1] == U'"') ++k;
    if (k >= in.size() || !is_quote_char(in[k])) return {};
    return literal_at(in, k);
}

// Words after "BY" that are key words, not the password: MySQL's "IDENTIFIED BY PASSWORD '<hash>'"
// (whose literal the PASSWORD rule takes) and Oracle's "IDENTIFIED BY VALUES '<hash>'".
bool is_by_key_word(std::u32string_view in, std::size_t pos) {
    return sql_word_at(in, pos, U"password") || sql_word_at(in, pos, U"values");
}

// What "BY" gives at `by` (just past the word): a literal, or, where the statement is written in
// capitals, Oracle's bare password up to white space or a terminator ("IDENTIFIED BY tiger;").
Literal by_password(std::u32string_view in, std::size_t by, bool capitals) {
    if (const Literal literal = given_literal(in, by, false); literal.after > 0) return literal;
    const std::size_t word = skip_spaces(in, by);
    if (!capitals || word == by || word >= in.size() || is_terminator(in[word]) || is_by_key_word(in, word)) return {};
    const std::size_t end = next_terminator(in, word);
    return {word, end, end};
}

// The password that "IDENTIFIED" at `pos` introduces: "IDENTIFIED BY …" or "IDENTIFIED WITH
// <plugin> BY …". The plugin's name stays.
Literal identified_password(std::u32string_view in, std::size_t pos) {
    constexpr std::u32string_view kIdentified = U"identified";
    const bool capitals = in_capitals(in, pos, kIdentified);
    std::size_t k = skip_spaces(in, pos + kIdentified.size());
    if (sql_word_at(in, k, U"with")) {
        const std::size_t plugin = skip_spaces(in, k + 4);
        const std::size_t plugin_end = run_of(in, plugin, is_sql_word_char);
        if (plugin == k + 4 || plugin_end == plugin) return {};
        k = skip_spaces(in, plugin_end);
        if (k == plugin_end) return {};
    }
    if (!sql_word_at(in, k, U"by")) return {};
    return by_password(in, k + 2, capitals && in_capitals(in, k, U"by"));
}

// Whether what stands at `after`, past a quoted text, pipes it into PowerShell's
// ConvertTo-SecureString (named in any case, as PowerShell reads names).
bool pipes_into_secure_string(std::u32string_view in, std::size_t after) {
    std::size_t k = after;
    while (k < in.size() && (in[k] == U' ' || in[k] == U'\t')) ++k;
    if (k >= in.size() || in[k] != U'|' || (k + 1 < in.size() && in[k + 1] == U'|')) return false;
    k = skip_spaces(in, k + 1);
    constexpr std::u32string_view kCmdlet = U"convertto-securestring";
    if (in.size() - k < kCmdlet.size()) return false;
    for (std::size_t n = 0; n < kCmdlet.size(); ++n) {
        if (ascii_lower(in[k + n]) != kCmdlet[n]) return false;
    }
    const std::size_t end = k + kCmdlet.size();
    return end == in.size() || !(is_sql_word_char(in[end]) || in[end] == U'-');
}

}  // namespace

bool names_sql_plugin(std::u32string_view in, std::size_t pos) {
    std::size_t k = pos;
    while (k > 0 && is_space(in[k - 1])) --k;
    if (k == pos || k < 4 || !sql_word_at(in, k - 4, U"with")) return false;
    const std::size_t with = k - 4;
    k = with;
    while (k > 0 && is_space(in[k - 1])) --k;
    constexpr std::u32string_view kIdentified = U"identified";
    return k < with && k >= kIdentified.size() && sql_word_at(in, k - kIdentified.size(), kIdentified);
}

// Each key word is judged where it stands, and a literal is read once: past a masked one the scan
// goes on after it.
void redact_statement_passwords(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    NextOf single_quotes(in, U'\'');
    NextOf double_quotes(in, U'"');
    NextOf line_feeds(in, U'\n');
    NextOf returns(in, U'\r');
    std::size_t i = 0;
    while (i < in.size()) {
        Literal secret;
        const char32_t c = in[i];
        const bool word_start = i == 0 || !is_sql_word_char(in[i - 1]);
        if (word_start && (c == U'p' || c == U'P') && sql_word_at(in, i, U"password")) {
            // "--password 'x'" and "-password" are options, judged with their programs.
            if (i == 0 || (in[i - 1] != U'-' && in[i - 1] != U'.')) secret = given_literal(in, i + 8, true);
        } else if (word_start && (c == U'i' || c == U'I') && sql_word_at(in, i, U"identified")) {
            secret = identified_password(in, i);
        } else if (is_quote_char(c)) {
            // A quoted text on its line before "| ConvertTo-SecureString".
            const std::size_t close = (c == U'\'' ? single_quotes : double_quotes).at_or_after(i + 1);
            const std::size_t line_stop = std::min(line_feeds.at_or_after(i + 1), returns.at_or_after(i + 1));
            if (close < line_stop && close > i + 1 && pipes_into_secure_string(in, close + 1)) {
                secret = {i + 1, close, close + 1};
            }
        }
        if (secret.after == 0) {
            out.push_back(in[i++]);
            continue;
        }
        // An empty literal, or one an earlier pass masked, is copied whole: read once.
        if (secret.end <= secret.start || in.substr(secret.start).starts_with(U"[REDACTED")) {
            out.append(in.substr(i, secret.after - i));
            i = secret.after;
            continue;
        }
        out.append(in.substr(i, secret.start - i));  // the key words and the opening quote stay
        append(out, kRedacted);
        out.append(in.substr(secret.end, secret.after - secret.end));
        i = secret.after;
    }
}

}  // namespace tembrix::reports::detail
