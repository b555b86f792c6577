// The advanced history: the process families that kept coming back over the last 30 days, and
// on request the history of one of them. It arrives in its own reply, not in the snapshot.
// Every record is strict; only the selected detail may be absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/advanced_history.hpp"
#include "models/decode.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

using contract::HistoryMetric;
using contract::HistoricalOffenderSummarySnapshot;
using contract::HistoricalOffenderDetailSnapshot;
using contract::AdvancedHistorySnapshot;
using contract::FailedSessionSnapshot;

[[nodiscard]] inline std::string list_identity(const HistoryMetric& metric) { return metric.label; }
[[nodiscard]] inline std::string list_identity(const HistoricalOffenderSummarySnapshot& offender) {
    return offender.key;
}
[[nodiscard]] inline std::string list_identity(const FailedSessionSnapshot& session) { return session.id; }

[[nodiscard]] HistoryMetric read_history_metric(const Json& value, const Path& path);
[[nodiscard]] HistoricalOffenderSummarySnapshot read_offender_summary(const Json& value, const Path& path);
[[nodiscard]] HistoricalOffenderDetailSnapshot read_offender_detail(const Json& value, const Path& path);
[[nodiscard]] FailedSessionSnapshot read_failed_session(const Json& value, const Path& path);
// Throws DecodeFailure; for readers of a larger document (the reply envelope).
[[nodiscard]] AdvancedHistorySnapshot read_advanced_history(const Json& value, const Path& path);

[[nodiscard]] Decoded<AdvancedHistorySnapshot> decode_advanced_history(const Json& value, const Path& path = Path());
// Text goes through the parse_ entry point; a JSON string made from it would only fail later.
Decoded<AdvancedHistorySnapshot> decode_advanced_history(std::string_view, const Path& = Path()) = delete;
[[nodiscard]] Decoded<AdvancedHistorySnapshot> parse_advanced_history(std::string_view json_text);

// An absent selected detail is left out, and so is an empty list of failed sessions; a payload
// without that list (an engine that predates it) reads as one with none.

}  // namespace tembrix::app_ui
