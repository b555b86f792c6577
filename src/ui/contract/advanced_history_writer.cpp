/*
 * Writes the advanced history as JSON, member by member, with no tree in between. The snapshot's
 * writer reaches the nested records through the list and record helpers, which pick the write_json
 * overload by type. The order of the calls is the order of the members in the output. The field
 * function writes into an object its caller has open, while the compact and pretty functions each
 * run their own writer over a local string.
 */
#include "ui/contract/advanced_history.hpp"
#include "ui/contract/record_members.hpp"

namespace tembrix::ui {

using namespace members;

void write_json(JsonWriter& out, const HistoryMetric& value) {
    out.begin_object();
    text(out, member::label, value.label);
    text(out, member::value, value.value);
    out.end_object();
}

void serialize_history_metrics(JsonWriter& out, const std::vector<HistoryMetric>& metrics) {
    list(out, member::metrics, metrics);
}

void write_json(JsonWriter& out, const HistoricalOffenderSummarySnapshot& value) {
    out.begin_object();
    text(out, member::key, value.key);
    text(out, member::title, value.title);
    flag(out, member::live_now, value.live_now);
    signed_count(out, member::last_seen_ms, value.last_seen_ms);
    text(out, member::last_seen_text, value.last_seen_text);
    count(out, member::incident_count_7d, value.incident_count_7d);
    count(out, member::incident_count_30d, value.incident_count_30d);
    count(out, member::critical_incident_count_30d, value.critical_incident_count_30d);
    count(out, member::peak_score_30d, value.peak_score_30d);
    text(out, member::risk_label, value.risk_label);
    text(out, member::typicality_label, value.typicality_label);
    // The name is written even without an outcome, with null as its value, so the set of members
    // stays the same for each offender.
    optional_text(out, member::last_action_outcome, value.last_action_outcome);
    list(out, member::evidence_tags, value.evidence_tags);
    text(out, member::interpretation, value.interpretation);
    out.end_object();
}

void write_json(JsonWriter& out, const HistoricalOffenderDetailSnapshot& value) {
    out.begin_object();
    text(out, member::key, value.key);
    text(out, member::title, value.title);
    text(out, member::risk_label, value.risk_label);
    text(out, member::typicality_label, value.typicality_label);
    text(out, member::last_seen_text, value.last_seen_text);
    list(out, member::evidence_tags, value.evidence_tags);
    text(out, member::interpretation, value.interpretation);
    serialize_history_metrics(out, value.metrics);
    list(out, member::insight_lines, value.insight_lines);
    out.end_object();
}

void write_json(JsonWriter& out, const FailedSessionSnapshot& value) {
    out.begin_object();
    text(out, member::id, value.id);
    text(out, member::title, value.title);
    signed_count(out, member::launch_time_ms, value.launch_time_ms);
    text(out, member::launched_text, value.launched_text);
    text(out, member::failure_reason, value.failure_reason);
    out.end_object();
}

void write_json(JsonWriter& out, const AdvancedHistorySnapshot& value) {
    out.begin_object();
    signed_count(out, member::generated_at_ms, value.generated_at_ms);
    list(out, member::offenders, value.offenders);
    // With no detail selected this gives null, unlike the failed sessions below, whose name
    // disappears too.
    optional_record(out, member::selected_detail, value.selected_detail);
    // Left out when empty: a history without failed runs is written as it always was.
    if (!value.failed_sessions.empty()) list(out, member::failed_sessions, value.failed_sessions);
    out.end_object();
}

Status serialize_advanced_history_field(JsonWriter& reply, const AdvancedHistorySnapshot& history) {
    // Needs an object open in the reply: the key brings its own comma when a member such as "kind"
    // came before.
    record(reply, member::advanced_history, history);
    return reply.status();
}

std::string serialize_advanced_history_compact(const AdvancedHistorySnapshot& history) {
    std::string out;
    {
        // The inner block ends the writer before the return. While it lives, the string is longer
        // than its text: the first brace alone grows it to at least 257 bytes (0 used + 1 + 256).
        // The destructor cuts it back to the bytes written.
        JsonWriter writer(out, Layout::Compact);
        write_json(writer, history);
    }
    return out;
}

std::string serialize_advanced_history_pretty(const AdvancedHistorySnapshot& history) {
    std::string out;
    {
        // The same block rule holds here. Only the layout differs: members of the outer object
        // start on a new line after two spaces, and an empty list stays [] on its name's line.
        JsonWriter writer(out, Layout::Indented);
        write_json(writer, history);
    }
    return out;
}

}  // namespace tembrix::ui
