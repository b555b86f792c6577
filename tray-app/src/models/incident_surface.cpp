// The incident card's short lists: at most three confidence steps, metric tiles and facts,
// made from the engine's lines with their captions ("Decision: ", "Cause: ", ...) removed.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "contract/texts.hpp"
#include "models/incident.hpp"
#include "models/text.hpp"

namespace tembrix::app_ui {

namespace {

constexpr std::size_t surface_limit = 3;

constexpr std::array<std::string_view, 1> decision_prefixes{"Decision:"};
constexpr std::array<std::string_view, 2> cause_prefixes{"Cause:", "Likely owner:"};
constexpr std::array<std::string_view, 2> history_prefixes{"History:", "Changed:"};
constexpr std::array<std::string_view, 3> next_prefixes{"Safe next move:", "Next proof step:", "Last action:"};
constexpr std::array<std::string_view, 1> pressure_prefixes{contract::kLargerFamilyCaption};

// The first present line of a row wins, even when it is blank (and then gives no fact).
struct RowChoice {
    std::string_view label;
    const std::optional<std::string>* line;
};

SurfaceFactCandidate candidate_from(std::initializer_list<RowChoice> choices, std::string_view none_label,
                                    std::span<const std::string_view> prefixes) {
    for (const auto& choice : choices) {
        if (choice.line->has_value()) {
            return SurfaceFactCandidate{std::string(choice.label), primary_surface_line(**choice.line, prefixes)};
        }
    }
    return SurfaceFactCandidate{std::string(none_label), std::nullopt};
}

// The context line naming a family that holds more memory than the card's own program under
// pressure; the card shows it beside the decision so that it never reads as the program acted on.
SurfaceFactCandidate larger_family_candidate(const IncidentSnapshot& incident) {
    for (const auto& line : incident.context_lines) {
        if (prefix_length_ignoring_case(trim(line), contract::kLargerFamilyCaption)) {
            return SurfaceFactCandidate{"Pressure", primary_surface_line(line, pressure_prefixes)};
        }
    }
    return SurfaceFactCandidate{"Pressure", std::nullopt};
}

}  // namespace

std::vector<IncidentConfidenceStep> primary_confidence_steps(const IncidentSnapshot& incident) {
    std::vector<IncidentConfidenceStep> out;
    for (const auto& step : incident.confidence_steps) {
        if (out.size() == surface_limit) break;
        if (is_blank(step.label) || is_blank(step.value)) continue;
        out.push_back(step);
    }
    return out;
}

std::vector<DiagnosticMetric> primary_surface_metrics(const IncidentSnapshot& incident) {
    const std::vector<DiagnosticMetric> from_line{
        DiagnosticMetric{std::string(contract::kMetricsLabel), incident.metric_line}};
    const auto& source = incident.primary_metrics.empty() ? from_line : incident.primary_metrics;
    std::vector<DiagnosticMetric> out;
    // Without a usable confidence ladder the card still says how sure it is.
    if (primary_confidence_steps(incident).empty()) out.push_back(DiagnosticMetric{"Confidence", incident.confidence_label});
    for (const auto& metric : source) {
        if (out.size() >= surface_limit) break;
        if (is_blank(metric.value)) continue;
        const bool repeated =
            std::ranges::any_of(out, [&metric](const DiagnosticMetric& kept) { return kept.label == metric.label; });
        if (!repeated) out.push_back(metric);
    }
    return out;
}

std::optional<std::string> primary_surface_line(std::string_view text, std::span<const std::string_view> prefixes) {
    std::string_view rest = trim(text);
    for (const auto prefix : prefixes) {
        if (const auto length = prefix_length_ignoring_case(rest, prefix)) {
            rest = trim(rest.substr(*length));
            break;
        }
    }
    if (rest.empty()) return std::nullopt;
    return upper_first_character(rest);
}

std::vector<IncidentPrimarySurfaceFact> compacted_unique_facts(std::span<const SurfaceFactCandidate> candidates,
                                                               std::size_t limit) {
    std::vector<IncidentPrimarySurfaceFact> out;
    std::unordered_set<std::string> seen;
    for (const auto& candidate : candidates) {
        if (out.size() >= limit) break;
        if (!candidate.text || is_blank(*candidate.text)) continue;
        if (!seen.insert(to_lower(*candidate.text)).second) continue;
        out.push_back(IncidentPrimarySurfaceFact{
            .label = candidate.label,
            .text = *candidate.text,
            .is_primary = out.empty(),
        });
    }
    return out;
}

std::vector<IncidentPrimarySurfaceFact> primary_surface_facts(const IncidentSnapshot& incident) {
    // With a next action on the card its rationale would only repeat the button.
    const SurfaceFactCandidate next =
        incident.next_action ? SurfaceFactCandidate{"Next", std::nullopt}
                             : candidate_from({{"Next", &incident.action_rationale}, {"Outcome", &incident.outcome_line}},
                                              "Next", next_prefixes);
    const std::array<SurfaceFactCandidate, 5> candidates{
        candidate_from({{"Decision", &incident.decision_line}}, "Decision", decision_prefixes),
        candidate_from({{"Cause", &incident.cause_line}, {"Owner", &incident.responsibility_line}}, "Cause",
                       cause_prefixes),
        larger_family_candidate(incident),
        candidate_from({{"History", &incident.memory_line}, {"Change", &incident.change_line}}, "History",
                       history_prefixes),
        next,
    };
    auto facts = compacted_unique_facts(candidates, surface_limit);
    if (!facts.empty()) return facts;

    std::vector<SurfaceFactCandidate> why;
    why.reserve(incident.why_lines.size());
    for (const auto& line : incident.why_lines) why.push_back(SurfaceFactCandidate{"Why", primary_surface_line(line, {})});
    return compacted_unique_facts(why, surface_limit);
}

}  // namespace tembrix::app_ui
