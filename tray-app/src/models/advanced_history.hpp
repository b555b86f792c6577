// The advanced history: the process families that kept coming back over the last 30 days, and
// on request the history of one of them. It arrives in its own reply, not in the snapshot.
// Every record is strict; only the selected detail may be absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/decode.hpp"

namespace tembrix::app_ui {

struct HistoryMetric {
    std::string label;
    std::string value;
};

struct HistoricalOffenderSummarySnapshot {
    std::string key;  // also the key sent to ask for this offender's detail
    std::string title;
    bool live_now;
    std::int64_t last_seen_ms;
    std::string last_seen_text;
    std::uint32_t incident_count_7d;
    std::uint32_t incident_count_30d;
    std::uint32_t critical_incident_count_30d;
    std::uint32_t peak_score_30d;
    std::string risk_label;
    std::string typicality_label;
    std::vector<std::string> evidence_tags;
    std::string interpretation;
};

struct HistoricalOffenderDetailSnapshot {
    std::string key;
    std::string title;
    std::string risk_label;
    std::string typicality_label;
    std::string last_seen_text;
    std::vector<std::string> evidence_tags;
    std::string interpretation;
    std::vector<HistoryMetric> metrics;
    std::vector<std::string> insight_lines;
};

struct AdvancedHistorySnapshot {
    std::int64_t generated_at_ms;
    std::vector<HistoricalOffenderSummarySnapshot> offenders;  // in the engine's order
    std::optional<HistoricalOffenderDetailSnapshot> selected_detail;
};

[[nodiscard]] inline std::string list_identity(const HistoryMetric& metric) { return metric.label; }
[[nodiscard]] inline std::string list_identity(const HistoricalOffenderSummarySnapshot& offender) {
    return offender.key;
}

[[nodiscard]] HistoryMetric read_history_metric(const Json& value, const Path& path);
[[nodiscard]] HistoricalOffenderSummarySnapshot read_offender_summary(const Json& value, const Path& path);
[[nodiscard]] HistoricalOffenderDetailSnapshot read_offender_detail(const Json& value, const Path& path);
// Throws DecodeFailure; for readers of a larger document (the reply envelope).
[[nodiscard]] AdvancedHistorySnapshot read_advanced_history(const Json& value, const Path& path);

[[nodiscard]] Decoded<AdvancedHistorySnapshot> decode_advanced_history(const Json& value, const Path& path = Path());
// Text goes through the parse_ entry point; a JSON string made from it would only fail later.
Decoded<AdvancedHistorySnapshot> decode_advanced_history(std::string_view, const Path& = Path()) = delete;
[[nodiscard]] Decoded<AdvancedHistorySnapshot> parse_advanced_history(std::string_view json_text);

[[nodiscard]] OrderedJson write_json(const HistoryMetric& metric);
[[nodiscard]] OrderedJson write_json(const HistoricalOffenderSummarySnapshot& offender);
[[nodiscard]] OrderedJson write_json(const HistoricalOffenderDetailSnapshot& detail);
// An absent selected detail is left out.
[[nodiscard]] OrderedJson write_json(const AdvancedHistorySnapshot& history);

}  // namespace tembrix::app_ui
