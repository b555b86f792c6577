/*
 * Converts the advanced history snapshot between JSON and its structs. Text enters at
 * parse_advanced_history, which parses it and passes the document to decode_advanced_history; that
 * runs read_advanced_history under catch_decode, and the other read functions build the nested
 * records. The write_json overloads go the other way, one per record type. Readers and writers
 * must agree on which members may be missing: the writers leave out just those that the readers
 * accept as absent.
 */
#include "models/advanced_history.hpp"

#include "models/shared_records.hpp"

namespace tembrix::app_ui {

HistoryMetric read_history_metric(const Json& value, const Path& path) {
    // The pair comes back in the order the names are passed, label first. The second binding is
    // called metric_value because value already names the JSON parameter.
    auto [label, metric_value] = read_two_strings(value, path, member::label, member::value);
    return HistoryMetric{.label = std::move(label), .value = std::move(metric_value)};
}

// A missing last_action_outcome leaves the field empty; the other members must be present. The
// counts and the score are unsigned 32-bit numbers, but last_seen_ms needs 64 bits: milliseconds
// overflow 32 unsigned bits after about 49.7 days.
HistoricalOffenderSummarySnapshot read_offender_summary(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    // Braced initialisers run in the order written, so the members are read from key down to
    // interpretation. Designated initialisers must also follow the struct's declaration order, so
    // a new field goes in the same place in both.
    return HistoricalOffenderSummarySnapshot{
        .key = object.required(member::key, read_string),
        .title = object.required(member::title, read_string),
        .live_now = object.required(member::live_now, read_flag),
        .last_seen_ms = object.required(member::last_seen_ms, read_integer<std::int64_t>),
        .last_seen_text = object.required(member::last_seen_text, read_string),
        .incident_count_7d = object.required(member::incident_count_7d, read_integer<std::uint32_t>),
        .incident_count_30d = object.required(member::incident_count_30d, read_integer<std::uint32_t>),
        .critical_incident_count_30d = object.required(member::critical_incident_count_30d, read_integer<std::uint32_t>),
        .peak_score_30d = object.required(member::peak_score_30d, read_integer<std::uint32_t>),
        .risk_label = object.required(member::risk_label, read_string),
        .typicality_label = object.required(member::typicality_label, read_string),
        .last_action_outcome = object.optional(member::last_action_outcome, read_string),
        .evidence_tags = object.required(member::evidence_tags, read_strings),
        .interpretation = object.required(member::interpretation, read_string),
    };
}

// Repeats the descriptive fields of the summary instead of referring to it, so a detail can be
// shown without looking up its offender by key. It leaves out the counts, the score and the live
// flag and adds metrics and insight lines. No member is optional here.
HistoricalOffenderDetailSnapshot read_offender_detail(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return HistoricalOffenderDetailSnapshot{
        .key = object.required(member::key, read_string),
        .title = object.required(member::title, read_string),
        .risk_label = object.required(member::risk_label, read_string),
        .typicality_label = object.required(member::typicality_label, read_string),
        .last_seen_text = object.required(member::last_seen_text, read_string),
        .evidence_tags = object.required(member::evidence_tags, read_strings),
        .interpretation = object.required(member::interpretation, read_string),
        .metrics = object.required(member::metrics, list_of(read_history_metric)),
        .insight_lines = object.required(member::insight_lines, read_strings),
    };
}

// The launch time arrives both as a number and as ready text. Neither is derived from the other
// here, so a mismatch between them passes through unchanged.
FailedSessionSnapshot read_failed_session(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return FailedSessionSnapshot{
        .id = object.required(member::id, read_string),
        .title = object.required(member::title, read_string),
        .launch_time_ms = object.required(member::launch_time_ms, read_integer<std::int64_t>),
        .launched_text = object.required(member::launched_text, read_string),
        .failure_reason = object.required(member::failure_reason, read_string),
    };
}

// Absence is treated in three ways: offenders must be there, a missing selected_detail leaves the
// optional empty, and missing failed_sessions become an empty list, so callers can loop over them
// without a check.
AdvancedHistorySnapshot read_advanced_history(const Json& value, const Path& path) {
    const ObjectReader object(value, path);
    return AdvancedHistorySnapshot{
        .generated_at_ms = object.required(member::generated_at_ms, read_integer<std::int64_t>),
        .offenders = object.required(member::offenders, list_of(read_offender_summary)),
        .selected_detail = object.optional(member::selected_detail, read_offender_detail),
        .failed_sessions = object.or_default(member::failed_sessions, list_of(read_failed_session),
                                             std::vector<FailedSessionSnapshot>{}),
    };
}

// The read functions return plain values with no room for an error, so callers that need a result
// to test come through here, where catch_decode supplies the Decoded.
Decoded<AdvancedHistorySnapshot> decode_advanced_history(const Json& value, const Path& path) {
    return catch_decode([&] { return read_advanced_history(value, path); });
}

Decoded<AdvancedHistorySnapshot> parse_advanced_history(std::string_view json_text) {
    const auto document = parse_json_document(json_text);
    // Malformed text returns the parser's error at once and no member is read. Both stages report
    // through the same return type, so the caller has a single check to make.
    if (!document) return std::unexpected(document.error());
    return decode_advanced_history(*document);
}

OrderedJson write_json(const HistoryMetric& metric) {
    OrderedJson out = OrderedJson::object();
    out[member::label] = metric.label;
    out[member::value] = metric.value;
    return out;
}

// Keep this list in step with read_offender_summary. A required member forgotten here would still
// compile, but the output could no longer be read back.
OrderedJson write_json(const HistoricalOffenderSummarySnapshot& offender) {
    OrderedJson out = OrderedJson::object();
    out[member::key] = offender.key;
    out[member::title] = offender.title;
    out[member::live_now] = offender.live_now;
    out[member::last_seen_ms] = offender.last_seen_ms;
    out[member::last_seen_text] = offender.last_seen_text;
    out[member::incident_count_7d] = offender.incident_count_7d;
    out[member::incident_count_30d] = offender.incident_count_30d;
    out[member::critical_incident_count_30d] = offender.critical_incident_count_30d;
    out[member::peak_score_30d] = offender.peak_score_30d;
    out[member::risk_label] = offender.risk_label;
    out[member::typicality_label] = offender.typicality_label;
    // Left out when empty, not written as null; the reader takes the missing member as an empty
    // optional.
    if (offender.last_action_outcome) out[member::last_action_outcome] = *offender.last_action_outcome;
    out[member::evidence_tags] = write_strings(offender.evidence_tags);
    out[member::interpretation] = offender.interpretation;
    return out;
}

// Tags and insight lines are plain strings and go through write_strings, while metrics are records
// and go through write_list. All nine members are written even when a list is empty, because
// read_offender_detail requires each of them.
OrderedJson write_json(const HistoricalOffenderDetailSnapshot& detail) {
    OrderedJson out = OrderedJson::object();
    out[member::key] = detail.key;
    out[member::title] = detail.title;
    out[member::risk_label] = detail.risk_label;
    out[member::typicality_label] = detail.typicality_label;
    out[member::last_seen_text] = detail.last_seen_text;
    out[member::evidence_tags] = write_strings(detail.evidence_tags);
    out[member::interpretation] = detail.interpretation;
    out[member::metrics] = write_list(detail.metrics);
    out[member::insight_lines] = write_strings(detail.insight_lines);
    return out;
}

// Writes all five members without a condition, matching the five that read_failed_session
// requires.
OrderedJson write_json(const FailedSessionSnapshot& session) {
    OrderedJson out = OrderedJson::object();
    out[member::id] = session.id;
    out[member::title] = session.title;
    out[member::launch_time_ms] = session.launch_time_ms;
    out[member::launched_text] = session.launched_text;
    out[member::failure_reason] = session.failure_reason;
    return out;
}

OrderedJson write_json(const AdvancedHistorySnapshot& history) {
    OrderedJson out = OrderedJson::object();
    out[member::generated_at_ms] = history.generated_at_ms;
    // Written even when empty, since the reader requires it. A history with no offenders, detail
    // or failed sessions therefore still has two members, generated_at_ms and offenders.
    out[member::offenders] = write_list(history.offenders);
    if (history.selected_detail) out[member::selected_detail] = write_json(*history.selected_detail);
    // An empty list is left out and read back as an empty list through the reader's default, so
    // the round trip loses nothing. Input that held an explicit empty list is written without the
    // member.
    if (!history.failed_sessions.empty()) out[member::failed_sessions] = write_list(history.failed_sessions);
    return out;
}

}  // namespace tembrix::app_ui
