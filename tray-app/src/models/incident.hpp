// The incident block: the one process family (or pressure situation) the popover leads with,
// and the short lists the incident card shows in place of its raw members.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/snapshot.hpp"
#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

using contract::IncidentConfidenceStep;
using contract::IncidentAttributionFact;
using contract::IncidentTimelineItem;
using contract::IncidentSnapshot;

// The card when no incident is known.
[[nodiscard]] const IncidentSnapshot& fallback_incident();

// One line of the card's fact list; built by `primary_surface_facts`, never read from JSON.
struct IncidentPrimarySurfaceFact {
    std::string label;
    std::string text;
    bool is_primary;  // the first fact of its list only

    friend bool operator==(const IncidentPrimarySurfaceFact&, const IncidentPrimarySurfaceFact&) = default;
};

// Keyed lists treat entries with equal identity as one item; parts are joined with "|".
[[nodiscard]] std::string list_identity(const IncidentConfidenceStep& step);
[[nodiscard]] std::string list_identity(const IncidentAttributionFact& fact);
[[nodiscard]] std::string list_identity(const IncidentTimelineItem& item);  // the tone takes no part
[[nodiscard]] std::string list_identity(const IncidentPrimarySurfaceFact& fact);

// A (label, text) candidate of the card's fact list.
struct SurfaceFactCandidate {
    std::string label;
    std::optional<std::string> text;
};

// The card's derived lists, computed afresh on every call; each holds at most 3 entries.
[[nodiscard]] std::vector<IncidentConfidenceStep> primary_confidence_steps(const IncidentSnapshot& incident);
[[nodiscard]] std::vector<DiagnosticMetric> primary_surface_metrics(const IncidentSnapshot& incident);
[[nodiscard]] std::vector<IncidentPrimarySurfaceFact> primary_surface_facts(const IncidentSnapshot& incident);

// Trims the text, strips the first of `prefixes` it begins with (letter case ignored), trims
// again and upper-cases the first character; nothing when the rest is blank.
[[nodiscard]] std::optional<std::string> primary_surface_line(std::string_view text,
                                                              std::span<const std::string_view> prefixes);
// Facts for the candidates with a usable text, one per text regardless of letter case, at most
// `limit`; the first one is primary.
[[nodiscard]] std::vector<IncidentPrimarySurfaceFact> compacted_unique_facts(
    std::span<const SurfaceFactCandidate> candidates, std::size_t limit);

[[nodiscard]] IncidentConfidenceStep read_incident_confidence_step(const Json& value, const Path& path);
[[nodiscard]] IncidentAttributionFact read_incident_attribution_fact(const Json& value, const Path& path);
[[nodiscard]] IncidentTimelineItem read_incident_timeline_item(const Json& value, const Path& path);
// Lenient: a missing or null member takes its default.
[[nodiscard]] IncidentSnapshot read_incident(const Json& value, const Path& path);

}  // namespace tembrix::app_ui
