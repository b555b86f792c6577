#include "reports/redaction.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "common/text.hpp"
#include "config/data_dir.hpp"

namespace tembrix::reports {

namespace {

// Compared case-sensitively. macOS keeps homes under /Users and temporary files under /private,
// /var and /tmp; Linux keeps homes under /home and /root and per-user runtime files (sockets,
// keyrings) under /run/user.
constexpr std::array<std::u32string_view, 8> kLocalPathPrefixes{
    U"/Users/", U"/private/", U"/var/", U"/tmp/", U"~/", U"/home/", U"/root/", U"/run/user/"};

constexpr std::array<std::string_view, 5> kSensitiveParts{"token", "secret", "password", "apikey", "authorization"};
constexpr std::string_view kSensitiveSuffix = "email";
constexpr std::array<std::string_view, 4> kPathKeySuffixes{"_path", "_dir", "_root", "_roots"};

constexpr std::size_t kMaxAddressLength = 254;

bool is_ascii_alnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Every pass tests nearly every character for white space, and most text is ASCII.
bool is_space(char32_t c) {
    if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
    return text::is_unicode_whitespace(c);
}

bool is_terminator(char32_t c) {
    switch (c) {
        case U'"': case U'\'': case U'(': case U')': case U',': case U';':
        case U'<': case U'>': case U'[': case U']': case U'{': case U'}':
            return true;
        default: return is_space(c);
    }
}

bool is_key_char(char32_t c) { return is_ascii_alnum(c) || c == U'-' || c == U'.' || c == U'_'; }

bool is_address_char(char32_t c) {
    return is_ascii_alnum(c) || c == U'%' || c == U'+' || c == U'-' || c == U'.' || c == U'@' || c == U'_';
}

char32_t ascii_lower(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

std::u32string decode(std::string_view text) {
    const std::string valid = text::repair_utf8(text);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t pos = 0; pos < valid.size();) {
        char32_t c = 0;
        pos += text::decode_utf8(valid, pos, c);
        out.push_back(c);
    }
    return out;
}

std::string encode(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (const char32_t c : chars) text::append_utf8(out, c);
    return out;
}

// Key characters are ASCII, so a run of them converts one to one.
std::string ascii_text(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (const char32_t c : chars) out.push_back(static_cast<char>(c));
    return out;
}

void append(std::u32string& out, std::string_view ascii) { out.append(ascii.begin(), ascii.end()); }

bool local_path_at(std::u32string_view chars, std::size_t pos) {
    const std::u32string_view rest = chars.substr(pos);
    for (const std::u32string_view prefix : kLocalPathPrefixes) {
        if (rest.starts_with(prefix)) return true;
    }
    return false;
}

std::size_t next_terminator(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && !is_terminator(chars[pos])) ++pos;
    return pos;
}

std::size_t skip_whitespace(std::u32string_view chars, std::size_t pos) {
    while (pos < chars.size() && is_space(chars[pos])) ++pos;
    return pos;
}

std::u32string redact_local_paths(std::u32string_view in) {
    std::u32string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        if (local_path_at(in, i)) {
            append(out, kRedactedLocalPath);
            i = next_terminator(in, i);  // the terminator itself is kept
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

// The authorization scheme whose credential follows it after white space.
constexpr std::u32string_view kBearer = U"bearer";

bool starts_with_bearer(std::u32string_view chars, std::size_t pos) {
    if (chars.size() - pos < kBearer.size()) return false;
    for (std::size_t k = 0; k < kBearer.size(); ++k) {
        if (ascii_lower(chars[pos + k]) != kBearer[k]) return false;
    }
    return true;
}

// Where the value that starts at `pos` ends (exclusive).
std::size_t value_end(std::u32string_view in, std::size_t pos, bool authorization) {
    const char32_t first = in[pos];
    if (first == U'"' || first == U'\'') {
        const std::size_t close = in.find(first, pos + 1);
        return close == std::u32string_view::npos ? in.size() : close + 1;
    }
    // "Bearer" and the credential after it are one value: both words go.
    if (authorization && starts_with_bearer(in, pos)) {
        return next_terminator(in, skip_whitespace(in, pos + kBearer.size()));
    }
    return next_terminator(in, pos);
}

// ---- the data directory ----------------------------------------------------------------------

// The data directory's path may hold spaces, which end an ordinary path: it is matched whole,
// and whatever follows it up to the next terminator (a file inside it) goes with it.
std::u32string redact_private_paths(std::u32string_view in, std::span<const std::u32string> paths) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const auto match = std::ranges::find_if(paths, [&](const std::u32string& p) {
            return !p.empty() && in.substr(i).starts_with(p);
        });
        if (match == paths.end()) {
            out.push_back(in[i++]);
            continue;
        }
        append(out, kRedactedLocalPath);
        i = next_terminator(in, i + match->size());
    }
    return out;
}

// ---- private key blocks -------------------------------------------------------------------------

constexpr std::u32string_view kBeginMarker = U"-----BEGIN ";
constexpr std::u32string_view kEndMarker = U"-----END ";
constexpr std::u32string_view kPrivateKeyTail = U"PRIVATE KEY-----";

// From a "-----BEGIN … PRIVATE KEY-----" line through the matching END line's marker, or to the
// end of the text when the END is missing.
std::u32string redact_private_key_blocks(std::u32string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const std::size_t begin = in.find(kBeginMarker, i);
        if (begin == std::u32string_view::npos) {
            out.append(in.substr(i));
            break;
        }
        const std::size_t line_end = std::min(in.find(U'\n', begin), in.size());
        const std::size_t tail = in.find(kPrivateKeyTail, begin);
        if (tail == std::u32string_view::npos || tail > line_end) {
            out.append(in.substr(i, begin + 1 - i));
            i = begin + 1;
            continue;
        }
        std::size_t end = in.size();
        if (const std::size_t end_marker = in.find(kEndMarker, tail + kPrivateKeyTail.size());
            end_marker != std::u32string_view::npos) {
            if (const std::size_t end_tail = in.find(kPrivateKeyTail, end_marker);
                end_tail != std::u32string_view::npos) {
                end = end_tail + kPrivateKeyTail.size();
            }
        }
        out.append(in.substr(i, begin - i));
        append(out, kRedacted);
        i = end;
    }
    return out;
}

