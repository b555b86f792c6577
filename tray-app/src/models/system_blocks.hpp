// The smaller blocks of the popover snapshot: memory header, relief plan, footer texts, start-up
// scan, action feedback banner and the trust claims. All of them are strict: a block that is
// present has every member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/snapshot.hpp"
#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

using contract::SystemStateSnapshot;
using contract::ReliefCandidateSnapshot;
using contract::ReliefPlanSnapshot;
using contract::BootstrapScanSnapshot;
using contract::FooterTelemetrySnapshot;
using contract::ActionFeedbackSnapshot;
using contract::TrustAccessSnapshot;

// The stand-by claims shown while the engine has sent none.
[[nodiscard]] const TrustAccessSnapshot& fallback_trust_access();

[[nodiscard]] inline std::string list_identity(const ReliefCandidateSnapshot& candidate) { return candidate.key; }

[[nodiscard]] SystemStateSnapshot read_system_state(const Json& value, const Path& path);
[[nodiscard]] ReliefCandidateSnapshot read_relief_candidate(const Json& value, const Path& path);
[[nodiscard]] ReliefPlanSnapshot read_relief_plan(const Json& value, const Path& path);
[[nodiscard]] BootstrapScanSnapshot read_bootstrap_scan(const Json& value, const Path& path);
[[nodiscard]] FooterTelemetrySnapshot read_footer_telemetry(const Json& value, const Path& path);
[[nodiscard]] ActionFeedbackSnapshot read_action_feedback(const Json& value, const Path& path);
[[nodiscard]] TrustAccessSnapshot read_trust_access(const Json& value, const Path& path);

}  // namespace tembrix::app_ui
