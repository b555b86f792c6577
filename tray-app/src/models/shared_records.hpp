// The records every block of the snapshot leans on: the action button and the label/value pair.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract/snapshot.hpp"
#include "contract/advanced_history.hpp"
#include "contract/members.hpp"
#include "contract/snapshot.hpp"
#include "models/decode.hpp"
#include "models/enums.hpp"

namespace tembrix::app_ui {

// Readers and writers name each member by its constant from the contract library.
namespace member = contract::member;

using contract::ActionDescriptor;
using contract::ActionInstance;
using contract::DiagnosticMetric;

[[nodiscard]] inline std::string list_identity(const ActionDescriptor& action) { return action.id; }
[[nodiscard]] inline std::string list_identity(const DiagnosticMetric& metric) { return metric.label; }

// The pending mark of a pressed button: "<id>::<targetKey>".
[[nodiscard]] std::string pending_action_key(const ActionDescriptor& action);

// Strict readers: every member required.
[[nodiscard]] ActionDescriptor read_action_descriptor(const Json& value, const Path& path);
[[nodiscard]] ActionInstance read_action_instance(const Json& value, const Path& path);
[[nodiscard]] DiagnosticMetric read_diagnostic_metric(const Json& value, const Path& path);

// Two required strings under the given keys; the footer telemetry, the diagnostic metric and
// the history metric all have this shape.
[[nodiscard]] std::pair<std::string, std::string> read_two_strings(const Json& value, const Path& path,
                                                                   std::string_view first_key,
                                                                   std::string_view second_key);

// The writer of every contract record, in member order. They are declared together here, ahead
// of `write_list`, which finds them by ordinary lookup: the records live in the contract library,
// where argument-dependent lookup would not find the app's writers.
[[nodiscard]] OrderedJson write_json(const contract::ActionDescriptor& record);
[[nodiscard]] OrderedJson write_json(const contract::ActionInstance& record);
[[nodiscard]] OrderedJson write_json(const contract::DiagnosticMetric& record);
[[nodiscard]] OrderedJson write_json(const contract::SystemStateSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::ReliefCandidateSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::ReliefPlanSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::BootstrapScanSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::FooterTelemetrySnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::ActionFeedbackSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::TrustAccessSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::IncidentConfidenceStep& record);
[[nodiscard]] OrderedJson write_json(const contract::IncidentAttributionFact& record);
[[nodiscard]] OrderedJson write_json(const contract::IncidentTimelineItem& record);
[[nodiscard]] OrderedJson write_json(const contract::IncidentSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::FindingSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::RecentFindingSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::SettingsSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::VerdictBlock& record);
[[nodiscard]] OrderedJson write_json(const contract::WhyBlock& record);
[[nodiscard]] OrderedJson write_json(const contract::NextCommandDescriptor& record);
[[nodiscard]] OrderedJson write_json(const contract::ActBlock& record);
[[nodiscard]] OrderedJson write_json(const contract::DiagnosticsBlock& record);
[[nodiscard]] OrderedJson write_json(const contract::ArtifactBoundaryBlock& record);
[[nodiscard]] OrderedJson write_json(const contract::DetailSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::DestructiveConfirmationSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::PopoverSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::HistoryMetric& record);
[[nodiscard]] OrderedJson write_json(const contract::HistoricalOffenderSummarySnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::HistoricalOffenderDetailSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::FailedSessionSnapshot& record);
[[nodiscard]] OrderedJson write_json(const contract::AdvancedHistorySnapshot& record);

// A JSON array of the written elements, in order; found through the elements' own `write_json`.
template <typename T>
[[nodiscard]] OrderedJson write_list(const std::vector<T>& elements) {
    OrderedJson out = OrderedJson::array();
    for (const auto& element : elements) out.push_back(write_json(element));
    return out;
}
[[nodiscard]] OrderedJson write_strings(const std::vector<std::string>& lines);

}  // namespace tembrix::app_ui
