// The advanced history document: the recurring offenders of the last 30 days, ranked, with the
// detail of one selected offender. It travels as the member "advancedHistory" of a reply line
// (compact); the indented form is the same document laid out for reading.
//
// Every member is always written, in declaration order; only `last_action_outcome` and
// `selected_detail` may be null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "ui/contract/json_writer.hpp"

namespace tembrix::ui {

struct HistoryMetric {
    std::string label;  // label
    std::string value;  // value, already formatted

    bool operator==(const HistoryMetric&) const = default;
};

struct HistoricalOffenderSummarySnapshot {
    std::string key;                                // key
    std::string title;                              // title
    bool live_now = false;                          // liveNow
    std::int64_t last_seen_ms = 0;                  // lastSeenMs
    std::string last_seen_text;                     // lastSeenText
    std::uint32_t incident_count_7d = 0;            // incidentCount7d
    std::uint32_t incident_count_30d = 0;           // incidentCount30d
    std::uint32_t critical_incident_count_30d = 0;  // criticalIncidentCount30d
    std::uint32_t peak_score_30d = 0;               // peakScore30d
    std::string risk_label;                         // riskLabel
    std::string typicality_label;                   // typicalityLabel
    std::optional<std::string> last_action_outcome; // lastActionOutcome
    std::vector<std::string> evidence_tags;         // evidenceTags
    std::string interpretation;                     // interpretation

    bool operator==(const HistoricalOffenderSummarySnapshot&) const = default;
};

struct HistoricalOffenderDetailSnapshot {
    std::string key;                         // key
    std::string title;                       // title
    std::string risk_label;                  // riskLabel
    std::string typicality_label;            // typicalityLabel
    std::string last_seen_text;              // lastSeenText
    std::vector<std::string> evidence_tags;  // evidenceTags
    std::string interpretation;              // interpretation
    std::vector<HistoryMetric> metrics;      // metrics
    std::vector<std::string> insight_lines;  // insightLines

    bool operator==(const HistoricalOffenderDetailSnapshot&) const = default;
};

struct AdvancedHistorySnapshot {
    std::int64_t generated_at_ms = 0;                                // generatedAtMs
    std::vector<HistoricalOffenderSummarySnapshot> offenders;       // offenders, ranked
    std::optional<HistoricalOffenderDetailSnapshot> selected_detail; // selectedDetail

    bool operator==(const AdvancedHistorySnapshot&) const = default;
};

void write_json(JsonWriter& out, const HistoryMetric& value);
void write_json(JsonWriter& out, const HistoricalOffenderSummarySnapshot& value);
void write_json(JsonWriter& out, const HistoricalOffenderDetailSnapshot& value);
void write_json(JsonWriter& out, const AdvancedHistorySnapshot& value);

// Writes the member "metrics": a list of {"label","value"} objects in list order.
void serialize_history_metrics(JsonWriter& out, const std::vector<HistoryMetric>& metrics);

// Writes the member "advancedHistory" into the reply object that `reply` is writing. Returns the
// output's error when writing failed.
[[nodiscard]] Status serialize_advanced_history_field(JsonWriter& reply, const AdvancedHistorySnapshot& history);

// The compact document on its own (one line, no line feed) and the indented one (no final line
// feed).
[[nodiscard]] std::string serialize_advanced_history_compact(const AdvancedHistorySnapshot& history);
[[nodiscard]] std::string serialize_advanced_history_pretty(const AdvancedHistorySnapshot& history);

}  // namespace tembrix::ui
