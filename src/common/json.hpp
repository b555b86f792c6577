// JSON reading and writing for the engine's files and protocol lines.
//
// Reading is strict: a key given twice in one object is an error (nlohmann alone keeps the last
// silently), and so is anything but white space before or after the value (a byte order mark
// included). Writing uses the engine's own
// layout: two-space indent or compact, shortest round-trip floats with a fraction part
// ("1.0", "0.00001", "1e-7", "1e+16"), non-finite floats as null, lower-case \u00xx escapes,
// UTF-8 kept raw (invalid UTF-8 repaired), and no final line feed.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tembrix::json {

using Ordered = nlohmann::ordered_json;  // records: field order kept
using Sorted = nlohmann::json;           // documents assembled as maps: keys in sorted order

[[nodiscard]] Result<Ordered> parse_strict(std::string_view text);
[[nodiscard]] Result<Sorted> parse_strict_sorted(std::string_view text);

enum class Layout { Compact, Indented };

[[nodiscard]] std::string write(const Ordered& value, Layout layout = Layout::Indented);
[[nodiscard]] std::string write(const Sorted& value, Layout layout = Layout::Indented);

// The shortest decimal that reads back as `value`, in the engine's layout (see above).
// Non-finite values give "null".
[[nodiscard]] std::string format_float(double value);
// A JSON string literal with the engine's escapes; invalid UTF-8 is repaired first.
[[nodiscard]] std::string quote(std::string_view text);

}  // namespace tembrix::json
