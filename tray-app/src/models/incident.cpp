#include "models/incident.hpp"

#include "contract/texts.hpp"

namespace tembrix::app_ui {

namespace {

// The engine's words for a quiet machine, so the card reads the same before its first snapshot.
constexpr std::string_view default_stage_label = contract::kIncidentStageLabels.front();
constexpr std::string_view default_headline = contract::kQuietHeadline;
constexpr std::string_view default_suspect_title = contract::kQuietSuspectTitle;
constexpr std::string_view default_attribution_line = contract::kAwaitingSampleLine;
constexpr std::string_view default_confidence_label = contract::kPassiveConfidenceLabel;
constexpr std::string_view default_evidence_label = contract::kNoStrongerEvidenceLabel;
constexpr std::string_view default_metric_line = contract::kMetricsUnavailableLine;
constexpr std::string_view metrics_label = contract::kMetricsLabel;

std::string join_identity(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (const auto part : parts) {
        if (!first) out += '|';
        first = false;
        out += part;
    }
    return out;
}

}  // namespace

std::string list_identity(const IncidentConfidenceStep& step) {
    return join_identity({step.label, step.value, to_string(step.tone)});
}

std::string list_identity(const IncidentAttributionFact& fact) {
    return join_identity({fact.label, fact.value, fact.detail.value_or(""), to_string(fact.tone)});
}

std::string list_identity(const IncidentTimelineItem& item) { return join_identity({item.label, item.title, item.detail}); }

std::string list_identity(const IncidentPrimarySurfaceFact& fact) { return join_identity({fact.label, fact.text}); }

const IncidentSnapshot& IncidentSnapshot::fallback() {
    static const IncidentSnapshot value{
        .key = std::nullopt,
        .stage = IncidentStage::Normal,
        .stage_label = std::string(default_stage_label),
        .headline = std::string(default_headline),
        .suspect_title = std::string(default_suspect_title),
        .attribution_line = std::string(default_attribution_line),
        .decision_line = std::nullopt,
        .impact_line = std::nullopt,
        .response_line = std::nullopt,
        .cause_line = std::nullopt,
        .responsibility_line = std::nullopt,
        .confidence_label = std::string(default_confidence_label),
        .evidence_label = std::string(default_evidence_label),
        .confidence_steps = {},
        .attribution_facts = {},
        .timeline = {},
        .metric_line = std::string(default_metric_line),
        .primary_metrics = {DiagnosticMetric{std::string(metrics_label), std::string(default_metric_line)}},
        .change_line = std::nullopt,
        .memory_line = std::nullopt,
        .context_lines = {},
        .why_lines = {std::string(contract::kNoSustainedGrowthLine), std::string(contract::kPassiveMonitoringLine)},
        .next_action = std::nullopt,
        .action_rationale = std::nullopt,
        .outcome_line = std::nullopt,
    };
    return value;
}

IncidentConfidenceStep read_incident_confidence_step(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return IncidentConfidenceStep{
        .label = object.required("label", read_string),
        .value = object.required("value", read_string),
        .tone = object.required("tone", read_enum<IncidentConfidenceTone>),
    };
}

IncidentAttributionFact read_incident_attribution_fact(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return IncidentAttributionFact{
        .label = object.required("label", read_string),
        .value = object.required("value", read_string),
        .detail = object.optional("detail", read_string),
        .tone = object.required("tone", read_enum<IncidentConfidenceTone>),
    };
}

IncidentTimelineItem read_incident_timeline_item(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return IncidentTimelineItem{
        .label = object.required("label", read_string),
        .title = object.required("title", read_string),
        .detail = object.required("detail", read_string),
        .tone = object.required("tone", read_enum<TimelineTone>),
    };
}

IncidentSnapshot read_incident(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    const auto text_or = [&object](std::string_view key, std::string_view fallback) {
        return object.or_default(key, read_string, std::string(fallback));
    };
    const auto optional_text = [&object](std::string_view key) { return object.optional(key, read_string); };
    // Members are read in their declaration order; `primaryMetrics` comes after `metricLine`,
    // whose text makes its default. An empty list is present and stays empty.
    IncidentSnapshot incident{
        .key = optional_text("key"),
        .stage = object.or_default("stage", read_enum<IncidentStage>, IncidentStage::Normal),
        .stage_label = text_or("stageLabel", default_stage_label),
        .headline = text_or("headline", default_headline),
        .suspect_title = text_or("suspectTitle", default_suspect_title),
        .attribution_line = text_or("attributionLine", default_attribution_line),
        .decision_line = optional_text("decisionLine"),
        .impact_line = optional_text("impactLine"),
        .response_line = optional_text("responseLine"),
        .cause_line = optional_text("causeLine"),
        .responsibility_line = optional_text("responsibilityLine"),
        .confidence_label = text_or("confidenceLabel", default_confidence_label),
        .evidence_label = text_or("evidenceLabel", default_evidence_label),
        .confidence_steps = object.or_default("confidenceSteps", list_of(read_incident_confidence_step),
                                              std::vector<IncidentConfidenceStep>{}),
        .attribution_facts = object.or_default("attributionFacts", list_of(read_incident_attribution_fact),
                                               std::vector<IncidentAttributionFact>{}),
        .timeline = object.or_default("timeline", list_of(read_incident_timeline_item),
                                      std::vector<IncidentTimelineItem>{}),
        .metric_line = text_or("metricLine", default_metric_line),
    };
    incident.primary_metrics =
        object.or_default("primaryMetrics", list_of(read_diagnostic_metric),
                          std::vector<DiagnosticMetric>{DiagnosticMetric{std::string(metrics_label), incident.metric_line}});
    incident.change_line = optional_text("changeLine");
    incident.memory_line = optional_text("memoryLine");
    incident.context_lines = object.or_default("contextLines", read_strings, std::vector<std::string>{});
    incident.why_lines = object.or_default("whyLines", read_strings, std::vector<std::string>{});
    incident.next_action = object.optional("nextAction", read_action_descriptor);
    incident.action_rationale = optional_text("actionRationale");
    incident.outcome_line = optional_text("outcomeLine");
    return incident;
}

OrderedJson write_json(const IncidentConfidenceStep& step) {
    OrderedJson out = OrderedJson::object();
    out["label"] = step.label;
    out["value"] = step.value;
    out["tone"] = write_enum(step.tone);
    return out;
}

OrderedJson write_json(const IncidentAttributionFact& fact) {
    OrderedJson out = OrderedJson::object();
    out["label"] = fact.label;
    out["value"] = fact.value;
    if (fact.detail) out["detail"] = *fact.detail;
    out["tone"] = write_enum(fact.tone);
    return out;
}

OrderedJson write_json(const IncidentTimelineItem& item) {
    OrderedJson out = OrderedJson::object();
    out["label"] = item.label;
    out["title"] = item.title;
    out["detail"] = item.detail;
    out["tone"] = write_enum(item.tone);
    return out;
}

OrderedJson write_json(const IncidentSnapshot& incident) {
    OrderedJson out = OrderedJson::object();
    const auto put_text = [&out](const char* key, const std::optional<std::string>& text) {
        if (text) out[key] = *text;
    };
    put_text("key", incident.key);
    out["stage"] = write_enum(incident.stage);
    out["stageLabel"] = incident.stage_label;
    out["headline"] = incident.headline;
    out["suspectTitle"] = incident.suspect_title;
    out["attributionLine"] = incident.attribution_line;
    put_text("decisionLine", incident.decision_line);
    put_text("impactLine", incident.impact_line);
    put_text("responseLine", incident.response_line);
    put_text("causeLine", incident.cause_line);
    put_text("responsibilityLine", incident.responsibility_line);
    out["confidenceLabel"] = incident.confidence_label;
    out["evidenceLabel"] = incident.evidence_label;
    out["confidenceSteps"] = write_list(incident.confidence_steps);
    out["attributionFacts"] = write_list(incident.attribution_facts);
    out["timeline"] = write_list(incident.timeline);
    out["metricLine"] = incident.metric_line;
    out["primaryMetrics"] = write_list(incident.primary_metrics);
    put_text("changeLine", incident.change_line);
    put_text("memoryLine", incident.memory_line);
    out["contextLines"] = write_strings(incident.context_lines);
    out["whyLines"] = write_strings(incident.why_lines);
    if (incident.next_action) out["nextAction"] = write_json(*incident.next_action);
    put_text("actionRationale", incident.action_rationale);
    put_text("outcomeLine", incident.outcome_line);
    return out;
}

}  // namespace tembrix::app_ui
