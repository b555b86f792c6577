// The incident card's evidence lines for a lead suspect: cause, likely owner, what changed, what
// the history says, context, reasons, the compact metric line and the metric tiles; and the
// small text forms they share with other builders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/contract/advanced_history.hpp"
#include "ui/contract/snapshot.hpp"
#include "ui/snapshot/incident_terms.hpp"

namespace tembrix::ui {

// "frontmost: 1 process; background: 3 processes", one side alone, or nothing when both are 0.
[[nodiscard]] std::optional<std::string> process_count_text(std::uint64_t frontmost, std::uint64_t background);
// "<1m", "<m>m", "<h>h", "<h>h <m>m", "<d>d", "<d>d <h>h" of whole seconds (half away from zero).
[[nodiscard]] std::string format_duration_short(double seconds);
// "12%" from 10 on, else "9.9%"; negative as 0.
[[nodiscard]] std::string cpu_text(double cpu_percent);
// "+2.0 MB/min over 15m", naming the span the slope was fitted over ("over 4m").
[[nodiscard]] std::string growth_text(double slope_15m, std::int64_t trend_span_ms);
// Footprint, growth, then CPU, age and peak where they say something.
[[nodiscard]] std::vector<DiagnosticMetric> incident_metric_tiles(const AppGroup* group, const TriageRow& row);
// The tiles in their compact forms, joined with " · ".
[[nodiscard]] std::string incident_metric_line(const std::vector<DiagnosticMetric>& tiles);

[[nodiscard]] std::vector<std::string> incident_why_lines(const IncidentTerms& terms);
[[nodiscard]] std::vector<std::string> incident_context_lines(const IncidentTerms& terms);
// Under memory pressure, the family holding the most memory when it holds more than the card's
// own program (neither ignored nor Tembrix's own): "Pressure: <name> holds the most memory
// (<footprint>) under <level> pressure". The card keeps speaking of its own program; this line
// says where the memory went.
[[nodiscard]] std::optional<std::string> incident_larger_family_line(const IncidentTerms& terms,
                                                                     const app::MonitorState& state);
[[nodiscard]] std::optional<std::string> incident_cause_line(const IncidentTerms& terms, PressureLevel pressure);
[[nodiscard]] std::optional<std::string> incident_responsibility_line(const IncidentTerms& terms);
[[nodiscard]] std::optional<std::string> incident_change_line(const IncidentTerms& terms, const app::MonitorState& state);
[[nodiscard]] std::optional<std::string> incident_memory_line(const IncidentTerms& terms,
                                                              const std::optional<AdvancedHistorySnapshot>& history);

// Fills every evidence member of a card that has a lead suspect.
void fill_incident_evidence(IncidentSnapshot& card, const IncidentTerms& terms, const app::MonitorState& state,
                            const std::optional<AdvancedHistorySnapshot>& history);

}  // namespace tembrix::ui
