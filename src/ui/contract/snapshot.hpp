// The engine's view of the popover snapshot: the records and words shared with the app, and how
// the view model's levels and the configured storage mode map onto them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/enums.hpp"
#include "contract/snapshot.hpp"
#include "config/storage_budget.hpp"
#include "ui/contract/action_descriptor.hpp"

namespace tembrix::ui {

using contract::ActionFeedbackKind;
using contract::FindingSeverity;
using contract::FindingVerdict;
using contract::IncidentConfidenceTone;
using contract::IncidentStage;
using contract::ReliefUrgencyTone;
using contract::SettingsStorageMode;
using contract::SnapshotTone;
using contract::TimelineTone;

using contract::ActionFeedbackSnapshot;
using contract::ActBlock;
using contract::ArtifactBoundaryBlock;
using contract::BootstrapScanSnapshot;
using contract::DestructiveConfirmationSnapshot;
using contract::DetailSnapshot;
using contract::DiagnosticMetric;
using contract::DiagnosticsBlock;
using contract::FindingSnapshot;
using contract::FooterTelemetrySnapshot;
using contract::IncidentAttributionFact;
using contract::IncidentConfidenceStep;
using contract::IncidentSnapshot;
using contract::IncidentTimelineItem;
using contract::NextCommandDescriptor;
using contract::PopoverSnapshot;
using contract::RecentFindingSnapshot;
using contract::ReliefCandidateSnapshot;
using contract::ReliefPlanSnapshot;
using contract::SettingsSnapshot;
using contract::SystemStateSnapshot;
using contract::TrustAccessSnapshot;
using contract::VerdictBlock;
using contract::WhyBlock;

// The JSON word of any enumeration of the snapshot.
template <contract::ContractEnum E>
[[nodiscard]] constexpr std::string_view json_word(E value) {
    return contract::to_string(value);
}

// A view-model tone level or a verdict index 0..4 as tone and severity: allClear, watch,
// suspect, suspect, critical. Levels above 4 count as critical.
[[nodiscard]] SnapshotTone snapshot_tone_for_level(std::uint8_t level);
[[nodiscard]] FindingSeverity finding_severity_for_level(std::uint8_t level);
// A severity 0..4 as a row's verdict: normal, watch, suspect, probable, criticalRunaway.
[[nodiscard]] FindingVerdict finding_verdict_for_level(std::uint8_t level);
[[nodiscard]] SettingsStorageMode settings_storage_mode(StorageMode mode);

}  // namespace tembrix::ui
