// The findings log (one row per leak-verdict transition of a group) and the compact history
// (one summary row per group and flush window).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/enums.hpp"
#include "store/store.hpp"

namespace tembrix {

// One row of `findings_log` as read back.
struct FindingRecord {
    std::int64_t timestamp_ms = 0;
    std::string app_group_key;
    std::uint32_t score = 0;
    Verdict verdict = Verdict::Normal;
    Confidence confidence = Confidence::Low;
    std::vector<std::string> reasons;
    std::vector<Tag> tags;

    bool operator==(const FindingRecord&) const = default;
};

// The short form of the recent-findings list; `verdict` is the stored text as it is.
struct RecentFinding {
    std::int64_t timestamp_ms = 0;
    std::string app_group_key;
    std::uint32_t score = 0;
    std::string verdict;

    bool operator==(const RecentFinding&) const = default;
};

// One row of `compact_history`.
struct CompactHistoryRecord {
    std::string app_group_key;
    std::int64_t period_start_ms = 0;
    std::int64_t period_end_ms = 0;
    std::uint64_t min_footprint_bytes = 0;
    std::uint64_t max_footprint_bytes = 0;
    std::uint64_t avg_footprint_bytes = 0;
    double slope_estimate = 0.0;  // MiB per minute
    std::uint32_t max_score = 0;
    Verdict dominant_verdict = Verdict::Normal;
    double release_ratio = 0.0;
    bool anomaly_flagged = false;
    std::uint32_t sample_count = 0;

    bool operator==(const CompactHistoryRecord&) const = default;
};

inline constexpr std::int64_t kRecentFindingsLimit = 12;

// Appends one finding stamped with the current wall-clock time. The values are those of the
// group's score (score, verdict, confidence, reasons, tags).
void log_finding(Store& store, const std::string& app_group_key, std::uint32_t score, Verdict verdict,
                 Confidence confidence, const std::vector<std::string>& reasons, const std::vector<Tag>& tags);
// The 12 newest findings, newest first.
[[nodiscard]] std::vector<RecentFinding> recent_findings(Store& store);
// Findings at or after `cutoff_ms`, newest first.
[[nodiscard]] std::vector<FindingRecord> finding_events_since(Store& store, std::int64_t cutoff_ms);
[[nodiscard]] std::vector<FindingRecord> finding_events_for_key_since(Store& store, const std::string& app_group_key,
                                                                      std::int64_t cutoff_ms);

// Appends one compact history row.
void save_compact_history(Store& store, const CompactHistoryRecord& record);
// Rows whose period ends at or after `cutoff_ms`, latest end first.
[[nodiscard]] std::vector<CompactHistoryRecord> compact_history_since(Store& store, std::int64_t cutoff_ms);
[[nodiscard]] std::vector<CompactHistoryRecord> compact_history_for_key_since(Store& store,
                                                                              const std::string& app_group_key,
                                                                              std::int64_t cutoff_ms);

}  // namespace tembrix
