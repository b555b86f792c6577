// The incident block: the one process family (or pressure situation) the popover leads with,
// and the short lists the incident card shows in place of its raw members.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/decode.hpp"
#include "models/enums.hpp"
#include "models/shared_records.hpp"

namespace tembrix::app_ui {

struct IncidentConfidenceStep {
    std::string label;
    std::string value;
    IncidentConfidenceTone tone;

    friend bool operator==(const IncidentConfidenceStep&, const IncidentConfidenceStep&) = default;
};

struct IncidentAttributionFact {
    std::string label;
    std::string value;
    std::optional<std::string> detail;
    IncidentConfidenceTone tone;

    friend bool operator==(const IncidentAttributionFact&, const IncidentAttributionFact&) = default;
};

// Also the timeline entry of the detail block.
struct IncidentTimelineItem {
    std::string label;
    std::string title;
    std::string detail;
    TimelineTone tone;

    friend bool operator==(const IncidentTimelineItem&, const IncidentTimelineItem&) = default;
};

// One line of the card's fact list; built by `primary_surface_facts`, never read from JSON.
struct IncidentPrimarySurfaceFact {
    std::string label;
    std::string text;
    bool is_primary;  // the first fact of its list only

    friend bool operator==(const IncidentPrimarySurfaceFact&, const IncidentPrimarySurfaceFact&) = default;
};

struct IncidentSnapshot {
    std::optional<std::string> key;
    IncidentStage stage;
    std::string stage_label;
    std::string headline;
    std::string suspect_title;
    std::string attribution_line;
    std::optional<std::string> decision_line;
    std::optional<std::string> impact_line;
    std::optional<std::string> response_line;
    std::optional<std::string> cause_line;
    std::optional<std::string> responsibility_line;
    std::string confidence_label;
    std::string evidence_label;
    std::vector<IncidentConfidenceStep> confidence_steps;
    std::vector<IncidentAttributionFact> attribution_facts;
    std::vector<IncidentTimelineItem> timeline;
    std::string metric_line;
    std::vector<DiagnosticMetric> primary_metrics;
    std::optional<std::string> change_line;
    std::optional<std::string> memory_line;
    std::vector<std::string> context_lines;
    std::vector<std::string> why_lines;
    std::optional<ActionDescriptor> next_action;
    std::optional<std::string> action_rationale;
    std::optional<std::string> outcome_line;

    // The card when no incident is known.
    [[nodiscard]] static const IncidentSnapshot& fallback();

    friend bool operator==(const IncidentSnapshot&, const IncidentSnapshot&) = default;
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

[[nodiscard]] OrderedJson write_json(const IncidentConfidenceStep& step);
[[nodiscard]] OrderedJson write_json(const IncidentAttributionFact& fact);
[[nodiscard]] OrderedJson write_json(const IncidentTimelineItem& item);
[[nodiscard]] OrderedJson write_json(const IncidentSnapshot& incident);

}  // namespace tembrix::app_ui
