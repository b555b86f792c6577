#include "models/finding_rows.hpp"

#include "models/text.hpp"

namespace tembrix::app_ui {

FindingVerdict finding_verdict_fallback(FindingSeverity severity, std::string_view confidence,
                                        std::string_view explanation) {
    switch (severity) {
        case FindingSeverity::AllClear: return FindingVerdict::Normal;
        case FindingSeverity::Watch: return FindingVerdict::Watch;
        case FindingSeverity::Critical: return FindingVerdict::CriticalRunaway;
        case FindingSeverity::Suspect: break;
    }
    std::string combined(confidence);
    combined += ' ';
    combined += explanation;
    return to_lower(combined).find("probable") != std::string::npos ? FindingVerdict::Probable
                                                                     : FindingVerdict::Suspect;
}

FindingSnapshot read_finding(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    FindingSnapshot row{
        .key = object.required("key", read_string),
        .title = object.required("title", read_string),
        .rate = object.or_default("rate", read_string, std::string("N/A")),
        .sparkline_samples = object.or_default("sparklineSamples", list_of(read_integer<std::uint16_t>),
                                               std::vector<std::uint16_t>{}),
        .confidence_pill_label = object.or_default("confidencePillLabel", read_string, std::string("unknown")),
        .explanation = object.or_default("explanation", read_string, std::string()),
        .ordered_actions = object.or_default("orderedActions", list_of(read_action_descriptor),
                                             std::vector<ActionDescriptor>{}),
    };
    // Severity before verdict: a row without a verdict gets one from its severity.
    row.severity = object.or_default("severity", read_enum<FindingSeverity>, FindingSeverity::Watch);
    const Json* verdict = object.find("verdict");
    row.verdict = verdict != nullptr ? read_enum<FindingVerdict>(*verdict, object.path().member("verdict"))
                                     : finding_verdict_fallback(row.severity, row.confidence_pill_label, row.explanation);
    row.exhaustion_estimate = object.optional("exhaustionEstimate", read_string);
    row.curvature_label = object.optional("curvatureLabel", read_string);
    return row;
}

RecentFindingSnapshot read_recent_finding(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return RecentFindingSnapshot{
        .key = object.required("key", read_string),
        .title = object.required("title", read_string),
        .status_label = object.required("statusLabel", read_string),
        .explanation = object.required("explanation", read_string),
        .last_seen_text = object.required("lastSeenText", read_string),
        .severity = object.required("severity", read_enum<FindingSeverity>),
    };
}

OrderedJson write_json(const FindingSnapshot& row) {
    OrderedJson out = OrderedJson::object();
    out["key"] = row.key;
    out["title"] = row.title;
    out["rate"] = row.rate;
    out["sparklineSamples"] = row.sparkline_samples;
    out["confidencePillLabel"] = row.confidence_pill_label;
    out["explanation"] = row.explanation;
    out["orderedActions"] = write_list(row.ordered_actions);
    out["verdict"] = write_enum(row.verdict);
    out["severity"] = write_enum(row.severity);
    if (row.exhaustion_estimate) out["exhaustionEstimate"] = *row.exhaustion_estimate;
    if (row.curvature_label) out["curvatureLabel"] = *row.curvature_label;
    return out;
}

OrderedJson write_json(const RecentFindingSnapshot& row) {
    OrderedJson out = OrderedJson::object();
    out["key"] = row.key;
    out["title"] = row.title;
    out["statusLabel"] = row.status_label;
    out["explanation"] = row.explanation;
    out["lastSeenText"] = row.last_seen_text;
    out["severity"] = write_enum(row.severity);
    return out;
}

}  // namespace tembrix::app_ui
