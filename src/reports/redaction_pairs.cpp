// The free-text pass over values that a name beside them marks as a credential's: the "value"
// member of an object whose "name" or "key" member names one ({"name": "API_TOKEN", "value": …},
// as Kubernetes writes a container's environment; "ParameterKey" and "ParameterValue"; the same
// escaped inside a string), the <value> element after a <name> or <key> element that names one
// (Hadoop's properties), the value attribute of a tag whose key or name attribute names one when
// the tag runs over several lines, and the default of a block labelled with one (Terraform's
// `variable "db_password" {`), and the value option or piece beside a name option or piece that
// names one on a command line ("--name /prod/db/password --value X", "ParameterKey=DBPassword,
// ParameterValue=X"). No member or element alone shows that
// its value is a secret. YAML's block form ("- name: DB_PASSWORD" and "value: …" below it) is read
// with the other values below their key, in redaction_yaml.cpp.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "reports/redaction_command_line.hpp"
#include "reports/redaction_passes.hpp"

namespace tembrix::reports::detail {

namespace named_pairs {
namespace {

// A part of the text to replace: [start, end).
struct PairSpan {
    std::size_t start;
    std::size_t end;
};

bool is_pair_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }
bool is_blank(char32_t c) { return c == U' ' || c == U'\t'; }
bool is_break(char32_t c) { return c == U'\n' || c == U'\r'; }

using Member32 = PairMember<char32_t>;

Member32 member_role(std::u32string_view member) { return pair_member(member); }

// Whether a name (a member's or an element's text) names a credential: one word of key characters
// that is a credential's key. A name that is a path ("/prod/db/password", as a parameter store
// names its entries) names one by its last part. Prose ("Set the database password") names a
// task, not a setting.
bool names_credential_key(std::u32string_view name) {
    name = pair_name_key(name);
    if (name.empty() || !std::ranges::all_of(name, is_pair_key_char)) return false;
    std::string key;
    for (const char32_t c : name) key.push_back(static_cast<char>(c));
    return is_sensitive_key(key);
}

// A pair's parts run over few lines; reading no further keeps every search short.
constexpr std::size_t kMaxPairLines = 16;
// A log prefix before an object or a tag is short.
constexpr std::size_t kMaxPrefix = 128;

// What a logger put before the thing at `at` on its line, white space at its end left out: the
// lines the thing runs on over carry it too. Empty when there is none or it is too long.
std::u32string_view line_prefix(std::u32string_view in, std::size_t at) {
    std::size_t start = at;
    while (start > 0 && at - start < kMaxPrefix && !is_break(in[start - 1])) --start;
    if (start > 0 && !is_break(in[start - 1])) return {};
    std::size_t end = at;
    while (end > start && is_blank(in[end - 1])) --end;
    return in.substr(start, end - start);
}

// Whether `line` begins with `prefix`, a digit standing for any digit: a log prefix's clock moves on.
bool carries(std::u32string_view in, std::size_t line, std::u32string_view prefix) {
    if (prefix.empty() || in.size() - line < prefix.size()) return false;
    for (std::size_t k = 0; k < prefix.size(); ++k) {
        const char32_t a = in[line + k];
        const char32_t b = prefix[k];
        const bool digits = a >= U'0' && a <= U'9' && b >= U'0' && b <= U'9';
        if (a != b && !digits) return false;
    }
    return true;
}

// The white space between the parts of an object or a tag that starts at `anchor`: line breaks
// included, and the log prefix of the anchor's line at the start of a line that carries it. The
// prefix is looked for only once a part runs onto another line: most stand on one.
class Gaps {
public:
    Gaps(std::u32string_view in, std::size_t anchor) : in_(in), anchor_(anchor) {}

