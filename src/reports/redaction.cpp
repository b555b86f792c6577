#include "reports/redaction.hpp"

#include <array>
#include <cstddef>

#include "common/text.hpp"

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

// Looks at whole runs of key characters: a shorter run ending at the same place is sensitive
// only when the whole run is, and it meets the same separator, so testing each run once gives
// the character-by-character answer in linear time.
std::u32string redact_settings(std::u32string_view in) {
    std::u32string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        if (!is_key_char(in[i])) {
            out.push_back(in[i++]);
            continue;
        }
        std::size_t run_end = i;
        while (run_end < in.size() && is_key_char(in[run_end])) ++run_end;
        const std::size_t separator = skip_whitespace(in, run_end);
        const std::string key = ascii_text(in.substr(i, run_end - i));
        const bool setting = separator < in.size() && (in[separator] == U'=' || in[separator] == U':');
        if (!setting || !is_sensitive_key(key)) {
            out.append(in.substr(i, run_end - i));
            i = run_end;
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

template <typename Json>
void all_strings(Json& value) {
    if (value.is_array() || value.is_object()) {
        for (auto& element : value) all_strings(element);
    } else if (value.is_string()) {
        if (!value.template get_ref<const std::string&>().empty()) value = std::string(kRedactedLocalPath);
    } else {
        value = std::string(kRedactedLocalPath);
    }
}

template <typename Json>
void config_value(Json& value, const std::optional<std::string>& key, bool bundle) {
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
                all_strings(element);
            } else {
                config_value(element, key, bundle);
            }
        }
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string& name = it.key();
            if (is_sensitive_key(name)) {
                it.value() = std::string(kRedacted);
            } else if (is_path_key(name)) {
                all_strings(it.value());
            } else {
                config_value(it.value(), std::optional<std::string>(name), bundle);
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

void redact_all_strings(json::Sorted& value) { all_strings(value); }
void redact_all_strings(json::Ordered& value) { all_strings(value); }

void redact_config_value(json::Sorted& value, const std::optional<std::string>& key) {
    config_value(value, key, false);
}
void redact_config_value(json::Ordered& value, const std::optional<std::string>& key) {
    config_value(value, key, false);
}

void redact_bundle_value(json::Sorted& value, const std::optional<std::string>& key) {
    config_value(value, key, true);
}
void redact_bundle_value(json::Ordered& value, const std::optional<std::string>& key) {
    config_value(value, key, true);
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
    const std::u32string chars = decode(text);
    return encode(redact_addresses(redact_settings(redact_local_paths(chars))));
}

}  // namespace tembrix::reports
