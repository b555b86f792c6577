// The free-text pass over markup whose names say a value is a credential: the text of an element
// named for one (<password>X</password>, <ApiKey>X</ApiKey>) and the value attribute of an element
// whose key or name attribute names one (.NET's <add key="ApiKey" value="X"/>, an HTML form's
// <input name="password" value="X">).
#include <algorithm>

#include "common/text.hpp"
#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace {

// Element and attribute names: key characters and ":" of a namespace prefix (<ns:password>).
bool is_markup_name_char(char32_t c) {
    return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_' || c == U':';
}

bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r'; }

// A name without its namespace prefix, as ASCII.
std::string local_name(std::u32string_view name) {
    if (const std::size_t colon = name.rfind(U':'); colon != std::u32string_view::npos) name.remove_prefix(colon + 1);
    std::string out;
    for (const char32_t c : name) out.push_back(static_cast<char>(c));
    return out;
}

std::string lower_local_name(std::u32string_view name) { return text::to_lower_ascii(local_name(name)); }

// A start tag read from its "<" up to its ">" or the end of its line: its name, whether it closes
// itself, and the content of its value attribute when a key or name attribute beside it names a
// credential.
struct StartTag {
    std::u32string_view name;
    std::size_t end = 0;    // past the ">", or where reading stopped
    bool closed = false;    // a ">" ends it
    bool empty = false;     // it ends with "/>"
    std::size_t value_start = 0;
    std::size_t value_end = 0;
    std::string named_key;  // the key or name attribute's credential name, when there is one
};

StartTag read_start_tag(std::u32string_view in, std::size_t lt) {
    StartTag tag;
    std::size_t k = lt + 1;
    const std::size_t name_end = run_of(in, k, is_markup_name_char);
    tag.name = in.substr(k, name_end - k);
    tag.end = name_end;
    if (tag.name.empty()) return tag;
    bool value_seen = false;
    for (k = name_end; k < in.size();) {
        while (k < in.size() && (in[k] == U' ' || in[k] == U'\t')) ++k;
        if (k >= in.size() || is_line_break(in[k])) break;
        if (in[k] == U'>') {
            tag.closed = true;
            tag.empty = in[k - 1] == U'/';
            k += 1;
            break;
        }
        if (in[k] == U'/') {
            ++k;
            continue;
        }
        const std::size_t attribute_end = run_of(in, k, is_markup_name_char);
        if (attribute_end == k) break;
        const std::string attribute = lower_local_name(in.substr(k, attribute_end - k));
        std::size_t eq = attribute_end;
        while (eq < in.size() && (in[eq] == U' ' || in[eq] == U'\t')) ++eq;
        if (eq >= in.size() || in[eq] != U'=') {
            k = attribute_end;  // an attribute without a value (<input disabled>)
            continue;
        }
        std::size_t open = eq + 1;
        while (open < in.size() && (in[open] == U' ' || in[open] == U'\t')) ++open;
        if (open >= in.size() || (in[open] != U'"' && in[open] != U'\'')) break;
        std::size_t close = open + 1;
        while (close < in.size() && in[close] != in[open] && !is_line_break(in[close])) ++close;
        if (close >= in.size() || in[close] != in[open]) {
            k = close;  // what was read is no tag's, nor the start of one
            break;
        }
        const std::u32string_view content = in.substr(open + 1, close - open - 1);
        if ((attribute == "key" || attribute == "name") && !content.empty()) {
            std::string key;
            for (const char32_t c : content) key.push_back(c < 0x80 ? static_cast<char>(c) : '?');
            if (is_sensitive_key(key)) tag.named_key = key;
        } else if (attribute == "value" && !value_seen) {
            value_seen = true;
            tag.value_start = open + 1;
            tag.value_end = close;
        }
        k = close + 1;
    }
    tag.end = k;
    return tag;
}

// Whether the text [start, end) is a secret to mask under `key`: not empty, not nested markup, not
// already replaced, not a file's location.
bool is_secret_text(std::u32string_view in, std::size_t start, std::size_t end, std::string_view key) {
    if (end <= start) return false;
    const std::u32string_view text = in.substr(start, end - start);
    return text.front() != U'<' && !text.starts_with(U"[REDACTED") && !names_location(key, text);
}

// The next closing tag ("</") or line break at or after a position, found with a cursor that only
// moves forward: elements are read in order, so all of them cost one scan.
class TextEndCursor {
public:
    explicit TextEndCursor(std::u32string_view in) : in_(in) {}
    std::size_t close_tag(std::size_t from) { return next(from, close_tag_, [&](std::size_t f) { return in_.find(U"</", f); }); }
    std::size_t line_break(std::size_t from) { return next(from, line_break_, [&](std::size_t f) { return line_end(in_, f); }); }

private:
    struct Found {
        std::size_t at = 0;
        bool searched = false;
    };
    template <typename Find>
    std::size_t next(std::size_t from, Found& found, Find find) {
        if (!found.searched || found.at < from) {
            found.at = std::min(find(from), in_.size());
            found.searched = true;
        }
        return found.at;
    }
    std::u32string_view in_;
    Found close_tag_;
    Found line_break_;
};

}  // namespace

// Each "<" opens at most one tag read, and a tag's text is read once: "<" inside a tag already read
// starts none, so the pass stays linear whatever the text holds.
void redact_markup(std::u32string_view in, std::u32string& out) {
    out.clear();
    out.reserve(in.size());
    TextEndCursor text_ends(in);
    std::size_t copied = 0;
    const auto replace = [&](std::size_t start, std::size_t end) {
        out.append(in.substr(copied, start - copied));
        append(out, kRedacted);
        copied = end;
    };
    for (std::size_t i = in.find(U'<'); i < in.size(); i = in.find(U'<', i)) {
        const StartTag tag = read_start_tag(in, i);
        if (tag.name.empty()) {
            ++i;
            continue;
        }
        if (!tag.named_key.empty() && is_secret_text(in, tag.value_start, tag.value_end, tag.named_key)) {
            replace(tag.value_start, tag.value_end);
        }
        i = std::max(tag.end, i + 1);
        // An element named for a credential by its key or name attribute, with no value
        // attribute, holds the secret as its text ("<entry key=\"password\">...</entry>").
        const bool named_by_attribute = !tag.named_key.empty() && tag.value_end == tag.value_start;
        const std::string name = named_by_attribute ? tag.named_key : local_name(tag.name);
        if (!tag.closed || tag.empty || !is_sensitive_key(name)) continue;
        // The element's text: up to its closing tag or the end of its line, white space around it
        // kept. Only a text that is masked is read back from its end.
        const std::size_t line = text_ends.line_break(i);
        std::size_t end = std::min(text_ends.close_tag(i), line);
        std::size_t start = i;
        while (start < end && (in[start] == U' ' || in[start] == U'\t')) ++start;
        if (!is_secret_text(in, start, end, name)) continue;
        while (end > start && is_space(in[end - 1])) --end;
        replace(start, end);
        i = end;
    }
    out.append(in.substr(copied));
}

}  // namespace tembrix::reports::detail
