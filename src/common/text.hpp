// Text helpers shared by every module: Unicode and ASCII lower-casing, trimming, UTF-8 checks,
// lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tembrix::text {

// Full Unicode lower-casing (root locale), e.g. U+0130 becomes "i" + U+0307.
// Invalid UTF-8 is repaired first.
[[nodiscard]] std::string to_lower_unicode(std::string_view s);
// Lower-cases A-Z only; every other byte is kept.
[[nodiscard]] std::string to_lower_ascii(std::string_view s);
// Removes Unicode White_Space code points from both ends (U+00A0, U+2000..U+200A, U+3000 ...).
[[nodiscard]] std::string_view trim_unicode(std::string_view s);
// Removes ASCII white space (space, tab, CR, LF, FF, VT) from both ends.
[[nodiscard]] std::string_view trim_ascii(std::string_view s);
[[nodiscard]] bool is_valid_utf8(std::string_view s);
// Replaces each maximal invalid UTF-8 subsequence by U+FFFD, as lossy decoders do.
[[nodiscard]] std::string repair_utf8(std::string_view s);
// The lines of `text`: each ends at "\n", a "\r" before it is dropped, a last line without "\n"
// counts, and an empty text has none.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);
// Byte-substring test.
[[nodiscard]] inline bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}
[[nodiscard]] bool is_unicode_whitespace(char32_t c);
// Decodes one UTF-8 character at s[pos]; returns its length (1 for an invalid byte, with U+FFFD).
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& out);
void append_utf8(std::string& out, char32_t c);
// The longest prefix of s that is at most max_bytes long and ends on a character boundary.
[[nodiscard]] std::string_view cut_at_char_boundary(std::string_view s, std::size_t max_bytes);
// The text as it may safely reach a terminal: control characters, which a terminal would act
// on (a line break that forges a line, ESC or CSI that starts a sequence), become visible
// escapes: "\t", "\n" and "\r", other C0 controls and DEL as "\xNN", C1 controls (U+0080 to
// U+009F) as "\u{NN}". Invalid UTF-8 is repaired first, so no stray byte passes through.
[[nodiscard]] std::string escape_control(std::string_view s);
// A name, path or argument as it may safely stand in a text that is drawn: escape_control's
// escapes, and besides them the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), which would reorder what follows them, and the line and paragraph separators
// (U+2028, U+2029), which would break the line, as "\u{NNNN}". Everything else is kept.
[[nodiscard]] std::string escape_for_display(std::string_view s);

}  // namespace tembrix::text
