// The ranked finding rows and the recent findings that are no longer live.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/snapshot.hpp"
#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

using contract::FindingSnapshot;
using contract::RecentFindingSnapshot;

[[nodiscard]] inline std::string list_identity(const FindingSnapshot& row) { return row.key; }
[[nodiscard]] inline std::string list_identity(const RecentFindingSnapshot& row) { return row.key; }

// The verdict of a row that came without one. Only a suspect row looks at its texts: "probable"
// anywhere in the lower-cased "<confidence> <explanation>" makes it probable.
[[nodiscard]] FindingVerdict finding_verdict_fallback(FindingSeverity severity, std::string_view confidence,
                                                      std::string_view explanation);

// Lenient except for `key` and `title`.
[[nodiscard]] FindingSnapshot read_finding(const Json& value, const Path& path);
// Strict.
[[nodiscard]] RecentFindingSnapshot read_recent_finding(const Json& value, const Path& path);

}  // namespace tembrix::app_ui
