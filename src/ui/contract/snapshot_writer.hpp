// The two textual forms of the popover snapshot: the compact object inside a reply line and the
// indented document that export-swiftui-snapshot prints.
//
// Each record has one writer, used in both layouts and wherever the record occurs, so its member
// order can never differ between places. Every member is written, in the record's order.
#pragma once

#include <string>

#include "common/error.hpp"
#include "ui/contract/json_writer.hpp"
#include "ui/contract/snapshot.hpp"

namespace tembrix::ui {

void write_json(JsonWriter& out, const ActionDescriptor& value);
void write_json(JsonWriter& out, const ActionInstance& value);
void write_json(JsonWriter& out, const DiagnosticMetric& value);
void write_json(JsonWriter& out, const IncidentTimelineItem& value);
void write_json(JsonWriter& out, const IncidentConfidenceStep& value);
void write_json(JsonWriter& out, const IncidentAttributionFact& value);
void write_json(JsonWriter& out, const SystemStateSnapshot& value);
void write_json(JsonWriter& out, const ReliefCandidateSnapshot& value);
void write_json(JsonWriter& out, const ReliefPlanSnapshot& value);
void write_json(JsonWriter& out, const FooterTelemetrySnapshot& value);
void write_json(JsonWriter& out, const ActionFeedbackSnapshot& value);
void write_json(JsonWriter& out, const BootstrapScanSnapshot& value);
void write_json(JsonWriter& out, const SettingsSnapshot& value);
void write_json(JsonWriter& out, const IncidentSnapshot& value);
void write_json(JsonWriter& out, const FindingSnapshot& value);
void write_json(JsonWriter& out, const RecentFindingSnapshot& value);
void write_json(JsonWriter& out, const TrustAccessSnapshot& value);
void write_json(JsonWriter& out, const VerdictBlock& value);
void write_json(JsonWriter& out, const WhyBlock& value);
void write_json(JsonWriter& out, const NextCommandDescriptor& value);
void write_json(JsonWriter& out, const ActBlock& value);
void write_json(JsonWriter& out, const DiagnosticsBlock& value);
void write_json(JsonWriter& out, const ArtifactBoundaryBlock& value);
void write_json(JsonWriter& out, const DetailSnapshot& value);
void write_json(JsonWriter& out, const DestructiveConfirmationSnapshot& value);
void write_json(JsonWriter& out, const PopoverSnapshot& value);

// Writes the member "snapshot" with the compact object into the reply object that `reply` is
// writing (a comma first when a member precedes). Returns the output's error when writing failed.
[[nodiscard]] Status serialize_snapshot_field(JsonWriter& reply, const PopoverSnapshot& snapshot);

// Fills `out` with the indented document, from "{" to "}" with no line feed after it.
void serialize_popover_snapshot_pretty(const PopoverSnapshot& snapshot, std::string& out);

// The compact document on its own: one line, no line feed.
[[nodiscard]] std::string serialize_popover_snapshot_compact(const PopoverSnapshot& snapshot);

}  // namespace tembrix::ui
