// YAML block scalars in free text: after a key that names a credential and a "|" or ">" header,
// the lines indented under the key are its value ("client_secret: |" and a PEM key, "password: >-"
// and a folded pass phrase). No line of the value carries the key, so no line-by-line rule sees it.
#include <algorithm>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

bool is_yaml_blank(char32_t c) { return c == U' ' || c == U'\t'; }

bool is_yaml_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }

// A log prefix before a key is short; one longer than this is not looked for on later lines.
constexpr std::size_t kMaxLogPrefix = 128;

// The key of a block scalar's header line [start, end) ("  secret: |", "token: >-", "'pw': |2"):
// where the key starts, or npos when the line is no such header or its key names no credential.
std::size_t header_key_start(std::u32string_view in, std::size_t start, std::size_t end) {
    std::size_t k = end;
    while (k > start && is_yaml_blank(in[k - 1])) --k;
    // The header: "|" or ">", then at most a chomping sign and an indentation digit.
    std::size_t signs = 0;
    while (k > start && signs < 2 && (in[k - 1] == U'-' || in[k - 1] == U'+' || (in[k - 1] >= U'1' && in[k - 1] <= U'9'))) {
        --k;
        ++signs;
    }
    if (k == start || (in[k - 1] != U'|' && in[k - 1] != U'>')) return std::u32string_view::npos;
    --k;
    const std::size_t after_colon = k;
    while (k > start && is_yaml_blank(in[k - 1])) --k;
    if (k == after_colon || k == start || in[k - 1] != U':') return std::u32string_view::npos;
    --k;
    while (k > start && is_yaml_blank(in[k - 1])) --k;
    std::size_t key_end = k;
    char32_t quote = 0;
    if (k > start && (in[k - 1] == U'"' || in[k - 1] == U'\'')) {
        quote = in[k - 1];
        key_end = --k;
    }
    while (k > start && is_yaml_key_char(in[k - 1])) --k;
    if (k == key_end) return std::u32string_view::npos;
    std::size_t key_start = k;
    if (quote != 0) {
        if (k == start || in[k - 1] != quote) return std::u32string_view::npos;
        --key_start;
    }
    std::string key;
    for (std::size_t c = k; c < key_end; ++c) key.push_back(static_cast<char>(in[c]));
    return is_sensitive_key(key) ? key_start : std::u32string_view::npos;
}

// Whether `line` begins with `prefix`, a digit standing for any digit: the clock in a log prefix
// moves on while the value's lines are written.
bool carries_log_prefix(std::u32string_view line, std::u32string_view prefix) {
    if (prefix.empty() || line.size() < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        const bool digits = prefix[k] >= U'0' && prefix[k] <= U'9' && line[k] >= U'0' && line[k] <= U'9';
        if (line[k] != prefix[k] && !digits) return false;
    }
    return true;
}

// Where a header's key stands: `prefix` is what a logger put before it, without the indentation
// and list markers ("- ") after it, `column` how far the key stands after that.
struct KeyPlace {
    std::u32string_view prefix;
    std::size_t column;
};

KeyPlace key_place(std::u32string_view in, std::size_t line_start, std::size_t key_start) {
    const std::u32string_view before = in.substr(line_start, key_start - line_start);
    std::size_t end = before.size();
    for (;;) {
        while (end > 0 && is_yaml_blank(before[end - 1])) --end;
        const bool marker = end > 0 && before[end - 1] == U'-' && end < before.size();
        if (!marker) break;
        --end;
    }
    if (end > kMaxLogPrefix) return {{}, 0};
    return {before.substr(0, end), before.size() - end};
}

std::size_t next_line_begin(std::u32string_view in, std::size_t end) {
    if (end >= in.size()) return in.size();
    return end + (in[end] == U'\r' && end + 1 < in.size() && in[end + 1] == U'\n' ? 2 : 1);
}

// A line under a header: where its text starts (after a log prefix it carries and its
// indentation), and whether it is indented deeper than the key.
struct ValueLine {
    std::size_t end;
    std::size_t text;
    bool blank;
    bool deeper;
};

ValueLine value_line(std::u32string_view in, std::size_t start, const KeyPlace& key) {
    const std::size_t end = line_end(in, start);
    const bool prefixed = carries_log_prefix(in.substr(start, end - start), key.prefix);
    const std::size_t from = prefixed ? start + key.prefix.size() : start;
    // A line without the logger's prefix continues the message the key opened: any indentation
    // puts it under the key.
    const std::size_t column = prefixed || key.prefix.empty() ? key.column : 0;
    std::size_t text = from;
    while (text < end && is_yaml_blank(in[text])) ++text;
    return {end, text, text == end, text - from > column};
}

}  // namespace

// Each line is read as a header once and as a value line at most once more: a header's value
// ends at the first line that is not deeper, where reading goes on.
void redact_block_scalars(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::size_t copied = 0;
    for (std::size_t start = 0; start < in.size();) {
        const std::size_t end = line_end(in, start);
        const std::size_t key_start = header_key_start(in, start, end);
        std::size_t next = next_line_begin(in, end);
        if (key_start == std::u32string_view::npos) {
            start = next;
            continue;
        }
        const KeyPlace key = key_place(in, start, key_start);
        std::size_t first_text = std::u32string_view::npos;
        std::size_t last_end = end;
        for (std::size_t line = next; line < in.size();) {
            const ValueLine value = value_line(in, line, key);
            if (!value.blank && !value.deeper) break;
            if (!value.blank) {
                if (first_text == std::u32string_view::npos) first_text = value.text;
                last_end = value.end;
            }
            line = next_line_begin(in, value.end);
        }
        if (first_text != std::u32string_view::npos) {
            // The first line keeps its prefix and indentation; the value's lines become one.
            out.append(in.substr(copied, first_text - copied));
            append(out, kRedacted);
            copied = last_end;
            next = last_end;
        }
        start = next;
    }
    out.append(in.substr(copied));
}

}  // namespace tembrix::reports::detail
