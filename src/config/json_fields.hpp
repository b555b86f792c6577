// Typed reading of config.json members, and where each member stands in the file's text. Numbers
// are taken only in the form the file writes them: an unsigned key accepts a plain non-negative
// integer that fits its width, never "2.0", "1e2" or "-1"; null is never a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace tembrix::config_json {

// How a value shows in an error: "integer `-1`", "floating point `2.0`", "string \"x\"", "null".
[[nodiscard]] std::string describe(const json::Ordered& value);

[[nodiscard]] Error invalid_type(const json::Ordered& found, std::string_view expected);

// `max` is the key's width (UINT32_MAX or UINT64_MAX); `expected` names it ("u32", "u64").
[[nodiscard]] Result<std::uint64_t> read_unsigned(const json::Ordered& value, std::uint64_t max,
                                                  std::string_view expected);
[[nodiscard]] Result<bool> read_bool(const json::Ordered& value);
// Any JSON number, integral or fractional.
[[nodiscard]] Result<double> read_float(const json::Ordered& value);
[[nodiscard]] Result<std::vector<std::string>> read_string_list(const json::Ordered& value);

// Prefixes a member's error with its key: "`suspect_threshold`: invalid type: ...".
[[nodiscard]] Error for_key(Error error, std::string_view key);

// Where one member of an object stands in a JSON text: byte offsets.
struct MemberSpan {
    std::string name;         // the name as JSON reads it, escapes decoded
    std::size_t name_begin;   // its opening quote
    std::size_t value_begin;  // the first byte of its value
    std::size_t value_end;    // one past the last
};

// Where an object stands in a JSON text: its braces and its members in the text's order.
struct ObjectSpan {
    std::size_t open;   // the "{"
    std::size_t close;  // the "}"
    std::vector<MemberSpan> members;
};

// The object whose "{" is the first byte of `text` at or after `from` that is no white space.
// The text is one the strict reader accepted; the walk holds no stack, so a member nested without
// bound costs no more than its length. Anything else is an error ("no object at byte N").
[[nodiscard]] Result<ObjectSpan> object_at(std::string_view text, std::size_t from);

// The white space that opens the line `pos` stands on, when only white space stands before `pos`
// on it; nothing when the line has anything else before `pos` (a one-line object).
[[nodiscard]] std::optional<std::string_view> own_line_indent(std::string_view text, std::size_t pos);

}  // namespace tembrix::config_json
