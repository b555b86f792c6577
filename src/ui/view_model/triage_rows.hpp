// The ranked triage rows at the top of the popover: which app groups deserve a row, in which
// order, how many fit, and every text, tone and suggested action of a row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/monitor_state.hpp"
#include "ui/contract/action_descriptor.hpp"
#include "ui/view_model/contexts.hpp"
#include "ui/view_model/relief_plan.hpp"

namespace tembrix::ui {

inline constexpr std::size_t kSparklinePoints = 20;
// Rows shown normally, and when pressure is high or a critical runaway exists.
inline constexpr std::size_t kTriageRowCap = 3;
inline constexpr std::size_t kTriageRowCapUrgent = 5;

struct TriageRow {
    std::string key;
    std::string title;
    std::string rate_text;       // "+12.3 MB/min"
    std::string footprint_text;  // format_bytes of the footprint
    std::array<double, kSparklinePoints> sparkline{};  // 0.3 .. 1.0, a suggested trend, not samples
    std::string pill_label;
    std::string explanation;
    std::string tone;  // "slate", "amber" or "red"
    double curvature = 0.0;
    // The curvature a RAM-full projection may use: the fitted one only while the growth really
    // accelerates, else 0 (the rate alone).
    double projection_curvature = 0.0;
    double rate = 0.0;  // MB per minute over 15 minutes (or the shorter span seen so far)
    std::int64_t trend_span_ms = 900'000;  // the history the rate was fitted over
    std::uint64_t footprint_bytes = 0;
    std::uint8_t severity = 0;  // 1..4
    SuggestedAction primary_action = SuggestedAction::None;
    SuggestedAction secondary_action = SuggestedAction::None;

    bool operator==(const TriageRow&) const = default;
};

struct RankedRows {
    std::vector<TriageRow> rows;
    std::uint64_t hidden_count = 0;  // eligible groups that did not fit
    bool has_more = false;
};

// Ranks the groups that deserve attention (findings, and the plan's recommended relief
// candidates under pressure) and formats the ones that fit under the cap.
[[nodiscard]] RankedRows build_triage_rows(std::span<const GroupContext> contexts, const app::MonitorState& state,
                                           const std::optional<ReliefPlan>& plan);

}  // namespace tembrix::ui
