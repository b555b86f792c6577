// The advanced history document: the recurring offenders of the last 30 days, ranked, with the
// detail of one selected offender. It travels as the member "advancedHistory" of a reply line.
//
// Every member is always written, in declaration order; only `last_action_outcome` and
// `selected_detail` may be null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tembrix::contract {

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

}  // namespace tembrix::contract
