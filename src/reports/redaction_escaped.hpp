// Escaped text read as it is unescaped: a document written inside a string of another
// ({"body":"{\"password\":\"X\"}"}, a structured log's field, an environment's value) shows its
// keys and values only once its escaping is removed. Internal to the redaction module.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tembrix::reports::detail {

// How many levels of escaping a line is read through: a document in a string of a document in a
// string (\\\" is two levels), and one more. Each level runs the passes over the line once
// more, so the bound keeps the redaction linear in the length of the text.
inline constexpr std::size_t kMaxEscapeLevels = 3;

// The passes over a text (one reading of a line).
using UnescapedRedaction = std::function<std::u32string(std::u32string_view)>;

// Every line of `chars` that holds an escaped quote (\") is also read with one level of escaping
// removed (\" \\ \/ \b \f \n \r \t; any other backslash stands for itself), and that reading with
// the next while it holds one, up to kMaxEscapeLevels. What `redact` masks in each reading, alone,
// is masked in the line as written: the characters it was read from give way to the same
// replacement, so the line's escaping stays valid. A value masked in a reading ends where the
// string it stands in ends: it never reaches past a quote the level above writes unescaped.
void mask_escaped_readings(std::u32string& chars, const UnescapedRedaction& redact);

}  // namespace tembrix::reports::detail
