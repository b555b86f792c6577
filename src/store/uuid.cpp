/*
 * Converts 16-byte UUIDs to and from text. Parsing picks the form by the total length, takes off
 * its wrapping and hands the digits to one shared reader, where a single wrong character rejects
 * the whole text.
 */
#include "store/uuid.hpp"

#include <uuid/uuid.h>

namespace tembrix {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 32 hex digits, with hyphens after the 8th, 12th, 16th and 20th digit when `hyphenated`.
std::optional<Uuid> parse_digits(std::string_view text, bool hyphenated) {
    // Either length leaves exactly 32 digits (36 less four hyphens), so `digit / 2` stays within
    // the 16 bytes.
    if (text.size() != (hyphenated ? 36U : 32U)) return std::nullopt;
    Uuid out;
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hex_value(text[i]);
        if (value < 0) return std::nullopt;
        auto& byte = out.bytes[digit / 2];
        // The high half comes first: for "67", the 6 gives 0x60 and the 7 then makes it 0x67.
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : byte | value);
        ++digit;
    }
    return out;
}

}  // namespace

Uuid Uuid::new_v4() {
    Uuid out;
    uuid_generate_random(out.bytes.data());
    return out;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    constexpr std::string_view kUrnPrefix = "urn:uuid:";
    if (text.size() == 32) return parse_digits(text, false);
    if (text.size() == 36) return parse_digits(text, true);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        return parse_digits(text.substr(1, 36), true);
    }
    // 45 is the 9-character prefix plus 36; the prefix is matched in lower case only.
    if (text.size() == 45 && text.starts_with(kUrnPrefix)) return parse_digits(text.substr(kUrnPrefix.size()), true);
    return std::nullopt;
}

std::string Uuid::to_string() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // At two digits a byte, bytes 4, 6, 8 and 10 come after digits 8, 12, 16 and 20.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace tembrix
