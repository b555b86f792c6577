#include <string>

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace tembrix::text {
namespace {

struct Pair {
    std::string in;
    std::string out;
};

TEST(Text, UnicodeLowerCasingIsFull) {
    for (const Pair& c : {
             Pair{"Safari", "safari"},
             Pair{"\xC4\xB0stanbul", "i\xCC\x87stanbul"},        // U+0130 → "i" + U+0307
             Pair{"\xC3\x80\xC3\x89\xC3\x96", "\xC3\xA0\xC3\xA9\xC3\xB6"},  // ÀÉÖ
             Pair{"\xD0\x9C\xD0\x9E\xD0\xA1", "\xD0\xBC\xD0\xBE\xD1\x81"},  // МОС
             Pair{"\xE1\xBA\x9E", "\xC3\x9F"},                   // ẞ → ß
             Pair{"ABC/Path-1_x", "abc/path-1_x"},
             Pair{"a\xFF" "B", "a\xEF\xBF\xBD" "b"},              // invalid input repaired first
             Pair{"", ""},
         }) {
        EXPECT_EQ(to_lower_unicode(c.in), c.out) << c.in;
    }
}

TEST(Text, AsciiLowerCasingTouchesOnlyAsciiLetters) {
    EXPECT_EQ(to_lower_ascii("ABC \xC3\x80\xC4\xB0 xYz"), "abc \xC3\x80\xC4\xB0 xyz");
    EXPECT_EQ(to_lower_ascii(std::string("A\xFF" "B", 3)), std::string("a\xFF" "b", 3));
}

TEST(Text, UnicodeTrimRemovesWhiteSpaceCodePoints) {
    for (const Pair& c : {
             Pair{"  x  ", "x"},
             Pair{"\xC2\xA0x\xC2\xA0", "x"},                 // U+00A0
             Pair{"\xE3\x80\x80" "a b" "\xE3\x80\x80", "a b"},   // U+3000, inner space kept
             Pair{"\xE2\x80\x80\xE2\x80\x8A" "x" "\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+2000, U+200A, U+2028/9
             Pair{"\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+1680, U+202F, U+205F
             Pair{"\t\n\v\f\r x ", "x"},
             Pair{"\xC2\x85x\xC2\x85", "x"},                   // U+0085
             Pair{"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
             Pair{"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},           // nor is U+FEFF
             Pair{" \xC2\xA0 ", ""},
         }) {
        EXPECT_EQ(std::string(trim_unicode(c.in)), c.out);
    }
    EXPECT_EQ(std::string(trim_ascii("\t x \r\n")), "x");
    EXPECT_EQ(std::string(trim_ascii("\xC2\xA0x")), "\xC2\xA0x");
}

TEST(Text, Utf8ValidationAndRepair) {
    struct Case {
        std::string in;
        bool valid;
        std::string repaired;
    };
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    for (const Case& c : {
             Case{"plain", true, "plain"},
             Case{"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
             Case{"a\xFF" "b", false, "a" + r + "b"},
             Case{"\xC0\x80", false, r + r},                    // overlong NUL: two bad bytes
             Case{"\xE2\x82", false, r},                        // truncated sequence: one replacement
             Case{"\xE2\x82" "A", false, r + "A"},
             Case{"\xF0\x9F\x98", false, r},
             Case{"\xED\xA0\x80", false, r + r + r},            // surrogate half
             Case{"\xF4\x90\x80\x80", false, r + r + r + r},    // beyond U+10FFFF
             Case{"\x80\x80", false, r + r},
             Case{std::string("a\0b", 3), true, std::string("a\0b", 3)},
         }) {
        EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
        EXPECT_EQ(repair_utf8(c.in), c.repaired) << c.in;
        EXPECT_TRUE(is_valid_utf8(repair_utf8(c.in)));
    }
}

TEST(Text, CutsOnlyAtCharacterBoundaries) {
    EXPECT_EQ(cut_at_char_boundary("h\xC3\xA9llo", 2), "h");
    EXPECT_EQ(cut_at_char_boundary("h\xC3\xA9llo", 3), "h\xC3\xA9");
    EXPECT_EQ(cut_at_char_boundary("abc", 10), "abc");
    EXPECT_EQ(cut_at_char_boundary("\xF0\x9F\x98\x80", 3), "");
    EXPECT_TRUE(contains("knowledge", "edge"));
    EXPECT_FALSE(contains("Edge", "edge"));
}

// Text from processes reaches the terminal: nothing in it may break a line or start a sequence.
TEST(Text, ControlCharactersAreEscapedForTheTerminal) {
    for (const Pair& c : {
             Pair{"plain name", "plain name"},
             Pair{"two\nlines", "two\\nlines"},
             Pair{"tab\there\rcr", "tab\\there\\rcr"},
             Pair{"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},            // ESC
             Pair{std::string("nul\0x", 5), "nul\\x00x"},
             Pair{"bell\x07 del\x7f", "bell\\x07 del\\x7f"},
             Pair{"\xC2\x9B" "2J csi \xC2\x85 nel", "\\u{9b}2J csi \\u{85} nel"},  // C1 controls
             Pair{"lone \x9B byte", "lone \xEF\xBF\xBD byte"},                // invalid UTF-8 repaired
             Pair{"caf\xC3\xA9 \xC2\xA0 \xE2\x80\x94 MB/min\xC2\xB2", "caf\xC3\xA9 \xC2\xA0 \xE2\x80\x94 MB/min\xC2\xB2"},
             Pair{"back\\slash", "back\\slash"},
             Pair{"", ""},
         }) {
        EXPECT_EQ(escape_control(c.in), c.out) << c.in;
    }
    // The terminal form leaves the bidirectional controls alone; the display form below does not.
    EXPECT_EQ(escape_control("\xE2\x80\xAE"), "\xE2\x80\xAE");
}

// A name drawn in the app: besides the controls, nothing in it may reorder or break what is drawn
// after it. Other characters (accents, non-breaking space, an ordinary right-to-left script, the
// zero-width joiner of an emoji) stay as they are.
TEST(Text, NamesForDisplayShowLayoutControlsVisibly) {
    for (const Pair& c : {
             Pair{"ev\x1b[2Jil\xE2\x80\xAEman", "ev\\x1b[2Jil\\u{202e}man"},
             Pair{"a\nb\x07" "c", "a\\nb\\x07c"},
             Pair{"\xC2\x9B" "2J", "\\u{9b}2J"},
             Pair{"\xD8\x9C \xE2\x80\x8E \xE2\x80\x8F", "\\u{61c} \\u{200e} \\u{200f}"},
             Pair{"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u{202a}\\u{202b}\\u{202c}\\u{202d}"},
             Pair{"\xE2\x81\xA6x\xE2\x81\xA7y\xE2\x81\xA8z\xE2\x81\xA9", "\\u{2066}x\\u{2067}y\\u{2068}z\\u{2069}"},
             Pair{"line\xE2\x80\xA8para\xE2\x80\xA9", "line\\u{2028}para\\u{2029}"},
             Pair{"lone \xE2\x80 byte", "lone \xEF\xBF\xBD byte"},
             Pair{"caf\xC3\xA9\xC2\xA0\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
                  "caf\xC3\xA9\xC2\xA0\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
             Pair{"", ""},
         }) {
        EXPECT_EQ(escape_for_display(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace tembrix::text