    // Past the white space at `pos`; npos when more than kMaxPairLines lines go by.
    std::size_t skip(std::size_t pos) {
        std::size_t lines = 0;
        while (pos < in_.size()) {
            if (is_blank(in_[pos])) {
                ++pos;
            } else if (is_break(in_[pos])) {
                pos += in_[pos] == U'\r' && pos + 1 < in_.size() && in_[pos + 1] == U'\n' ? 2 : 1;
                if (++lines > kMaxPairLines) return std::u32string_view::npos;
                if (!prefix_) prefix_ = line_prefix(in_, anchor_);
                if (carries(in_, pos, *prefix_)) pos += prefix_->size();
            } else {
                break;
            }
        }
        return pos;
    }

private:
    std::u32string_view in_;
    std::size_t anchor_;
    std::optional<std::u32string_view> prefix_;
};

// ---- objects ------------------------------------------------------------------------------------

// A member of an object read from its text: its name and where its scalar value stands (quotes
// included), its content without them.
struct Member {
    std::u32string_view name;
    PairSpan value;
    std::u32string_view content;
};

// An object has few members before its pair; reading no more keeps every object's read short.
constexpr std::size_t kMaxMembers = 32;

// How long the quote that opens a quoted text at `pos` is: 1 for a quote, 2 for a quote escaped
// by a backslash (an object written inside a JSON string: {\"name\":\"DB_PASSWORD\"}), 0 for none.
std::size_t quote_width(std::u32string_view in, std::size_t pos) {
    if (pos < in.size() && (in[pos] == U'"' || in[pos] == U'\'')) return 1;
    if (pos + 1 < in.size() && in[pos] == U'\\' && in[pos + 1] == U'"') return 2;
    return 0;
}

// The end of the quoted text that opens at `open` with a quote `width` long, on its line: past its
// closing quote (inside a plain quote a backslash escapes the next character; an escaped quote
// closes at the next escaped one), or npos when the line holds none.
std::size_t quoted_end(std::u32string_view in, std::size_t open, std::size_t width = 1) {
    for (std::size_t k = open + width; k < in.size() && !is_break(in[k]); ++k) {
        if (width == 2) {
            if (in[k] == U'\\' && k + 1 < in.size() && in[k + 1] == U'"') return k + 2;
        } else if (in[k] == U'\\') {
            ++k;
        } else if (in[k] == in[open]) {
            return k + 1;
        }
    }
    return std::u32string_view::npos;
}

// The object, JSON or a YAML flow mapping, that opens at `open`: its scalar members up to its "}",
// to a member whose value is a list or an object (read on its own when the scan reaches it) or to
// anything that is no member. Returns where reading stopped, for the scan to go on there.
std::size_t read_object(std::u32string_view in, std::size_t open, std::vector<Member>& members) {
    members.clear();
    Gaps gaps(in, open);
    std::size_t pos = open + 1;
    while (members.size() < kMaxMembers) {
        pos = gaps.skip(pos);
        if (pos >= in.size() || in[pos] == U'}') return pos;
        Member member;
        if (const std::size_t width = quote_width(in, pos); width > 0) {
            const std::size_t end = quoted_end(in, pos, width);
            if (end == std::u32string_view::npos) return pos + width;
            member.name = in.substr(pos + width, end - pos - 2 * width);
            pos = end;
        } else {
            const std::size_t end = run_of(in, pos, is_pair_key_char);
            if (end == pos) return pos;
            member.name = in.substr(pos, end - pos);
            pos = end;
        }
        pos = run_of(in, pos, is_blank);
        if (pos >= in.size() || in[pos] != U':') return pos;
        pos = gaps.skip(pos + 1);
        if (pos >= in.size() || in[pos] == U'{' || in[pos] == U'[') return pos;
        std::size_t after_value = 0;
        if (const std::size_t width = quote_width(in, pos); width > 0) {
            const std::size_t end = quoted_end(in, pos, width);
            if (end == std::u32string_view::npos) return pos + width;
            // An escaped value keeps its escaped quotes: the string around it stays whole.
            member.value = width == 2 ? PairSpan{pos + 2, end - 2} : PairSpan{pos, end};
            member.content = in.substr(pos + width, end - pos - 2 * width);
            after_value = end;
        } else {
            // A plain scalar ends where the flow's own signs or its line do.
            std::size_t end = pos;
            while (end < in.size() && !is_break(in[end]) && in[end] != U',' && in[end] != U'}' && in[end] != U'{' &&
                   in[end] != U'[' && in[end] != U']') {
                ++end;
            }
            while (end > pos && is_blank(in[end - 1])) --end;
            if (end == pos) return pos;
            member.value = {pos, end};
            member.content = in.substr(pos, end - pos);
        }
        if (after_value == 0) after_value = member.value.end;
        members.push_back(member);
        pos = gaps.skip(after_value);
        if (pos >= in.size() || in[pos] != U',') return pos;
        ++pos;
    }
    return pos;
}

// The value member of an object whose name member names a credential, in either order.
void object_pair(const std::vector<Member>& members, std::vector<PairSpan>& spans) {
    for (const Member& name : members) {
        const Member32 name_role = member_role(name.name);
        if (name_role.role != PairRole::Name || !names_credential_key(name.content)) continue;
        for (const Member& m : members) {
            if (member_role(m.name).holds_value_of(name_role) && !m.content.empty() &&
                !m.content.starts_with(U"[REDACTED")) {
                spans.push_back(m.value);
            }
        }
    }
}

// ---- labelled blocks ----------------------------------------------------------------------------

// The label that stands right before the "{" at `open` on its line, quotes left out ("db_password"
// in `variable "db_password" {`), or an empty view.
std::u32string_view block_label(std::u32string_view in, std::size_t open) {
    std::size_t close = open;
    while (close > 0 && is_blank(in[close - 1])) --close;
    if (close == 0 || in[close - 1] != U'"') return {};
    const std::size_t end = close - 1;
    std::size_t start = end;
    while (start > 0 && end - start < kMaxPrefix && in[start - 1] != U'"' && !is_break(in[start - 1])) --start;
    if (start == 0 || in[start - 1] != U'"') return {};
    return in.substr(start, end - start);
}

constexpr std::u32string_view kDefault = U"default";

// The value of a `default` attribute whose name starts at `word`: quotes and all, to the line's
// end when it is not quoted (or to a brace, in a block written on one line), to the end of the
// text when its quote never closes. Lists and maps are no one value and stay. An empty span when
// there is none.
PairSpan default_value(std::u32string_view in, std::size_t word, bool one_line) {
    if (!in.substr(word).starts_with(kDefault)) return {0, 0};
    const std::size_t eq = run_of(in, word + kDefault.size(), is_blank);
    if (eq >= in.size() || in[eq] != U'=') return {0, 0};
    const std::size_t value = run_of(in, eq + 1, is_blank);
    if (value >= in.size() || is_break(in[value]) || in[value] == U'[' || in[value] == U'{' ||
        in.substr(value).starts_with(U"[REDACTED")) {
        return {0, 0};
    }
    if (in[value] == U'"') {
        const std::size_t close = quoted_end(in, value);
        return {value, close == std::u32string_view::npos ? in.size() : close};
    }
    std::size_t end = value;
    while (end < in.size() && !is_break(in[end]) && !(one_line && (in[end] == U'}' || in[end] == U'{'))) ++end;
    while (end > value && is_blank(in[end - 1])) --end;
    return {value, end};
}

// The value of the `default` attribute of a block whose label names a credential (Terraform's
// `variable "db_password" {`): on a later line of the block, or right after the "{" of a block
// written on one line (`variable "db_password" { default = "…" }`, which holds one attribute).
void labelled_block_default(std::u32string_view in, std::size_t open, std::vector<PairSpan>& spans) {
    // A block opened over and over on one line is read only at its "{"; one that closes its line
    // is read no further than kMaxPairLines lines, so that blocks opened over and over cost each
    // line a bounded number of reads.
    const std::size_t line_break = run_of(in, open + 1, is_blank);
    if (line_break >= in.size()) return;
    if (!is_break(in[line_break])) {
        if (!in.substr(line_break).starts_with(kDefault) || !names_credential_key(block_label(in, open))) return;
        if (const PairSpan value = default_value(in, line_break, true); value.end > value.start) spans.push_back(value);
        return;
    }
    if (!names_credential_key(block_label(in, open))) return;
    std::size_t depth = 1;
    std::size_t lines = 0;
    for (std::size_t k = line_break; k < in.size() && depth > 0;) {
        const char32_t c = in[k];
        if (c == U'"') {
            const std::size_t end = quoted_end(in, k);
            k = end == std::u32string_view::npos ? line_end(in, k) : end;
            continue;
        }
        if (c == U'{') ++depth;
        if (c == U'}') --depth;
        ++k;
        if (!is_break(c)) continue;
        if (++lines > kMaxPairLines) return;
        // A line of the block itself.
        const std::size_t word = run_of(in, k, is_blank);
        if (depth != 1 || !in.substr(word).starts_with(kDefault)) continue;
        const std::size_t eq = run_of(in, word + kDefault.size(), is_blank);
        if (eq >= in.size() || in[eq] != U'=') continue;
        if (const PairSpan value = default_value(in, word, false); value.end > value.start) spans.push_back(value);
        return;
    }
}

// ---- markup -------------------------------------------------------------------------------------

bool is_markup_char(char32_t c) { return is_pair_key_char(c) || c == U':'; }

std::u32string_view local_part(std::u32string_view name) {
    if (const std::size_t colon = name.rfind(U':'); colon != std::u32string_view::npos) name.remove_prefix(colon + 1);
    return name;
}

// A start tag read from its "<" to its ">", over up to kMaxPairLines lines: whether a key or name
// attribute names a credential, and where its value attribute's content stands.
struct Tag {
    std::u32string_view name;
    std::size_t end = 0;  // past the ">", or where reading stopped
    bool closed = false;  // a ">" ends it
    bool empty = false;   // "/>" ends it
    bool named = false;   // its key or name attribute names a credential
    PairSpan value{0, 0};
};

Tag read_tag(std::u32string_view in, std::size_t lt, Gaps& gaps) {
    Tag tag;
    std::size_t k = run_of(in, lt + 1, is_markup_char);
    tag.name = in.substr(lt + 1, k - lt - 1);
    tag.end = k;
    if (tag.name.empty()) return tag;
    while (true) {
        k = gaps.skip(k);
        if (k >= in.size()) break;
        if (in[k] == U'>' || (in[k] == U'/' && k + 1 < in.size() && in[k + 1] == U'>')) {
            tag.empty = in[k] == U'/';
            tag.closed = true;
            k += tag.empty ? 2 : 1;
            break;
        }
        const std::size_t attribute_end = run_of(in, k, is_markup_char);
        if (attribute_end == k) break;
        const std::u32string_view attribute = local_part(in.substr(k, attribute_end - k));
        const std::size_t eq = run_of(in, attribute_end, is_blank);
        if (eq >= in.size() || in[eq] != U'=') {
            k = attribute_end;
            continue;
        }
        const std::size_t open = run_of(in, eq + 1, is_blank);
        if (open >= in.size() || (in[open] != U'"' && in[open] != U'\'')) {
            k = open;
            break;
        }
        std::size_t close = open + 1;
        while (close < in.size() && in[close] != in[open] && !is_break(in[close])) ++close;
        if (close >= in.size() || in[close] != in[open]) {
            k = close;
            break;
        }
        const std::u32string_view content = in.substr(open + 1, close - open - 1);
        if ((attribute == U"key" || attribute == U"name") && names_credential_key(content)) tag.named = true;
        if (attribute == U"value" && tag.value.end == 0) tag.value = {open + 1, close};
        k = close + 1;
    }
    tag.end = k;
    return tag;
}

// The text of the element whose start tag ends at `from`, up to its closing tag over up to
// kMaxPairLines lines (white space around it left out), or an empty span: nested markup, a text
// already replaced or no closing tag.
PairSpan element_text(std::u32string_view in, std::size_t from, Gaps& gaps) {
    const std::size_t start = gaps.skip(from);
    if (start >= in.size() || in[start] == U'<' || in.substr(start).starts_with(U"[REDACTED")) return {0, 0};
    std::size_t k = start;
    std::size_t lines = 0;
    while (k < in.size() && !(in[k] == U'<' && k + 1 < in.size() && in[k + 1] == U'/')) {
        if (in[k] == U'<') return {0, 0};
        if (in[k] == U'\n' && ++lines > kMaxPairLines) return {0, 0};
        ++k;
    }
    if (k >= in.size()) return {0, 0};
    std::size_t end = k;
    while (end > start && is_space(in[end - 1])) --end;
    return {start, end};
}

// What stands at `lt`, a tag's "<", in markup pairs: a <name> or <key> element that names a
// credential and the <value> element after it, or a tag whose key or name attribute names one and
// its value attribute on a later line. Returns where the scan goes on.
std::size_t markup_pair(std::u32string_view in, std::size_t lt, std::vector<PairSpan>& spans) {
    Gaps gaps(in, lt);
    const Tag tag = read_tag(in, lt, gaps);
    if (tag.name.empty()) return lt + 1;
    if (tag.named && tag.value.end > tag.value.start && !in.substr(tag.value.start).starts_with(U"[REDACTED")) {
        spans.push_back(tag.value);
    }
    const Member32 name_role = member_role(local_part(tag.name));
    if (!tag.closed || tag.empty || name_role.role != PairRole::Name) return tag.end;
    // The name's text, its closing tag, then the <value> element.
    const std::size_t text_start = run_of(in, tag.end, is_blank);
    const std::size_t text_end = run_of(in, text_start, is_pair_key_char);
    if (!names_credential_key(in.substr(text_start, text_end - text_start))) return tag.end;
    const std::u32string_view closing = in.substr(run_of(in, text_end, is_blank));
    if (!closing.starts_with(U"</") || !closing.substr(2).starts_with(tag.name) ||
        closing.size() <= 2 + tag.name.size() || closing[2 + tag.name.size()] != U'>') {
        return tag.end;
    }
    const std::size_t after = run_of(in, text_end, is_blank) + 3 + tag.name.size();
    const std::size_t next = gaps.skip(after);
    if (next >= in.size() || in[next] != U'<') return after;
    const Tag value = read_tag(in, next, gaps);
    if (!value.closed || value.empty || !member_role(local_part(value.name)).holds_value_of(name_role)) return after;
    const PairSpan text = element_text(in, value.end, gaps);
    if (text.end <= text.start) return value.end;
    spans.push_back(text);
    return text.end;
}

// ---- pairs on a command line --------------------------------------------------------------------

// An option or a piece of a list of pairs on a command line that names a pair's name or holds its
// value ("--name /prod/db/password", "ParameterValue=X"): its role, where its value stands (quotes
// included) and the value without them.
struct CommandMember {
    Member32 role;
    PairSpan value;
    std::u32string_view content;
};

// A command has few options; reading no more keeps every command's pairing short.
constexpr std::size_t kMaxCommandMembers = 32;

// The end of the command-line word that starts at `k`: quoted parts run to their closing quote on
// the line, the word to the next white space.
std::size_t shell_word_end(std::u32string_view in, std::size_t k, std::size_t stop) {
    while (k < stop && !is_blank(in[k])) {
        if (in[k] == U'"' || in[k] == U'\'') {
            const std::size_t close = in.substr(k + 1, stop - k - 1).find(in[k]);
            k = close == std::u32string_view::npos ? stop : k + close + 2;
        } else {
            ++k;
        }
    }
    return std::min(k, stop);
}

// The values of the members whose name member names a credential.
void pair_up(const std::vector<CommandMember>& members, std::vector<PairSpan>& spans) {
    for (const CommandMember& name : members) {
        if (name.role.role != PairRole::Name || !names_credential_key(name.content)) continue;
        for (const CommandMember& m : members) {
            if (m.role.holds_value_of(name.role) && !m.content.empty() && !m.content.starts_with(U"[REDACTED")) {
                spans.push_back(m.value);
            }
        }
    }
}

// A word that lists pairs as "Name=…,Value=…", as the AWS CLI's shorthand writes a parameter
// ("ParameterKey=DBPassword,ParameterValue=X,UsePreviousValue=false"): its pieces are paired
// among themselves.
void listed_pairs(std::u32string_view in, std::size_t start, std::size_t end, std::vector<PairSpan>& spans) {
    const Span inner = unquoted(in, {start, end});
    const std::u32string_view text = in.substr(inner.start, inner.end - inner.start);
    if (text.find(U',') == std::u32string_view::npos || text.find(U'=') == std::u32string_view::npos) return;
    const std::size_t base = inner.start;
    std::vector<CommandMember> members;
    for (std::size_t a = 0; a < text.size() && members.size() < kMaxCommandMembers;) {
        std::size_t b = text.find(U',', a);
        if (b == std::u32string_view::npos) b = text.size();
        const std::size_t eq = text.substr(a, b - a).find(U'=');
        if (eq != std::u32string_view::npos && eq > 0) {
            const std::size_t value = a + eq + 1;
            members.push_back({member_role(text.substr(a, eq)), {base + value, base + b}, text.substr(value, b - value)});
        }
        a = b + 1;
    }
    pair_up(members, spans);
}

// Pairs on command lines: an option that names a pair and one that holds its value, in the same
// command ("aws ssm put-parameter --name /prod/db/password --value X", "--parameter-name" with
// "--parameter-value"), and the pieces of a word that lists pairs. Each word is read once.
void command_line_pairs(std::u32string_view in, std::vector<PairSpan>& spans) {
    std::vector<CommandMember> members;
    for (std::size_t line = 0; line < in.size();) {
        const std::size_t stop = line_end(in, line);
        members.clear();
        for (std::size_t k = run_of(in, line, is_blank); k < stop; k = run_of(in, k, is_blank)) {
            const std::size_t end = shell_word_end(in, k, stop);
            const std::u32string_view word = in.substr(k, end - k);
            if (word == U";" || word == U"|" || word == U"||" || word == U"&&") {
                pair_up(members, spans);
                members.clear();
                k = end;
                continue;
            }
            std::size_t name = k;
            while (name < end && in[name] == U'-') ++name;
            if (name == k || name - k > 2 || name == end) {
                listed_pairs(in, k, end, spans);
                k = end;
                continue;
            }
            const std::size_t eq = in.substr(name, end - name).find(U'=');
            const std::size_t name_end = eq == std::u32string_view::npos ? end : name + eq;
            const Member32 role = member_role(in.substr(name, name_end - name));
            k = end;
            if (role.role == PairRole::None) continue;
            PairSpan value{name_end + 1, end};
            if (eq == std::u32string_view::npos) {
                const std::size_t next = run_of(in, end, is_blank);
                if (next >= stop || in[next] == U'-') continue;
                value = {next, shell_word_end(in, next, stop)};
                k = value.end;
            }
            const Span text = unquoted(in, {value.start, value.end});
            if (members.size() < kMaxCommandMembers) {
                members.push_back({role, value, in.substr(text.start, text.end - text.start)});
            }
        }
        pair_up(members, spans);
        line = stop < in.size() ? stop + 1 : stop;
    }
}

}  // namespace
}  // namespace named_pairs