// ---- URL user info --------------------------------------------------------------------------

// "scheme://user:password@host": the user and the password go, the host stays.
std::u32string redact_url_user_info(std::u32string_view in) {
    constexpr std::u32string_view kSchemeEnd = U"://";
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (!in.substr(i).starts_with(kSchemeEnd)) {
            out.push_back(in[i++]);
            continue;
        }
        out.append(kSchemeEnd);
        const std::size_t start = i + kSchemeEnd.size();
        std::size_t k = start;
        while (k < in.size() && !is_terminator(in[k]) && in[k] != U'/' && in[k] != U'?' && in[k] != U'#' &&
               in[k] != U'@') {
            ++k;
        }
        if (k < in.size() && in[k] == U'@' && k > start) {
            append(out, kRedacted);
            i = k;
        } else {
            i = start;
        }
    }
    return out;
}

// ---- well-known token shapes ----------------------------------------------------------------

bool is_token_char(char32_t c) { return is_ascii_alnum(c) || c == U'_' || c == U'-'; }
bool is_upper_alnum(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

struct TokenShape {
    std::u32string_view prefix;
    std::size_t min_rest;          // characters after the prefix
    bool upper_alnum_rest = false;  // AWS key ids: [A-Z0-9] only
};

// Provider prefixes whose tokens are secrets wherever they appear, whatever names them.
constexpr std::array<TokenShape, 16> kTokenShapes{{
    {U"sk-", 16},           {U"AKIA", 16, true},    {U"ASIA", 16, true},  {U"ghp_", 16},
    {U"gho_", 16},          {U"ghs_", 16},          {U"ghu_", 16},        {U"ghr_", 16},
    {U"github_pat_", 16},   {U"glpat-", 12},        {U"xoxa-", 8},        {U"xoxb-", 8},
    {U"xoxp-", 8},          {U"xoxr-", 8},          {U"xoxs-", 8},        {U"xoxe-", 8},
}};

std::size_t run_of(std::u32string_view in, std::size_t pos, bool (*accepts)(char32_t)) {
    while (pos < in.size() && accepts(in[pos])) ++pos;
    return pos;
}

// The end of a token that starts at `pos`, or `pos` when none does.
std::size_t token_end(std::u32string_view in, std::size_t pos) {
    const std::u32string_view rest = in.substr(pos);
    for (const TokenShape& shape : kTokenShapes) {
        if (!rest.starts_with(shape.prefix)) continue;
        const std::size_t body = pos + shape.prefix.size();
        const std::size_t end = run_of(in, body, shape.upper_alnum_rest ? is_upper_alnum : is_token_char);
        if (end - body >= shape.min_rest) return run_of(in, end, is_token_char);
    }
    // A JSON Web Token: three base64url parts joined by dots, the first one an encoded "{".
    if (rest.starts_with(U"eyJ")) {
        const std::size_t header = run_of(in, pos, is_token_char);
        if (header < in.size() && in[header] == U'.') {
            const std::size_t payload = run_of(in, header + 1, is_token_char);
            if (payload > header + 1 && payload < in.size() && in[payload] == U'.') {
                return run_of(in, payload + 1, is_token_char);
            }
        }
    }
    return pos;
}

std::u32string redact_tokens(std::u32string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const bool word_start = i == 0 || !is_token_char(in[i - 1]);
        if (const std::size_t end = word_start ? token_end(in, i) : i; end > i) {
            append(out, kRedacted);
            i = end;
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

// Looks at whole runs of key characters: a shorter run ending at the same place is sensitive
// only when the whole run is, and it meets the same separator, so testing each run once gives
// the character-by-character answer in linear time.
std::u32string redact_settings(std::u32string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        // A key in quotes, as dumps of maps write it ('KEY': 'value', "key": "value").
        const bool quoted = (in[i] == U'"' || in[i] == U'\'') && i + 1 < in.size() && is_key_char(in[i + 1]);
        if (!quoted && !is_key_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        const std::size_t key_start = quoted ? i + 1 : i;
        std::size_t run_end = key_start;
        while (run_end < in.size() && is_key_char(in[run_end])) ++run_end;
        std::size_t key_end = run_end;
        if (quoted) {
            if (run_end >= in.size() || in[run_end] != in[i]) {
                out.push_back(in[i++]);
                continue;
            }
            key_end = run_end + 1;  // the closing quote
        }
        const std::size_t separator = skip_whitespace(in, key_end);
        const std::string key = ascii_text(in.substr(key_start, run_end - key_start));
        const bool setting = separator < in.size() && (in[separator] == U'=' || in[separator] == U':');
        if (!setting || !is_sensitive_key(key)) {
            if (quoted) {
                out.push_back(in[i++]);  // the key itself is looked at again, unquoted
            } else {
                out.append(in.substr(i, run_end - i));
                i = run_end;
            }
            continue;
        }
        const std::size_t value = skip_whitespace(in, separator + 1);
        out.append(in.substr(i, value - i));  // key, white space, separator, white space
        if (value == in.size()) break;
        const std::size_t end = value_end(in, value, normalize_key(key).find("authorization") != std::string::npos);
        // A value that starts at a terminator is empty: nothing to hide, and the terminator is
        // copied like any other character.
        if (end > value) append(out, kRedacted);
        i = end;
    }
    return out;
}

bool is_address(std::u32string_view word) {
    if (word.size() > kMaxAddressLength) return false;
    const std::size_t at = word.find(U'@');
    if (at == std::u32string_view::npos || at == 0) return false;
    const std::u32string_view domain = word.substr(at + 1);
    return !domain.empty() && domain.find(U'@') == std::u32string_view::npos &&
           domain.find(U'.') != std::u32string_view::npos && domain.front() != U'.' && word.back() != U'.';
}

std::u32string redact_addresses(std::u32string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (!is_address_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < in.size() && is_address_char(in[end])) ++end;
        const std::u32string_view word = in.substr(i, end - i);
        if (is_address(word)) {
            append(out, kRedacted);
        } else {
            out.append(word);
        }
        i = end;
    }
    return out;
}

// Nothing the engine writes nests this deep; a container below it is replaced whole, so the walk
// (and the writer after it) stays within a small, fixed stack whatever a file holds.
constexpr std::size_t kMaxRedactDepth = 64;

template <typename Json>
bool replaced_when_too_deep(Json& value, std::size_t depth) {
    if (depth < kMaxRedactDepth || !(value.is_array() || value.is_object())) return false;
    value = std::string(kRedacted);
    return true;
}

template <typename Json>
void all_strings(Json& value, std::size_t depth) {
    if (replaced_when_too_deep(value, depth)) return;
    if (value.is_array() || value.is_object()) {
        for (auto& element : value) all_strings(element, depth + 1);
    } else if (value.is_string()) {
        if (!value.template get_ref<const std::string&>().empty()) value = std::string(kRedactedLocalPath);
    } else {
        value = std::string(kRedactedLocalPath);
    }
}

template <typename Json>
void config_value(Json& value, const std::optional<std::string>& key, bool bundle, std::size_t depth) {
    if (replaced_when_too_deep(value, depth)) return;
    const bool path_key = key && is_path_key(*key);
    if (value.is_string()) {
        const auto& text = value.template get_ref<const std::string&>();
        if (path_key || looks_like_local_path(text)) {
            value = std::string(kRedactedLocalPath);
        } else if (bundle) {
            value = redact_text(text);
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            if (path_key) {
                all_strings(element, depth + 1);
            } else {
                config_value(element, key, bundle, depth + 1);
            }
        }
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& name = it.key();
            if (is_sensitive_key(name)) {
                it.value() = std::string(kRedacted);
            } else if (is_path_key(name)) {
                all_strings(it.value(), depth + 1);
            } else {
                config_value(it.value(), std::optional<std::string>(name), bundle, depth + 1);
            }
        }
    }
}

}  // namespace

