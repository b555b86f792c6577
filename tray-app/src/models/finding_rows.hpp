// The ranked finding rows and the recent findings that are no longer live.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

// No equality of its own: the view model compares rows by key and severity.
struct FindingSnapshot {
    std::string key;  // app group key; also the target key of the row's actions
    std::string title;
    std::string rate;
    std::vector<std::uint16_t> sparkline_samples;  // per-mille as the engine sends them, not clamped
    std::string confidence_pill_label;
    std::string explanation;
    std::vector<ActionDescriptor> ordered_actions;
    FindingVerdict verdict;
    FindingSeverity severity;
    std::optional<std::string> exhaustion_estimate;
    std::optional<std::string> curvature_label;
};

struct RecentFindingSnapshot {
    std::string key;
    std::string title;
    std::string status_label;
    std::string explanation;
    std::string last_seen_text;
    FindingSeverity severity;
};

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

[[nodiscard]] OrderedJson write_json(const FindingSnapshot& row);
[[nodiscard]] OrderedJson write_json(const RecentFindingSnapshot& row);

}  // namespace tembrix::app_ui
