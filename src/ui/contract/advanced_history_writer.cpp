#include "ui/contract/advanced_history.hpp"
#include "ui/contract/record_members.hpp"

namespace tembrix::ui {

using namespace members;

void write_json(JsonWriter& out, const HistoryMetric& value) {
    out.begin_object();
    text(out, "label", value.label);
    text(out, "value", value.value);
    out.end_object();
}

void serialize_history_metrics(JsonWriter& out, const std::vector<HistoryMetric>& metrics) {
    list(out, "metrics", metrics);
}

void write_json(JsonWriter& out, const HistoricalOffenderSummarySnapshot& value) {
    out.begin_object();
    text(out, "key", value.key);
    text(out, "title", value.title);
    flag(out, "liveNow", value.live_now);
    signed_count(out, "lastSeenMs", value.last_seen_ms);
    text(out, "lastSeenText", value.last_seen_text);
    count(out, "incidentCount7d", value.incident_count_7d);
    count(out, "incidentCount30d", value.incident_count_30d);
    count(out, "criticalIncidentCount30d", value.critical_incident_count_30d);
    count(out, "peakScore30d", value.peak_score_30d);
    text(out, "riskLabel", value.risk_label);
    text(out, "typicalityLabel", value.typicality_label);
    optional_text(out, "lastActionOutcome", value.last_action_outcome);
    list(out, "evidenceTags", value.evidence_tags);
    text(out, "interpretation", value.interpretation);
    out.end_object();
}

void write_json(JsonWriter& out, const HistoricalOffenderDetailSnapshot& value) {
    out.begin_object();
    text(out, "key", value.key);
    text(out, "title", value.title);
    text(out, "riskLabel", value.risk_label);
    text(out, "typicalityLabel", value.typicality_label);
    text(out, "lastSeenText", value.last_seen_text);
    list(out, "evidenceTags", value.evidence_tags);
    text(out, "interpretation", value.interpretation);
    serialize_history_metrics(out, value.metrics);
    list(out, "insightLines", value.insight_lines);
    out.end_object();
}

void write_json(JsonWriter& out, const AdvancedHistorySnapshot& value) {
    out.begin_object();
    signed_count(out, "generatedAtMs", value.generated_at_ms);
    list(out, "offenders", value.offenders);
    optional_record(out, "selectedDetail", value.selected_detail);
    out.end_object();
}

Status serialize_advanced_history_field(JsonWriter& reply, const AdvancedHistorySnapshot& history) {
    record(reply, "advancedHistory", history);
    return reply.status();
}

std::string serialize_advanced_history_compact(const AdvancedHistorySnapshot& history) {
    std::string out;
    {
        JsonWriter writer(out, Layout::Compact);
        write_json(writer, history);
    }
    return out;
}

std::string serialize_advanced_history_pretty(const AdvancedHistorySnapshot& history) {
    std::string out;
    {
        JsonWriter writer(out, Layout::Indented);
        write_json(writer, history);
    }
    return out;
}

}  // namespace tembrix::ui
