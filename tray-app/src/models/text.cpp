/*
 * Applies Unicode rules to UTF-8 text with ICU. Trimming and prefix matching walk the bytes one
 * code point at a time and copy nothing; the case changes convert to UTF-16, work there and
 * convert back. That round trip also replaces ill-formed bytes, which is all that `repair_utf8`
 * relies on. The root locale keeps results independent of the user's language.
 */
#include "models/text.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tembrix::app_ui {

namespace {

icu::UnicodeString to_utf16(std::string_view text) {
    // ICU takes a 32-bit length, so the text must be shorter than 2 GiB.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The code point at byte `pos` and the byte just after it; an ill-formed byte counts as one.
UChar32 next_code_point(std::string_view text, std::size_t& pos) {
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    pos = static_cast<std::size_t>(i);
    return c;
}

// An ill-formed byte is read as a negative value and counts as no white space, so trimming stops
// at it.
bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Building a break iterator loads its rules; one per thread is kept for the card's many lines.
icu::BreakIterator* character_breaks() {
    // The iterator holds the text it was last given, so threads cannot share one. Creation is
    // tried once per thread; after a failure the pointer stays null and callers need a fallback.
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(created) : nullptr;
    }();
    return iterator.get();
}

}  // namespace

// The result is a view into the caller's text and lives no longer than it. For "  a " `begin`
// stops at 2 and `end` at 3, leaving "a"; for blank text `begin` reaches the end and the second
// loop does not run.
std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        int32_t i = static_cast<int32_t>(end);
        UChar32 c = 0;
        U8_PREV(text.data(), static_cast<int32_t>(begin), i, c);
        if (!is_white_space(c)) break;
        end = static_cast<std::size_t>(i);
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string to_lower(std::string_view text) {
    icu::UnicodeString unicode = to_utf16(text);
    // Lower-cases the whole text at once because a final sigma depends on its neighbours.
    unicode.toLower(icu::Locale::getRoot());
    return to_utf8(unicode);
}

std::string upper_first_character(std::string_view text) {
    if (text.empty()) return {};
    const icu::UnicodeString unicode = to_utf16(text);
    // The first user-perceived character: a letter together with its combining marks.
    int32_t first_end = unicode.moveIndex32(0, 1);
    if (icu::BreakIterator* characters = character_breaks()) {
        // The iterator refers to this string without owning it, so the text must be set anew
        // before each use.
        characters->setText(unicode);
        const int32_t boundary = characters->following(0);
        if (boundary != icu::BreakIterator::DONE) first_end = boundary;
    }
    icu::UnicodeString head(unicode, 0, first_end);
    head.toUpper(icu::Locale::getRoot());
    // `first_end` counts in the unchanged `unicode`, so the rest is right even when `head` grew:
    // "ßa" gives "SS" plus "a".
    head.append(unicode, first_end, unicode.length() - first_end);
    return to_utf8(head);
}

// The result can differ from the prefix's length: the Kelvin sign (3 bytes) matches "k" (1 byte)
// and gives 3. Folding is one to one, so "ß" does not match "ss". An empty prefix gives 0.
std::optional<std::size_t> prefix_length_ignoring_case(std::string_view text, std::string_view prefix) {
    // Compare as many characters as the prefix has, folded by the default case folding.
    std::size_t prefix_pos = 0;
    std::size_t text_pos = 0;
    while (prefix_pos < prefix.size()) {
        if (text_pos >= text.size()) return std::nullopt;
        const UChar32 want = next_code_point(prefix, prefix_pos);
        const UChar32 have = next_code_point(text, text_pos);
        if (want == have) continue;
        if (want < 0 || have < 0) return std::nullopt;
        if (u_foldCase(want, U_FOLD_CASE_DEFAULT) != u_foldCase(have, U_FOLD_CASE_DEFAULT)) return std::nullopt;
    }
    return text_pos;
}

std::string repair_utf8(std::string_view text) { return to_utf8(to_utf16(text)); }

}  // namespace tembrix::app_ui
