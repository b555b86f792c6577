// Small text helpers shared by the naming code of this module (not part of its interface).
#pragma once

#include <string>
#include <string_view>

#include "common/text.hpp"

namespace tembrix::process_meta::detail {

[[nodiscard]] constexpr bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

[[nodiscard]] constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] constexpr bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

[[nodiscard]] inline std::string_view trim(std::string_view s) { return text::trim_unicode(s); }

// Every character (UTF-8 sequence; an invalid byte run counts as one) that is not an ASCII
// letter or digit becomes one '-', neighbours not merged; then leading and trailing '-' go.
[[nodiscard]] inline std::string dash_non_alnum(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (is_ascii_alnum(s[pos])) {
            out += s[pos];
            ++pos;
            continue;
        }
        char32_t ignored = 0;
        pos += text::decode_utf8(s, pos, ignored);
        out += '-';
    }
    const std::size_t first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    const std::size_t last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

}  // namespace tembrix::process_meta::detail