// Each "{" and "<" is read once. An object's read stops at the first "{" outside its strings and
// a tag's scan goes on past the tag, so only an object inside a string is read twice, and the pass
// stays linear in practice whatever the text holds.
void redact_named_values(std::u32string_view in, std::u32string& out) {
    using named_pairs::Member;
    using named_pairs::PairSpan;
    out.clear();
    out.reserve(in.size());
    std::vector<PairSpan> spans;
    std::vector<Member> members;
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] == U'{') {
            // Reading goes on inside what the object's read passed over: an object in a string
            // ("{\"env\": \"{name: …}\"}") or markup in one is read on its own.
            named_pairs::read_object(in, i, members);
            named_pairs::object_pair(members, spans);
            named_pairs::labelled_block_default(in, i, spans);
            ++i;
        } else if (in[i] == U'<') {
            i = std::max(named_pairs::markup_pair(in, i, spans), i + 1);
        } else {
            ++i;
        }
    }
    named_pairs::command_line_pairs(in, spans);
    std::ranges::sort(spans, {}, &PairSpan::start);
    std::size_t copied = 0;
    for (const PairSpan& span : spans) {
        if (span.start < copied || span.end <= span.start) continue;
        out.append(in.substr(copied, span.start - copied));
        append(out, kRedacted);
        copied = span.end;
    }
    out.append(in.substr(copied));
}

}  // namespace tembrix::reports::detail