std::string normalize_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_ascii_alnum(byte)) out.push_back(static_cast<char>(ascii_lower(byte)));
    }
    return out;
}

bool is_sensitive_key(std::string_view key) {
    const std::string normalized = normalize_key(key);
    for (const std::string_view part : kSensitiveParts) {
        if (normalized.find(part) != std::string::npos) return true;
    }
    return normalized.ends_with(kSensitiveSuffix);
}

bool is_path_key(std::string_view key) {
    const std::string lowered = text::to_lower_ascii(text::trim_unicode(key));
    for (const std::string_view suffix : kPathKeySuffixes) {
        if (lowered.ends_with(suffix)) return true;
    }
    return false;
}

bool looks_like_local_path(std::string_view text) {
    const std::u32string chars = decode(text::trim_unicode(text));
    return local_path_at(chars, 0);
}

void redact_all_strings(json::Sorted& value) { all_strings(value, 0); }
void redact_all_strings(json::Ordered& value) { all_strings(value, 0); }

void redact_config_value(json::Sorted& value, const std::optional<std::string>& key) {
    config_value(value, key, false, 0);
}
void redact_config_value(json::Ordered& value, const std::optional<std::string>& key) {
    config_value(value, key, false, 0);
}

void redact_bundle_value(json::Sorted& value, const std::optional<std::string>& key) {
    config_value(value, key, true, 0);
}
void redact_bundle_value(json::Ordered& value, const std::optional<std::string>& key) {
    config_value(value, key, true, 0);
}

