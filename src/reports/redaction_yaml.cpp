// Values that stand on the lines below a key that names a credential, which no line of the value
// carries, so no line-by-line rule sees them: YAML block scalars ("client_secret: |" and a PEM key,
// "password: >-" and a folded pass phrase), a YAML plain value on the next lines ("password:" and
// the value indented under it), the items of a YAML block list ("passwords:", then "- a"), the
// elements of a list that opens at the end of the key's line ("\"pins\": [" in pretty-printed
// JSON) and the text of an XML element over several lines ("<password>", the text, "</password>").
#include <algorithm>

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

// The lines from `line` on that are deeper than the key, as one value: the first keeps its prefix
// and indentation. Returns where reading goes on: past the value, or `otherwise` with none.
std::size_t mask_deeper_lines(std::u32string_view in, const KeyPlace& key, std::size_t line, std::size_t otherwise,
                              Masker& masker) {
    std::size_t first_text = std::u32string_view::npos;
    std::size_t last_end = otherwise;
    while (line < in.size()) {
        const ValueLine value = value_line(in, line, key);
        if (!value.blank && !value.deeper) break;
        if (!value.blank) {
            if (first_text == std::u32string_view::npos) first_text = value.text;
            last_end = value.end;
        }
        line = next_line_begin(in, value.end);
    }
    if (first_text == std::u32string_view::npos) return otherwise;
    masker.mask(first_text, last_end);
    return last_end;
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

}  // namespace

// Each line is read as a header once and as a value line at most once more, but for an element's
// text, which is looked for over a bounded number of lines: a header's value ends at the first line
// that is not deeper, where reading goes on.
void redact_block_scalars(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    Masker masker{in, out};
    for (std::size_t start = 0; start < in.size();) {
        const std::size_t end = line_end(in, start);
        const Header header = read_header(in, start, end);
        const std::size_t next = next_line_begin(in, end);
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
        } else {
            start = element_text(in, key, next, masker);
        }
        start = std::max(start, next);
    }
    out.append(in.substr(masker.copied));
}

}  // namespace tembrix::reports::detail
