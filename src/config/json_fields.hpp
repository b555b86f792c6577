// Typed reading of config.json members. Numbers are taken only in the form the file writes them:
// an unsigned key accepts a plain non-negative integer that fits its width, never "2.0", "1e2"
// or "-1"; null is never a value.
#pragma once

#include <cstdint>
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

}  // namespace tembrix::config_json
