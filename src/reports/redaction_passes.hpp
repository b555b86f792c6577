// The passes of free-text redaction over a text decoded into characters, and the character
// classes they share. Internal to the redaction module: its interface is reports/redaction.hpp.
// Each pass reads `in` whole and writes its result into `out`, cleared first.
#pragma once

#include <algorithm>
#include <array>
#include <utility>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "reports/redaction.hpp"

namespace tembrix::reports::detail {

inline bool is_ascii_alnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Every pass tests nearly every character for white space, and most text is ASCII.
inline bool is_space(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return text::is_unicode_whitespace(c);
}

inline bool is_terminator(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case U'(': case U')': case U',': case U';':
        case U'<': case U'>': case U'[': case U']': case U'{': case U'}':
            return true;
        default: return is_space(c);
    }
}

inline char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

inline void append(std::u32string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

// The next `wanted` character at or after a position, found with a cursor that only moves
// forward: a pass that asks with ever later positions pays one scan for all its questions.
class NextOf {
public:
    NextOf(std::u32string_view in, char32_t wanted) : in_(in), wanted_(wanted) {}
    std::size_t at_or_after(std::size_t from) {
        if (!searched_ || at_ < from) {
            at_ = std::min(in_.find(wanted_, from), in_.size());
            searched_ = true;
        }
        return at_;
    }

private:
    std::u32string_view in_;
    char32_t wanted_;
    std::size_t at_ = 0;
    bool searched_ = false;
};

inline std::size_t next_terminator(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && !is_terminator(chars[pos])) ++pos;
    return pos;
}

inline std::size_t line_end(std::u32string_view in, std::size_t pos) {
    while (pos < in.size() && in[pos] != U'\n' && in[pos] != U'\r') ++pos;
    return pos;
}

inline std::size_t run_of(std::u32string_view in, std::size_t pos, bool (*accepts)(char32_t)) {
    while (pos < in.size() && accepts(in[pos])) ++pos;
    return pos;
}

// What a member or an element stands for in a pair of a name and its value.
enum class PairRole { None, Name, Value };

// A member's role and the stem before its role word: "name", "key", "Name" and "Key" name a pair,
// "value" and "Value" hold its value, alone or closing a longer name after a change of case or a
// "_", "-" or "." ("ParameterKey" and "ParameterValue", as CloudFormation writes its parameters;
// "secret_name"); "monkey" has no role. A value member goes with a name member when it is bare or
// of the same stem ("ParameterValue" with "ParameterKey", not with "OwnerName").
template <typename Char>
struct PairMember {
    PairRole role = PairRole::None;
    std::basic_string_view<Char> stem;

    [[nodiscard]] bool holds_value_of(const PairMember& name) const {
        return role == PairRole::Value && name.role == PairRole::Name && (stem.empty() || stem == name.stem);
    }
};

template <typename Char>
PairMember<Char> pair_member(std::basic_string_view<Char> member) {
    constexpr std::array<std::pair<std::string_view, PairRole>, 6> kWords{{{"name", PairRole::Name},
                                                                           {"key", PairRole::Name},
                                                                           {"value", PairRole::Value},
                                                                           {"Name", PairRole::Name},
                                                                           {"Key", PairRole::Name},
                                                                           {"Value", PairRole::Value}}};
    for (const auto& [word, role] : kWords) {
        if (member.size() < word.size()) continue;
        const auto tail = member.substr(member.size() - word.size());
        if (!std::ranges::equal(tail, word, [](Char a, char b) { return a == static_cast<Char>(b); })) continue;
        const auto stem = member.substr(0, member.size() - word.size());
        if (stem.empty()) return {role, stem};
        const Char last = stem.back();
        const bool parted = last == Char('_') || last == Char('-') || last == Char('.');
        const bool hump = word.front() >= 'A' && word.front() <= 'Z' && last >= Char('a') && last <= Char('z');
        if (parted || hump) return {role, parted ? stem.substr(0, stem.size() - 1) : stem};
    }
    return {};
}

