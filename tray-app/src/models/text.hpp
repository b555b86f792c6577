// Unicode text rules of the app's models: trimming, blank tests, case-insensitive prefixes,
// full lower-casing and upper-casing of a first character (ICU, root locale).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tembrix::app_ui {

// Removes Unicode White_Space (spaces, tabs, line breaks, U+00A0, U+2028, U+3000, ...) from
// both ends.
[[nodiscard]] std::string_view trim(std::string_view text);
// Empty after trimming.
[[nodiscard]] bool is_blank(std::string_view text);
// Full lower-casing: "İ" becomes "i̇", "ΣΑΣ" becomes "σας".
[[nodiscard]] std::string to_lower(std::string_view text);
// Upper-cases the first user-perceived character with the full mapping ("ß" becomes "SS");
// the rest keeps its case.
[[nodiscard]] std::string upper_first_character(std::string_view text);
// When `text` begins with `prefix` regardless of letter case, the number of bytes of `text`
// that the prefix's characters cover.
[[nodiscard]] std::optional<std::size_t> prefix_length_ignoring_case(std::string_view text, std::string_view prefix);
// Replaces ill-formed UTF-8 by U+FFFD.
[[nodiscard]] std::string repair_utf8(std::string_view text);

}  // namespace tembrix::app_ui
