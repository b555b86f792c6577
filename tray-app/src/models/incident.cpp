/*
 * Moves the incident block between JSON and its contract types, and supplies the value the card
 * holds while no incident is known. Reading goes member by member through ObjectReader, with a set
 * of quiet-machine texts filling in for absent lines. The same texts build the shared fallback
 * value, so an empty JSON object and the fallback agree except in their why lines. Writing goes
 * through a snapshot in a fixed order and leaves out optional members that hold nothing. The
 * identity functions join parts of a list entry into one text key.
 */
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

// An empty part keeps its place between the bars: {"a", "", "b"} gives "a||b", and an empty list
// gives an empty string. The parts are views and are copied into the result, so they need to live
// no longer than the call.
std::string join_identity(std::initializer_list<std::string_view> parts) {
    std::string out;
    bool first = true;
    for (const auto part : parts) {
        // A flag is needed here because testing `out` for emptiness would drop the bar after an
        // empty first part: {"", "x"} has to give "|x", not "x".
        if (!first) out += '|';
        first = false;
        out += part;
    }
    return out;
}

}  // namespace

// The tone is part of the identity, so a step whose label and value stay the same but whose tone
// changes counts as a different item.
std::string list_identity(const IncidentConfidenceStep& step) {
    return join_identity({step.label, step.value, to_string(step.tone)});
}

// An absent detail and an empty one give the same identity: label "L" and value "V" without a
// detail make "L|V||" followed by the tone. The string made by `value_or` is a temporary that
// lives until the return expression ends, which is long enough because join_identity copies it.
std::string list_identity(const IncidentAttributionFact& fact) {
    return join_identity({fact.label, fact.value, fact.detail.value_or(""), to_string(fact.tone)});
}

// Unlike a confidence step, an item whose tone alone changes keeps its identity.
std::string list_identity(const IncidentTimelineItem& item) { return join_identity({item.label, item.title, item.detail}); }

// `is_primary` is left out, so a fact that moves into or out of first place is still the same
// item.
std::string list_identity(const IncidentPrimarySurfaceFact& fact) { return join_identity({fact.label, fact.text}); }

