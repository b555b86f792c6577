#include "models/advanced_history.hpp"

#include "models/shared_records.hpp"

namespace tembrix::app_ui {

HistoryMetric read_history_metric(const Json& value, const Path& path) {
    auto [label, metric_value] = read_two_strings(value, path, "label", "value");
    return HistoryMetric{.label = std::move(label), .value = std::move(metric_value)};
}

HistoricalOffenderSummarySnapshot read_offender_summary(const Json& value, const Path& path) {
    // `lastActionOutcome` is written by the engine too; the app has no use for it.
    const ObjectReader object(value, path);
    return HistoricalOffenderSummarySnapshot{
        .key = object.required("key", read_string),
        .title = object.required("title", read_string),
        .live_now = object.required("liveNow", read_flag),
        .last_seen_ms = object.required("lastSeenMs", read_integer<std::int64_t>),
        .last_seen_text = object.required("lastSeenText", read_string),
        .incident_count_7d = object.required("incidentCount7d", read_integer<std::uint32_t>),
        .incident_count_30d = object.required("incidentCount30d", read_integer<std::uint32_t>),
        .critical_incident_count_30d = object.required("criticalIncidentCount30d", read_integer<std::uint32_t>),
        .peak_score_30d = object.required("peakScore30d", read_integer<std::uint32_t>),
        .risk_label = object.required("riskLabel", read_string),
        .typicality_label = object.required("typicalityLabel", read_string),
        .evidence_tags = object.required("evidenceTags", read_strings),
        .interpretation = object.required("interpretation", read_string),
    };
}

HistoricalOffenderDetailSnapshot read_offender_detail(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return HistoricalOffenderDetailSnapshot{
        .key = object.required("key", read_string),
        .title = object.required("title", read_string),
        .risk_label = object.required("riskLabel", read_string),
        .typicality_label = object.required("typicalityLabel", read_string),
        .last_seen_text = object.required("lastSeenText", read_string),
        .evidence_tags = object.required("evidenceTags", read_strings),
        .interpretation = object.required("interpretation", read_string),
        .metrics = object.required("metrics", list_of(read_history_metric)),
        .insight_lines = object.required("insightLines", read_strings),
    };
}

AdvancedHistorySnapshot read_advanced_history(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return AdvancedHistorySnapshot{
        .generated_at_ms = object.required("generatedAtMs", read_integer<std::int64_t>),
        .offenders = object.required("offenders", list_of(read_offender_summary)),
        .selected_detail = object.optional("selectedDetail", read_offender_detail),
    };
}

Decoded<AdvancedHistorySnapshot> decode_advanced_history(const Json& value, const Path& path) {
    return catch_decode([&] { return read_advanced_history(value, path); });
}

Decoded<AdvancedHistorySnapshot> parse_advanced_history(std::string_view json_text) {
    const auto document = parse_json_document(json_text);
    if (!document) return std::unexpected(document.error());
    return decode_advanced_history(*document);
}

OrderedJson write_json(const HistoryMetric& metric) {
    OrderedJson out = OrderedJson::object();
    out["label"] = metric.label;
    out["value"] = metric.value;
    return out;
}

OrderedJson write_json(const HistoricalOffenderSummarySnapshot& offender) {
    OrderedJson out = OrderedJson::object();
    out["key"] = offender.key;
    out["title"] = offender.title;
    out["liveNow"] = offender.live_now;
    out["lastSeenMs"] = offender.last_seen_ms;
    out["lastSeenText"] = offender.last_seen_text;
    out["incidentCount7d"] = offender.incident_count_7d;
    out["incidentCount30d"] = offender.incident_count_30d;
    out["criticalIncidentCount30d"] = offender.critical_incident_count_30d;
    out["peakScore30d"] = offender.peak_score_30d;
    out["riskLabel"] = offender.risk_label;
    out["typicalityLabel"] = offender.typicality_label;
    out["evidenceTags"] = write_strings(offender.evidence_tags);
    out["interpretation"] = offender.interpretation;
    return out;
}

OrderedJson write_json(const HistoricalOffenderDetailSnapshot& detail) {
    OrderedJson out = OrderedJson::object();
    out["key"] = detail.key;
    out["title"] = detail.title;
    out["riskLabel"] = detail.risk_label;
    out["typicalityLabel"] = detail.typicality_label;
    out["lastSeenText"] = detail.last_seen_text;
    out["evidenceTags"] = write_strings(detail.evidence_tags);
    out["interpretation"] = detail.interpretation;
    out["metrics"] = write_list(detail.metrics);
    out["insightLines"] = write_strings(detail.insight_lines);
    return out;
}

OrderedJson write_json(const AdvancedHistorySnapshot& history) {
    OrderedJson out = OrderedJson::object();
    out["generatedAtMs"] = history.generated_at_ms;
    out["offenders"] = write_list(history.offenders);
    if (history.selected_detail) out["selectedDetail"] = write_json(*history.selected_detail);
    return out;
}

}  // namespace tembrix::app_ui
