// How deep the engine reads JSON that others wrote.
//
// `parse_strict` and `parse_strict_sorted` refuse a document nested deeper than kMaxReadDepth
// ("JSON nested deeper than 128 levels"): protocol lines, stored rows, evidence metadata and the
// lock file are never legitimately deeper, and nothing that walks a parsed document can then run
// out of stack.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace tembrix::json {

inline constexpr std::size_t kMaxReadDepth = 128;

// For a document whose unknown members are ignored whatever their value (config.json): a
// top-level member whose name the filter refuses is dropped unread (its key stays, with no
// value), so it may nest without bound; the members kept are held to kMaxReadDepth, and
// duplicate keys are refused everywhere.
using MemberFilter = std::function<bool(std::string_view name)>;
[[nodiscard]] Result<Ordered> parse_strict_members(std::string_view text, const MemberFilter& keep_member);

}  // namespace tembrix::json
