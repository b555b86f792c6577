// Writing the advanced history document, whose records the contract library defines: compact as
// the member "advancedHistory" of a reply line, indented for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "contract/advanced_history.hpp"
#include "ui/contract/json_writer.hpp"

namespace tembrix::ui {

using contract::AdvancedHistorySnapshot;
using contract::FailedSessionSnapshot;
using contract::HistoricalOffenderDetailSnapshot;
using contract::HistoricalOffenderSummarySnapshot;
using contract::HistoryMetric;

void write_json(JsonWriter& out, const HistoryMetric& value);
void write_json(JsonWriter& out, const HistoricalOffenderSummarySnapshot& value);
void write_json(JsonWriter& out, const HistoricalOffenderDetailSnapshot& value);
void write_json(JsonWriter& out, const FailedSessionSnapshot& value);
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
