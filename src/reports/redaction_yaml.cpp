// Values that stand on the lines below a key that names a credential, which no line of the value
// carries, so no line-by-line rule sees them: YAML block scalars ("client_secret: |" and a PEM key,
// "password: >-" and a folded pass phrase), a YAML plain value on the next lines ("password:" and
// the value indented under it), the items of a YAML block list ("passwords:", then "- a"), the
// elements of a list that opens at the end of the key's line ("\"pins\": [" in pretty-printed
// JSON) and the text of an XML element over several lines ("<password>", the text, "</password>");
// an INI value continued on the lines below "password =", a TOML multi-line string opened after
// "password = \"\"\"", and the "value:" entry below a YAML list item or mapping whose "name:" or
// "key:" entry names a credential ("- name: DB_PASSWORD" then "  value: hunter2").
#include <algorithm>
#include <array>
#include <vector>

#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

bool is_yaml_blank(char32_t c) { return c == U' ' || c == U'\t'; }

bool is_yaml_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }

// A log prefix before a key is short; one longer than this is not looked for on later lines.
constexpr std::size_t kMaxLogPrefix = 128;

// Where a header's key starts when the key, perhaps quoted, ends at `k` (before a ":") on the line
// that starts at `start` and names a credential; else npos.
std::size_t credential_key_before(std::u32string_view in, std::size_t start, std::size_t k) {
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

// What a line that ends a credential's key opens on the lines below it.
enum class Opens {
    Nothing,
    BlockScalar,  // "secret: |", "token: >-", "'pw': |2"
    Value,        // "password:": a plain value or a block list below
    List,         // "\"pins\": [" or "pins: ["
    Element,      // "<password>" or "<db:password type=\"plain\">"
    Continued,    // "password =": an INI value continued on the lines indented below
};

struct Header {
    Opens opens = Opens::Nothing;
    std::size_t key_start = 0;  // where the key, or the element's "<", starts
};

// Whether the start tag that ends the line [start, end) at `close` (its ">") is named for a
// credential: where its "<" stands, or npos. A tag that closes itself ("<password/>") opens nothing.
std::size_t credential_element_before(std::u32string_view in, std::size_t start, std::size_t close) {
    if (close == start || in[close - 1] == U'/') return std::u32string_view::npos;
    std::size_t lt = close;
    while (lt > start && in[lt - 1] != U'<' && in[lt - 1] != U'>') --lt;
    if (lt == start || in[lt - 1] != U'<') return std::u32string_view::npos;
    --lt;
    std::size_t name_end = lt + 1;
    while (name_end < close && (is_yaml_key_char(in[name_end]) || in[name_end] == U':')) ++name_end;
    std::u32string_view name = in.substr(lt + 1, name_end - lt - 1);
    if (const std::size_t colon = name.rfind(U':'); colon != std::u32string_view::npos) name.remove_prefix(colon + 1);
    if (name.empty()) return std::u32string_view::npos;
    std::string key;
    for (const char32_t c : name) key.push_back(static_cast<char>(c));
    return is_sensitive_key(key) ? lt : std::u32string_view::npos;
}

// The header that the line [start, end) is, if any.
Header read_header(std::u32string_view in, std::size_t start, std::size_t end) {
    constexpr Header kNone{};
    std::size_t k = end;
    while (k > start && is_yaml_blank(in[k - 1])) --k;
    if (k == start) return kNone;
    if (in[k - 1] == U'>' && in.substr(start, k - start).find(U'<') != std::u32string_view::npos) {
        const std::size_t lt = credential_element_before(in, start, k - 1);
        if (lt != std::u32string_view::npos) return {Opens::Element, lt};
    }
    Opens opens = Opens::Value;
    if (in[k - 1] == U'=') {
        const std::size_t key_start = credential_key_before(in, start, k - 1);
        if (key_start == std::u32string_view::npos) return kNone;
        return {Opens::Continued, key_start};
    }
    if (in[k - 1] == U'[') {
        opens = Opens::List;
        --k;
        while (k > start && is_yaml_blank(in[k - 1])) --k;
    } else if (in[k - 1] != U':') {
        // The header: "|" or ">", then at most a chomping sign and an indentation digit.
        std::size_t signs = 0;
        while (k > start && signs < 2 && (in[k - 1] == U'-' || in[k - 1] == U'+' || (in[k - 1] >= U'1' && in[k - 1] <= U'9'))) {
            --k;
            ++signs;
        }
        if (k == start || (in[k - 1] != U'|' && in[k - 1] != U'>')) return kNone;
        --k;
        const std::size_t after_colon = k;
        while (k > start && is_yaml_blank(in[k - 1])) --k;
        if (k == after_colon) return kNone;
        opens = Opens::BlockScalar;
    }
    if (k == start || in[k - 1] != U':') return kNone;
    const std::size_t key_start = credential_key_before(in, start, k - 1);
    if (key_start == std::u32string_view::npos) return kNone;
    return {opens, key_start};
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
// indentation), and whether it is indented deeper than the key or as deep.
struct ValueLine {
    std::size_t end;
    std::size_t text;
    bool blank;
    bool deeper;
    bool level;  // as deep as the key: a YAML list may stand there ("passwords:" then "- a")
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
    return {end, text, text == end, text - from > column, text - from == column};
}

// Whether what the text before a key shows is a log prefix ("12:00:01 app[42]:", "[info]") or
// nothing: after words of prose ("Enter password:") the lines below hold no value of the key.
bool stands_alone(const KeyPlace& key) {
    if (key.prefix.empty()) return true;
    const char32_t last = key.prefix.back();
    return last == U':' || last == U']' || last == U'>' || last == U'|';
}

// Replaces parts of a text, copying what lies between them.
struct Masker {
    std::u32string_view in;
    std::u32string& out;
    std::size_t copied = 0;
    void mask(std::size_t start, std::size_t end) {
        out.append(in.substr(copied, start - copied));
        append(out, kRedacted);
        copied = end;
    }
};

std::size_t trimmed_end(std::u32string_view in, std::size_t start, std::size_t end) {
    while (end > start && is_space(in[end - 1])) --end;
    return end;
}

// A part of the text that is one value: [start, end), start npos when there is none.
struct ValueSpan {
    std::size_t start = std::u32string_view::npos;
    std::size_t end = 0;
};

// The lines from `line` on that are deeper than the key, as one value: from the first one's text
// (its prefix and indentation kept) to the last one's end.
ValueSpan deeper_lines(std::u32string_view in, const KeyPlace& key, std::size_t line) {
    ValueSpan span;
    while (line < in.size()) {
        const ValueLine value = value_line(in, line, key);
        if (!value.blank && !value.deeper) break;
        if (!value.blank) {
            if (span.start == std::u32string_view::npos) span.start = value.text;
            span.end = value.end;
        }
        line = next_line_begin(in, value.end);
    }
    return span;
}

// The deeper lines, masked as one value. Returns where reading goes on: past the value, or
// `otherwise` with none.
std::size_t mask_deeper_lines(std::u32string_view in, const KeyPlace& key, std::size_t line, std::size_t otherwise,
                              Masker& masker) {
    const ValueSpan span = deeper_lines(in, key, line);
    if (span.start == std::u32string_view::npos) return otherwise;
    masker.mask(span.start, span.end);
    return span.end;
}

// Whether the text [text, end) is a YAML mapping's entry ("name: x", "'k': v", "k:"), whose key
// is judged on its own.
bool is_mapping_entry(std::u32string_view in, std::size_t text, std::size_t end) {
    std::size_t k = text;
    if (k < end && (in[k] == U'"' || in[k] == U'\'')) {
        const std::size_t close = in.substr(k + 1, end - k - 1).find(in[k]);
        if (close == std::u32string_view::npos) return false;
        k += close + 2;
    } else {
        while (k < end && (is_yaml_key_char(in[k]) || in[k] == U' ')) ++k;
    }
    return k > text && k < end && in[k] == U':' && (k + 1 == end || is_yaml_blank(in[k + 1]));
}

bool is_list_item(std::u32string_view in, std::size_t text, std::size_t end) {
    return in[text] == U'-' && (text + 1 == end || is_yaml_blank(in[text + 1]));
}

// Under "key:" alone on its line: a plain value on the deeper lines below, or a block list's items
// ("- a"), deeper or as deep as the key. A mapping below, or a list of mappings, holds keys of its
// own; an item that is one ends the items masked.
std::size_t below_key(std::u32string_view in, const KeyPlace& key, std::size_t next, Masker& masker) {
    std::size_t line = next;
    ValueLine value{};
    for (; line < in.size(); line = next_line_begin(in, value.end)) {
        value = value_line(in, line, key);
        if (!value.blank) break;
    }
    if (line >= in.size()) return next;
    const char32_t first = in[value.text];
    if (first == U'#' || first == U'[' || first == U'{' || first == U'&' || first == U'*' || first == U'!') return next;
    if (!is_list_item(in, value.text, value.end)) {
        if (!value.deeper || is_mapping_entry(in, value.text, value.end)) return next;
        return mask_deeper_lines(in, key, line, next, masker);
    }
    std::size_t reached = next;
    for (; line < in.size(); line = next_line_begin(in, value.end)) {
        value = value_line(in, line, key);
        if (value.blank) continue;
        if (!(value.deeper || value.level) || !is_list_item(in, value.text, value.end)) break;
        std::size_t item = value.text + 1;
        while (item < value.end && is_yaml_blank(in[item])) ++item;
        if (item == value.end || in[item] == U'-' || in[item] == U'#' || in[item] == U'[' || in[item] == U'{' ||
            is_mapping_entry(in, item, value.end)) {
            break;
        }
        masker.mask(item, trimmed_end(in, item, value.end));
        reached = value.end;
    }
    return reached;
}

// Under "key: [" at the end of its line: an element on each deeper line up to the "]".
std::size_t list_below(std::u32string_view in, const KeyPlace& key, std::size_t next, Masker& masker) {
    std::size_t reached = next;
    ValueLine value{};
    for (std::size_t line = next; line < in.size(); line = next_line_begin(in, value.end)) {
        value = value_line(in, line, key);
        if (value.blank) continue;
        const char32_t first = in[value.text];
        if (first == U']' || !value.deeper || first == U'[' || first == U'{') break;
        std::size_t end = trimmed_end(in, value.text, value.end);
        const bool closes = in[end - 1] == U']';
        if (closes) end = trimmed_end(in, value.text, end - 1);
        if (end > value.text && in[end - 1] == U',') end = trimmed_end(in, value.text, end - 1);
        if (end > value.text && !in.substr(value.text).starts_with(U"[REDACTED")) masker.mask(value.text, end);
        reached = value.end;
        if (closes) break;
    }
    return reached;
}

// An element's text runs over this many lines at most before its closing tag.
constexpr std::size_t kMaxElementLines = 64;

// Under a start tag that ends its line ("<password>"): the text up to its closing tag, on the
// lines below, as one value. Nested markup is no text of its own; text whose closing tag does not
// come within kMaxElementLines lines is left to the line-by-line rules.
std::size_t element_text(std::u32string_view in, const KeyPlace& key, std::size_t next, Masker& masker) {
    std::size_t first_text = std::u32string_view::npos;
    std::size_t text_end = 0;
    std::size_t reached = next;
    ValueLine value{};
    std::size_t lines = 0;
    for (std::size_t line = next; line < in.size() && lines < kMaxElementLines; line = next_line_begin(in, value.end), ++lines) {
        value = value_line(in, line, key);
        if (value.blank) continue;
        const std::u32string_view text = in.substr(value.text, value.end - value.text);
        const std::size_t close = text.find(U"</");
        if (close == 0) {
            if (first_text == std::u32string_view::npos) return next;
            masker.mask(first_text, text_end);
            return reached;
        }
        if (text.front() == U'<' || text.starts_with(U"[REDACTED")) return next;
        if (first_text == std::u32string_view::npos) first_text = value.text;
        text_end = trimmed_end(in, value.text, close == std::u32string_view::npos ? value.end : value.text + close);
        reached = value.end;
        if (close != std::u32string_view::npos) {
            masker.mask(first_text, text_end);
            return reached;
        }
    }
    return next;
}

// ---- TOML multi-line strings -------------------------------------------------------------------

// A multi-line string opened on its key's line ("password = \"\"\"", "token = '''"): where its
// content starts and the delimiter that closes it.
struct TomlString {
    std::size_t content = std::u32string_view::npos;
    std::u32string_view delimiter;
};

// The multi-line string that the line [start, end) opens after a credential's key and "=", with
// its delimiter not closed on that line; content npos when there is none.
TomlString toml_string_opened(std::u32string_view in, std::size_t start, std::size_t end) {
    constexpr std::u32string_view kBasic = U"\"\"\"";
    constexpr std::u32string_view kLiteral = U"'''";
    const std::u32string_view line = in.substr(start, end - start);
    const std::size_t basic = line.find(kBasic);
    const std::size_t literal = line.find(kLiteral);
    const std::size_t open = std::min(basic, literal);
    if (open == std::u32string_view::npos) return {};
    const std::u32string_view delimiter = open == basic ? kBasic : kLiteral;
    if (line.find(delimiter, open + delimiter.size()) != std::u32string_view::npos) return {};
    std::size_t eq = start + open;
    while (eq > start && is_yaml_blank(in[eq - 1])) --eq;
    if (eq == start || in[eq - 1] != U'=') return {};
    if (credential_key_before(in, start, eq - 1) == std::u32string_view::npos) return {};
    return {start + open + delimiter.size(), delimiter};
}

// The content of an opened string, white space around it left out, as one value: up to its closing
// delimiter, or to the end of the text when it never closes (everything after the opening is the
// string's). Returns the start of the line after the closing delimiter's.
std::size_t mask_toml_string(std::u32string_view in, const TomlString& string, Masker& masker) {
    const std::size_t close = std::min(in.find(string.delimiter, string.content), in.size());
    std::size_t first = string.content;
    while (first < close && is_space(in[first])) ++first;
    const std::size_t last = trimmed_end(in, first, close);
    if (last > first && !in.substr(first).starts_with(U"[REDACTED")) masker.mask(first, last);
    return next_line_begin(in, line_end(in, close));
}

// ---- YAML pairs: "name:" and "value:" entries ---------------------------------------------------

// The entries of a mapping that name a pair, and those that hold its value, as Kubernetes and
// Ansible write them.
constexpr std::array<std::u32string_view, 4> kPairNameKeys{U"name", U"key", U"Name", U"Key"};
constexpr std::array<std::u32string_view, 2> kPairValueKeys{U"value", U"Value"};

bool is_pair_key(std::u32string_view word, std::span<const std::u32string_view> keys) {
    return std::ranges::find(keys, word) != keys.end();
}

// A pair's value stands within a few lines of its name.
constexpr std::size_t kMaxPairLines = 16;

// Where the "name:" or "key:" entry that makes up the line [start, end) starts, when its value is
// one word that names a credential ("- name: DB_PASSWORD", "key: 'api_token'"); else npos. Prose
// ("name: Set the database password") names a task, not a setting.
std::size_t credential_name_entry(std::u32string_view in, std::size_t start, std::size_t end) {
    std::size_t z = end;
    while (z > start && is_yaml_blank(in[z - 1])) --z;
    std::size_t a = z;
    std::size_t colon = z;
    if (z > start && (in[z - 1] == U'"' || in[z - 1] == U'\'')) {
        const char32_t quote = in[z - 1];
        --z;
        a = z;
        while (a > start && is_yaml_key_char(in[a - 1])) --a;
        if (a == start || in[a - 1] != quote) return std::u32string_view::npos;
        colon = a - 1;
    } else {
        while (a > start && is_yaml_key_char(in[a - 1])) --a;
        colon = a;
    }
    if (a == z) return std::u32string_view::npos;
    const std::size_t gap = colon;
    while (colon > start && is_yaml_blank(in[colon - 1])) --colon;
    if (colon == gap || colon == start || in[colon - 1] != U':') return std::u32string_view::npos;
    const std::size_t key_end = colon - 1;
    std::size_t key_start = key_end;
    while (key_start > start && is_yaml_key_char(in[key_start - 1])) --key_start;
    if (!is_pair_key(in.substr(key_start, key_end - key_start), kPairNameKeys)) return std::u32string_view::npos;
    if (key_start > start && !is_yaml_blank(in[key_start - 1])) return std::u32string_view::npos;
    std::string name;
    for (std::size_t c = a; c < z; ++c) name.push_back(static_cast<char>(in[c]));
    return is_sensitive_key(name) ? key_start : std::u32string_view::npos;
}

// The value of the "value:" entry on the lines below a pair's name, as deep as the name's entry,
// before its mapping ends: at a line less deep, at the next list item, or after kMaxPairLines.
// A value on the entry's line goes to its end; a block scalar's or a plain value's lines below it
// go as one.
ValueSpan pair_value(std::u32string_view in, const KeyPlace& name, std::size_t next) {
    ValueLine line{};
    std::size_t seen = 0;
    for (std::size_t at = next; at < in.size() && seen < kMaxPairLines; at = next_line_begin(in, line.end)) {
        line = value_line(in, at, name);
        if (line.blank) continue;
        ++seen;
        if (!line.deeper && !line.level) break;
        if (line.deeper) continue;
        if (is_list_item(in, line.text, line.end)) break;
        const std::size_t word_end = run_of(in, line.text, is_yaml_key_char);
        if (word_end >= line.end || in[word_end] != U':' ||
            !is_pair_key(in.substr(line.text, word_end - line.text), kPairValueKeys)) {
            continue;
        }
        std::size_t value = word_end + 1;
        if (value < line.end && !is_yaml_blank(in[value])) continue;
        while (value < line.end && is_yaml_blank(in[value])) ++value;
        const std::size_t end = trimmed_end(in, value, line.end);
        const bool header = end > value && (in[value] == U'|' || in[value] == U'>') && end - value <= 3;
        if (end == value || header) return deeper_lines(in, name, next_line_begin(in, line.end));
        const char32_t first = in[value];
        if (first == U'[' || first == U'{' || first == U'#' || first == U'&' || first == U'*' ||
            in.substr(value).starts_with(U"[REDACTED")) {
            break;
        }
        return {value, end};
    }
    return {};
}

}  // namespace

// Each line is read as a name's entry once; only a line that is one looks at the few lines below it.
void redact_named_entries(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    std::vector<ValueSpan> spans;
    for (std::size_t start = 0; start < in.size();) {
        const std::size_t end = line_end(in, start);
        const std::size_t next = next_line_begin(in, end);
        const std::size_t key_start = credential_name_entry(in, start, end);
        if (key_start != std::u32string_view::npos) {
            const KeyPlace name = key_place(in, start, key_start);
            if (stands_alone(name)) {
                const ValueSpan value = pair_value(in, name, next);
                if (value.start != std::u32string_view::npos && value.end > value.start) spans.push_back(value);
            }
        }
        start = next;
    }
    std::ranges::sort(spans, {}, &ValueSpan::start);
    Masker masker{in, out};
    for (const ValueSpan& span : spans) {
        if (span.start >= masker.copied) masker.mask(span.start, span.end);
    }
    out.append(in.substr(masker.copied));
}

// Each line is read as a header once and as a value line at most once more, but for an element's
// text, which is looked for over a bounded number of lines: a header's value ends at the first line
// that is not deeper, where reading goes on.
void redact_block_scalars(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    Masker masker{in, out};
    for (std::size_t start = 0; start < in.size();) {
        const std::size_t end = line_end(in, start);
        const std::size_t next = next_line_begin(in, end);
        if (const TomlString string = toml_string_opened(in, start, end); string.content != std::u32string_view::npos) {
            start = std::max(mask_toml_string(in, string, masker), next);
            continue;
        }
        const Header header = read_header(in, start, end);
        if (header.opens == Opens::Nothing) {
            start = next;
            continue;
        }
        const KeyPlace key = key_place(in, start, header.key_start);
        if (header.opens == Opens::BlockScalar) {
            start = mask_deeper_lines(in, key, next, next, masker);
        } else if (!stands_alone(key)) {
            start = next;
        } else if (header.opens == Opens::Value) {
            start = below_key(in, key, next, masker);
        } else if (header.opens == Opens::List) {
            start = list_below(in, key, next, masker);
        } else if (header.opens == Opens::Continued) {
            start = mask_deeper_lines(in, key, next, next, masker);
        } else {
            start = element_text(in, key, next, masker);
        }
        start = std::max(start, next);
    }
    out.append(in.substr(masker.copied));
}

}  // namespace tembrix::reports::detail
