/*
 * Checks, decodes, repairs, trims, splits and escapes UTF-8 held as plain bytes.
 * valid_sequence_length decides what is well formed, and the decoder, the validity check, the
 * repair and the escaping all rely on it, so they agree on where a character ends. Functions that
 * return string_view give slices of their argument, whose buffer must outlive them, while the
 * others build a new string. ICU is used just for lower-casing beyond ASCII and for the
 * White_Space property.
 */
#include "common/text.hpp"

#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

namespace tembrix::text {

namespace {

// Also the decoder's sign of invalid input, so a genuine U+FFFD in the text cannot be told from an
// error by the decoded value alone.
constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at s[pos], or 0 when the bytes there are not one.
// When invalid, `consumed` is the length of the maximal invalid subpart to replace.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, std::size_t& consumed) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    // Never less than 1, so a loop that skips `consumed` bytes always moves forward.
    consumed = 1;
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // Bounds for the second byte only. They are narrowed below to refuse overlong forms (E0 80, F0
    // 80), surrogates (ED A0) and values above U+10FFFF (F4 90).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Reached by a stray continuation byte, by C0 and C1, which could only start overlong
        // forms, and by F5 to FF.
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (pos + k >= s.size()) return 0;
        const unsigned char b = byte(pos + k);
        const unsigned char min = (k == 1) ? lo : 0x80;
        const unsigned char max = (k == 1) ? hi : 0xBF;
        if (b < min || b > max) return 0;
        // Counts the bytes accepted so far. For E2 82 41 the third byte fails with `consumed` at
        // 2, so E2 82 becomes one replacement and 41 is read afresh.
        consumed = k + 1;
    }
    consumed = need + 1;
    return need + 1;
}

}  // namespace

// `pos` must be below s.size(), as the first byte is read unchecked. For invalid input the result
// is the length of the bad part, which can be up to 3, as with F0 9F 98 cut short.
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& out) {
    std::size_t consumed = 1;
    const std::size_t len = valid_sequence_length(s, pos, consumed);
    if (len == 0) {
        out = kReplacement;
        return consumed;
    }
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
    switch (len) {
        case 1: out = b(0); break;
        case 2: out = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
        case 3: out = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        default:
            out = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
    return len;
}

// `c` is not checked: a surrogate would be written as three bytes that is_valid_utf8 refuses.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t consumed = 1;
        const std::size_t len = valid_sequence_length(s, pos, consumed);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string repair_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    // A lone bad byte grows from one byte to three, so the 8 spare bytes cover four of them before
    // the string has to reallocate.
    out.reserve(s.size() + 8);
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t consumed = 1;
        const std::size_t len = valid_sequence_length(s, pos, consumed);
        if (len == 0) {
            append_utf8(out, kReplacement);
            pos += consumed;
        } else {
            out.append(s.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

std::string to_lower_unicode(std::string_view s) {
    bool ascii = true;
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    // Pure ASCII skips the conversion to UTF-16 and back.
    if (ascii) return to_lower_ascii(s);
    const std::string valid = repair_utf8(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
    // The root locale keeps the result independent of the user's language; under Turkish rules "I"
    // would become a dotless i.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte characters are all 0x80 or above, so they never fall in this range
        // and UTF-8 stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t c = 0;
        const std::size_t len = decode_utf8(s, begin, c);
        if (c == kReplacement || !is_unicode_whitespace(c)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c = 0;
        const std::size_t len = decode_utf8(s, start, c);
        // The decoded character must end exactly at `end`. In 61 20 80 the step back lands on the
        // space, whose length 1 stops short of the stray 80, so trimming ends and both bytes are
        // kept.
        if (start + len != end || c == kReplacement || !is_unicode_whitespace(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view s) {
    // A fixed list rather than std::isspace, which depends on the C locale and is undefined for
    // negative char values.
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0, end = s.size();
    while (begin < end && is_space(s[begin])) ++begin;
    while (end > begin && is_space(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return s;
    // s[end] is the first byte left out, and it exists because s is longer than max_bytes. If it
    // is a continuation byte the cut would split a character: 61 C3 A9 cut at 2 steps back to 1
    // and returns just "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

namespace {

bool is_layout_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x2028 || c == 0x2029;
}

// Whether the character needs one of the escapes below.
bool needs_escape(char32_t c, bool layout_controls) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (layout_controls && is_layout_control(c));
}

// Whether `s` is valid UTF-8 with nothing to escape, so that it stands as it is. Names, paths and
// arguments almost always are, and a text drawn for every group of every snapshot should cost no
// more than its copy then.
bool stands_as_it_is(std::string_view s, bool layout_controls) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto byte = static_cast<unsigned char>(s[pos]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++pos;
            continue;
        }
        // Printable ASCII was handled above, so what is left below 0x80 is a C0 control or DEL,
        // and those are escaped in either mode.
        if (byte < 0x80) return false;
        std::size_t consumed = 1;
        // Asked before decoding, because a decoded U+FFFD would not show whether the bytes were
        // invalid or really held that character.
        if (valid_sequence_length(s, pos, consumed) == 0) return false;
        char32_t c = 0;
        pos += decode_utf8(s, pos, c);
        if (needs_escape(c, layout_controls)) return false;
    }
    return true;
}

// A backslash already in the text is not doubled, so a typed "\n" and an escaped line feed look
// alike. The result is for reading, not for turning back.
std::string escape_characters(std::string_view s, bool layout_controls) {
    if (stands_as_it_is(s, layout_controls)) return std::string(s);
    const std::string valid = repair_utf8(s);
    std::string out;
    out.reserve(valid.size());
    std::size_t pos = 0;
    while (pos < valid.size()) {
        char32_t c = 0;
        const std::size_t len = decode_utf8(valid, pos, c);
        // Tab, line feed and carriage return come first, since the general test for values below
        // 0x20 would otherwise write them as hex.
        if (c == U'\t') {
            out += "\\t";
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", static_cast<std::uint32_t>(c));
        } else if ((c >= 0x80 && c <= 0x9F) || (layout_controls && is_layout_control(c))) {
            out += fmt::format("\\u{{{:02x}}}", static_cast<std::uint32_t>(c));
        } else {
            out.append(valid, pos, len);
        }
        pos += len;
    }
    return out;
}

}  // namespace

std::string escape_control(std::string_view s) { return escape_characters(s, false); }

std::string escape_for_display(std::string_view s) { return escape_characters(s, true); }

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a "\r" directly before "\n" is dropped; a last line without "\n" keeps its own.
        // "a\r\n\nb\r" gives "a", "" and "b\r".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // After a final "\n" the rest is empty and the loop ends, so "a\n" gives one line, not
        // two.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

}  // namespace tembrix::text