json::Sorted redacted_copy(const json::Sorted& value) {
    json::Sorted copy = value;
    redact_bundle_value(copy);
    return copy;
}

json::Ordered redacted_copy(const json::Ordered& value) {
    json::Ordered copy = value;
    redact_bundle_value(copy);
    return copy;
}

std::string redact_text(std::string_view text) {
    const std::filesystem::path data = data_dir();
    // Only an absolute path is the user's own; "./tembrix_data" names nothing private.
    if (!data.is_absolute()) return redact_text(text, {});
    return redact_text(text, std::vector<std::string>{data.string()});
}

std::string redact_text(std::string_view text, std::span<const std::string> private_paths) {
    std::vector<std::u32string> paths;
    for (const std::string& path : private_paths) {
        std::u32string chars = decode(path);
        while (chars.size() > 1 && chars.back() == U'/') chars.pop_back();
        paths.push_back(std::move(chars));
    }
    std::u32string chars = redact_private_key_blocks(decode(text));
    chars = redact_local_paths(redact_private_paths(chars, paths));
    chars = redact_settings(redact_url_user_info(chars));
    return encode(redact_addresses(redact_tokens(chars)));
}

std::string redact_private_key_blocks(std::string_view text) {
    return encode(redact_private_key_blocks(decode(text)));
}

}  // namespace tembrix::reports
