// Builds the advanced history: which app groups keep coming back over the last 30 days, how
// often and how badly, whether that is typical for them, what the last remedy did, and the
// numbers behind that judgement for one selected group. Pure over the rows it is given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "process_meta/records.hpp"
#include "store/action_log.hpp"
#include "store/artifact_metadata.hpp"
#include "store/baselines.hpp"
#include "store/findings.hpp"
#include "store/sessions.hpp"
#include "ui/contract/advanced_history.hpp"

namespace tembrix::ui {

inline constexpr std::int64_t kHistoryWindowMs = 2'592'000'000;      // 30 days
inline constexpr std::int64_t kHistoryWeekMs = 604'800'000;          // 7 days
inline constexpr std::int64_t kIncidentClusterGapMs = 1'200'000;     // findings this close form one incident

enum class ActionOutcomeKind : std::uint8_t { Helped, Failed, Unresolved };

struct ActionOutcome {
    std::string sentence;
    ActionOutcomeKind kind = ActionOutcomeKind::Unresolved;

    bool operator==(const ActionOutcome&) const = default;
};

// The sentence about what one recorded action did, or nothing when the record says too little.
[[nodiscard]] std::optional<ActionOutcome> describe_last_action_outcome(const ActionRecord& record);

// "Usually healthy", "Not enough baseline", "Recurring above baseline" or "Mixed history".
[[nodiscard]] std::string_view classify_typicality(std::uint32_t healthy_runs, std::uint32_t incidents_30d,
                                                   std::uint32_t critical_30d, std::uint32_t anomaly_windows);

// "Live now", or "<n>s ago", "<n>m ago", "<n>h ago", "<n>d ago"; a last sighting after `now`
// counts as 0 seconds.
[[nodiscard]] std::string format_last_seen_age(std::int64_t now_ms, std::int64_t last_seen_ms, bool live_now);

// Callers pass the findings, compact rows and actions of the last 30 days; compact rows,
// artifacts and actions are cut to the window here as well, findings are not.
// The keys of `own_keys` (groups of Tembrix's own processes) and the keys Tembrix's own programs
// are stored under (app::is_own_group_key) are never offenders.
// Of `sessions`, those that failed with a reason on record and filed a capture in the window
// under an offender's key say why in that offender's detail ("A wrapped run failed: <reason>"),
// the latest run first. Those launched in the window are also listed on their own
// (`failed_sessions`, the latest 20 first), captures or not: a run killed before its first
// capture belongs to no offender.
[[nodiscard]] AdvancedHistorySnapshot build_advanced_history(std::int64_t now_ms, std::span<const AppGroup> live_groups,
                                                             std::span<const FindingRecord> findings,
                                                             std::span<const CompactHistoryRecord> compact_rows,
                                                             std::span<const BaselineRecord> baselines,
                                                             std::span<const ArtifactMetadata> artifacts,
                                                             std::span<const ActionRecord> actions,
                                                             const std::optional<std::string>& selected_key,
                                                             std::span<const std::string> own_keys = {},
                                                             std::span<const SessionRecord> sessions = {});

}  // namespace tembrix::ui