// The value is built on the first call and then shared, so the reference stays valid until the
// program shuts down. Callers that want to change something must take a copy.
const IncidentSnapshot& fallback_incident() {
    // Designated initialisers have to follow the declaration order of the struct, so a new member
    // goes here in its declared place. The single metric repeats the default metric line, just as
    // read_incident makes it when both members are absent.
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

// Nothing here has a default: a step that lacks its label, value or tone fails, and with it the
// list and the incident being read.
IncidentConfidenceStep read_incident_confidence_step(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return IncidentConfidenceStep{
        .label = object.required(member::label, read_string),
        .value = object.required(member::value, read_string),
        .tone = object.required(member::tone, read_enum<IncidentConfidenceTone>),
    };
}

// The detail alone may be absent; it then stays empty as an optional, distinct from an empty text,
// and write_json leaves it out again.
IncidentAttributionFact read_incident_attribution_fact(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return IncidentAttributionFact{
        .label = object.required(member::label, read_string),
        .value = object.required(member::value, read_string),
        .detail = object.optional(member::detail, read_string),
        .tone = object.required(member::tone, read_enum<IncidentConfidenceTone>),
    };
}

// The tone is read as a TimelineTone, a different enum from the one used by steps and facts, so
// the readers can't be swapped.
IncidentTimelineItem read_incident_timeline_item(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return IncidentTimelineItem{
        .label = object.required(member::label, read_string),
        .title = object.required(member::title, read_string),
        .detail = object.required(member::detail, read_string),
        .tone = object.required(member::tone, read_enum<TimelineTone>),
    };
}

// The leniency ends at the members of the incident itself. A missing timeline reads as an empty
// list, but a timeline entry without its tone fails the whole incident.
IncidentSnapshot read_incident(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    // The fallback is turned into an owned string on each call, whether or not it is used. The
    // lambda refers to the local reader and so must not outlive this function.
    const auto text_or = [&object](std::string_view key, std::string_view fallback) {
        return object.or_default(key, read_string, std::string(fallback));
    };
    const auto optional_text = [&object](std::string_view key) { return object.optional(key, read_string); };
    // Members are read in their declaration order; `primaryMetrics` comes after `metricLine`,
    // whose text makes its default. An empty list is present and stays empty.
    IncidentSnapshot incident{
        .key = optional_text(member::key),
        .stage = object.or_default(member::stage, read_enum<IncidentStage>, IncidentStage::Normal),
        .stage_label = text_or(member::stage_label, default_stage_label),
        .headline = text_or(member::headline, default_headline),
        .suspect_title = text_or(member::suspect_title, default_suspect_title),
        .attribution_line = text_or(member::attribution_line, default_attribution_line),
        .decision_line = optional_text(member::decision_line),
        .impact_line = optional_text(member::impact_line),
        .response_line = optional_text(member::response_line),
        .cause_line = optional_text(member::cause_line),
        .responsibility_line = optional_text(member::responsibility_line),
        .confidence_label = text_or(member::confidence_label, default_confidence_label),
        .evidence_label = text_or(member::evidence_label, default_evidence_label),
        .confidence_steps = object.or_default(member::confidence_steps, list_of(read_incident_confidence_step),
                                              std::vector<IncidentConfidenceStep>{}),
        .attribution_facts = object.or_default(member::attribution_facts, list_of(read_incident_attribution_fact),
                                               std::vector<IncidentAttributionFact>{}),
        .timeline = object.or_default(member::timeline, list_of(read_incident_timeline_item),
                                      std::vector<IncidentTimelineItem>{}),
        .metric_line = text_or(member::metric_line, default_metric_line),
    };
    // Assigned after the initialiser because the default needs the finished `metric_line`. With a
    // metric line "CPU 40%" and no metrics list, the result is one metric carrying the general
    // metrics label and the value "CPU 40%".
    incident.primary_metrics =
        object.or_default(member::primary_metrics, list_of(read_diagnostic_metric),
                          std::vector<DiagnosticMetric>{DiagnosticMetric{std::string(metrics_label), incident.metric_line}});
    incident.change_line = optional_text(member::change_line);
    incident.memory_line = optional_text(member::memory_line);
    incident.context_lines = object.or_default(member::context_lines, read_strings, std::vector<std::string>{});
    // The default is an empty list, not the two quiet lines of fallback_incident: an incident that
    // came without reasons doesn't claim that nothing is growing.
    incident.why_lines = object.or_default(member::why_lines, read_strings, std::vector<std::string>{});
    // Presence matters beyond the value: primary_surface_facts drops both the rationale and the
    // outcome line once a next action is set.
    incident.next_action = object.optional(member::next_action, read_action_descriptor);
    incident.action_rationale = optional_text(member::action_rationale);
    incident.outcome_line = optional_text(member::outcome_line);
    return incident;
}

OrderedJson write_json(const IncidentConfidenceStep& step) {
    OrderedJson out = OrderedJson::object();
    out[member::label] = step.label;
    out[member::value] = step.value;
    out[member::tone] = write_enum(step.tone);
    return out;
}

// Label, value and tone are written without a condition because the reader requires them; the
// detail is written only when there is one.
OrderedJson write_json(const IncidentAttributionFact& fact) {
    OrderedJson out = OrderedJson::object();
    out[member::label] = fact.label;
    out[member::value] = fact.value;
    if (fact.detail) out[member::detail] = *fact.detail;
    out[member::tone] = write_enum(fact.tone);
    return out;
}

OrderedJson write_json(const IncidentTimelineItem& item) {
    OrderedJson out = OrderedJson::object();
    out[member::label] = item.label;
    out[member::title] = item.title;
    out[member::detail] = item.detail;
    out[member::tone] = write_enum(item.tone);
    return out;
}

// Texts that have a default are written even when they equal it, so the output doesn't rely on a
// reader knowing the same defaults.
OrderedJson write_json(const IncidentSnapshot& incident) {
    OrderedJson out = OrderedJson::object();
    // Tests whether a text is present, not whether it has characters: an empty string is written,
    // while an absent one adds no member, not even a null.
    const auto put_text = [&out](std::string_view key, const std::optional<std::string>& text) {
        if (text) out[key] = *text;
    };
    put_text(member::key, incident.key);
    out[member::stage] = write_enum(incident.stage);
    out[member::stage_label] = incident.stage_label;
    out[member::headline] = incident.headline;
    out[member::suspect_title] = incident.suspect_title;
    out[member::attribution_line] = incident.attribution_line;
    put_text(member::decision_line, incident.decision_line);
    put_text(member::impact_line, incident.impact_line);
    put_text(member::response_line, incident.response_line);
    put_text(member::cause_line, incident.cause_line);
    put_text(member::responsibility_line, incident.responsibility_line);
    out[member::confidence_label] = incident.confidence_label;
    out[member::evidence_label] = incident.evidence_label;
    out[member::confidence_steps] = write_list(incident.confidence_steps);
    out[member::attribution_facts] = write_list(incident.attribution_facts);
    out[member::timeline] = write_list(incident.timeline);
    out[member::metric_line] = incident.metric_line;
    // An empty list is written as an empty list. Leaving it out would make read_incident put the
    // metric line back in as a default metric.
    out[member::primary_metrics] = write_list(incident.primary_metrics);
    put_text(member::change_line, incident.change_line);
    put_text(member::memory_line, incident.memory_line);
    out[member::context_lines] = write_strings(incident.context_lines);
    out[member::why_lines] = write_strings(incident.why_lines);
    // The action is a record with its own writer, so it can't go through `put_text`, but it
    // follows the same rule for absence.
    if (incident.next_action) out[member::next_action] = write_json(*incident.next_action);
    put_text(member::action_rationale, incident.action_rationale);
    put_text(member::outcome_line, incident.outcome_line);
    return out;
}

}  // namespace tembrix::app_ui
