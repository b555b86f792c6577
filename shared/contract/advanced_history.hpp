// The advanced history document: the recurring offenders of the last 30 days, ranked, with the
// detail of one selected offender. It travels as the member "advancedHistory" of a reply line.
//
// Every member is always written, in declaration order; only `last_action_outcome` and
// `selected_detail` may be null, and `failed_sessions` is written only when it has entries.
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

// A wrapped run of the window that failed, and why: a run killed before it filed any capture
// belongs to no offender, so this is the one place its reason is shown.
struct FailedSessionSnapshot {
    std::string id;                  // id, the session's id
    std::string title;               // title, the name of the program the run started
    std::int64_t launch_time_ms = 0; // launchTimeMs
    std::string launched_text;       // launchedText, when it started, from the builder's now
    std::string failure_reason;      // failureReason

    bool operator==(const FailedSessionSnapshot&) const = default;
};

struct AdvancedHistorySnapshot {
    std::int64_t generated_at_ms = 0;                                // generatedAtMs
    std::vector<HistoricalOffenderSummarySnapshot> offenders;       // offenders, ranked
    std::optional<HistoricalOffenderDetailSnapshot> selected_detail; // selectedDetail
    // The latest first. Written only when it has entries, so a history without failed runs reads
    // as before, and an app that predates it reads the rest as before.
    std::vector<FailedSessionSnapshot> failed_sessions;              // failedSessions

    bool operator==(const AdvancedHistorySnapshot&) const = default;
};

}  // namespace tembrix::contract
