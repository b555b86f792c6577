// The incident digest: the pressure context condensed into how far the persisted history
// supports a memory incident (the posture), one next step, a sentence support staff can paste
// into a reply, and the newest finding, action and artifact. The bundle writes it as JSON and
// as a Markdown page; both are redacted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tembrix::support_bundle {

inline constexpr std::string_view kIncidentDigestSchema = "tembrix-incident-digest-v1";
inline constexpr std::string_view kEvidenceBoundary =
    "Suspicion is not proof; treat passive scoring as triage context until an explicit probe, export, or captured "
    "artifact strengthens the evidence.";
// An artifact belongs to the latest incident when captured this close to the latest finding or
// action (both ends inclusive).
inline constexpr std::int64_t kRelatedArtifactWindowMs = 1'800'000;

// The digest of a pressure context (as `reports::read_persisted_history` builds it, but any JSON
// value is accepted), already passed through `reports::redacted_copy`.
[[nodiscard]] json::Sorted build_incident_digest(const json::Sorted& context);

// The readable label of an action as an action row stores it ("\"TryRecovery\"", a bare variant
// name, or an object named after the variant); anything else comes back redacted as it is.
[[nodiscard]] std::string action_kind_digest_label(std::string_view action);

// The digest as a Markdown page, ending in exactly one newline.
[[nodiscard]] std::string render_incident_digest_markdown(const json::Sorted& digest);

}  // namespace tembrix::support_bundle