// A pair's name as a key: a name that is a path ("/prod/db/password", as a parameter store names
// its entries) by its last part.
template <typename Char>
std::basic_string_view<Char> pair_name_key(std::basic_string_view<Char> name) {
    const std::size_t slash = name.rfind(Char('/'));
    return slash == std::basic_string_view<Char>::npos ? name : name.substr(slash + 1);
}

// Whether a local-path prefix starts at `pos`.
bool local_path_at(std::u32string_view chars, std::size_t pos);
// The given private paths, each matched whole, spaces and all, with what follows up to the next
// terminator.
void redact_private_paths(std::u32string_view in, std::span<const std::u32string> paths, std::u32string& out);
// Local paths (see redact_text).
void redact_local_paths(std::u32string_view in, std::u32string& out);
// Private key blocks (see redact_text).
void redact_private_key_blocks(std::u32string_view in, KeyBlockStart start, std::u32string& out);
// The user and the whole password of "scheme://user:password@host".
void redact_url_user_info(std::u32string_view in, std::u32string& out);
// Passwords given on a command line: to a flag of a program that takes one there, at the place of
// an argument that is one (htpasswd -b, sqlplus user/password@db), in a .netrc entry.
void redact_password_flags(std::u32string_view in, std::u32string& out);
// Values on the lines below a key that names a credential: YAML block scalars ("secret: |" and
// the lines indented under it), plain values and block lists, list elements below "key: [", and
// XML elements' text over several lines.
void redact_block_scalars(std::u32string_view in, std::u32string& out);
// The value of a YAML mapping's "value:" entry below a "name:" or "key:" entry that names a
// credential ("- name: DB_PASSWORD" then "  value: hunter2").
void redact_named_entries(std::u32string_view in, std::u32string& out);
// The value beside a name that names a credential in an object ({"name": "API_TOKEN", "value":
// "X"}, on one line or over several) and in markup (<name>password</name><value>X</value>, and a
// key attribute's value attribute on a later line of its tag).
void redact_named_values(std::u32string_view in, std::u32string& out);
// Values named by a key in markup: an element's text (<password>X</password>) and the value
// attribute beside a key or name attribute (<add key="ApiKey" value="X"/>).
void redact_markup(std::u32string_view in, std::u32string& out);
// Values of settings whose key names a credential (see redact_text), and the element after a
// quoted key in a list.
void redact_settings(std::u32string_view in, std::u32string& out);
// Whether a key whose last word is "file", "path" or "dir" is given a location rather than a
// secret: a value, perhaps quoted, that starts with "/", "./" or "~/" (--token-file=/run/x).
bool names_location(std::string_view key, std::u32string_view value);
// Whether a text is padded base64 with more than lower-case letters in it: the "auth" of a
// container registry's config is base64 of "user:password", while "required" or "none" are words.
bool is_base64_credential(std::u32string_view text);
// Passwords that statements name by a key word: SQL's "PASSWORD '…'", "IDENTIFIED BY '…'" and
// "IDENTIFIED WITH <plugin> BY '…'", and a text PowerShell pipes into ConvertTo-SecureString.
void redact_statement_passwords(std::u32string_view in, std::u32string& out);
// Whether the word at `pos` is the plugin that SQL's "IDENTIFIED WITH <plugin>" names
// (caching_sha2_password): a name, not a key before its value.
bool names_sql_plugin(std::u32string_view in, std::size_t pos);
// The end of a token of a short prefix and a body of hex or lower-case letters and digits that
// starts at `pos`, which starts a word ("squ_<hex>", "lsv2_pt_<hex>_<hex>"), or `pos`.
std::size_t prefixed_token_end(std::u32string_view in, std::size_t pos);
// Provider tokens, webhook secrets and bare Bearer credentials.
void redact_tokens(std::u32string_view in, std::u32string& out);
// Tokens of no known shape whose characters look drawn at random.
void redact_random_tokens(std::u32string_view in, std::u32string& out);
// E-mail addresses.
void redact_addresses(std::u32string_view in, std::u32string& out);

}  // namespace tembrix::reports::detail
