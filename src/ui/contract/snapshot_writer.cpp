/*
 * Turns the popover snapshot into JSON by walking it depth first: each write_json opens an object,
 * writes its members through shared helpers and closes it, and nested records go through record,
 * optional_record and list. The order of the calls is the order of the members in the output, so
 * moving a line changes the compact and the indented form alike. Layout belongs to the JsonWriter,
 * so the record writers never ask which form they are producing. The serialize functions at the
 * end are the entry points and differ in where the output goes and which layout it has.
 */
#include "ui/contract/snapshot_writer.hpp"

#include <atomic>

#include "ui/contract/record_members.hpp"

namespace tembrix::ui {

using namespace members;

void write_json(JsonWriter& out, const ActionDescriptor& value) {
    out.begin_object();
    text(out, member::id, value.id);
    text(out, member::label, value.label);
    // Enumerations go out through word and not text, so the output carries the enumeration's JSON
    // word rather than a label meant for display.
    word(out, member::style, value.style);
    text(out, member::target_key, value.target_key);
    // The presence test is made here, so a descriptor without an instance has no such key at all.
    // Code that reads the object must accept the key being absent.
    if (value.instance) record(out, member::instance, *value.instance);
    out.end_object();
}

// The pid travels with a start time because the system can give an old pid to a new process; the
// pair tells the two runs apart, where the pid alone would not.
void write_json(JsonWriter& out, const ActionInstance& value) {
    out.begin_object();
    signed_count(out, member::pid, value.pid);
    signed_count(out, member::start_time_us, value.start_time_us);
    out.end_object();
}

void write_json(JsonWriter& out, const DiagnosticMetric& value) {
    out.begin_object();
    text(out, member::label, value.label);
    text(out, member::value, value.value);
    out.end_object();
}

void write_json(JsonWriter& out, const IncidentTimelineItem& value) {
    out.begin_object();
    text(out, member::label, value.label);
    text(out, member::title, value.title);
    text(out, member::detail, value.detail);
    word(out, member::tone, value.tone);
    out.end_object();
}

void write_json(JsonWriter& out, const IncidentConfidenceStep& value) {
    out.begin_object();
    text(out, member::label, value.label);
    text(out, member::value, value.value);
    word(out, member::tone, value.tone);
    out.end_object();
}

void write_json(JsonWriter& out, const IncidentAttributionFact& value) {
    out.begin_object();
    text(out, member::label, value.label);
    text(out, member::value, value.value);
    // An optional member is written at its place in the sequence, between value and tone, and not
    // gathered at the end with other optional ones.
    optional_text(out, member::detail, value.detail);
    word(out, member::tone, value.tone);
    out.end_object();
}

void write_json(JsonWriter& out, const SystemStateSnapshot& value) {
    out.begin_object();
    text(out, member::pressure_label, value.pressure_label);
    text(out, member::headroom_label, value.headroom_label);
    text(out, member::scope_label, value.scope_label);
    // The fraction is written in two steps, key and then number. Nothing may be written between
    // these two calls, or the key would be paired with the wrong value.
    out.key(member::used_memory_fraction);
    out.fraction(value.used_memory_fraction);
    out.end_object();
}

void write_json(JsonWriter& out, const ReliefCandidateSnapshot& value) {
    out.begin_object();
    text(out, member::key, value.key);
    text(out, member::title, value.title);
    text(out, member::footprint_label, value.footprint_label);
    text(out, member::detail, value.detail);
    flag(out, member::recommended, value.recommended);
    record(out, member::action, value.action);
    out.end_object();
}

void write_json(JsonWriter& out, const ReliefPlanSnapshot& value) {
    out.begin_object();
    word(out, member::urgency, value.urgency);
    text(out, member::headline, value.headline);
    text(out, member::summary, value.summary);
    text(out, member::pressure_label, value.pressure_label);
    text(out, member::target_free_label, value.target_free_label);
    text(out, member::projected_reclaim_label, value.projected_reclaim_label);
    // The count is taken from the record as it stands and is not compared with the candidates
    // flagged as recommended below. Whoever fills the plan has to keep the two in agreement.
    count(out, member::recommended_count, value.recommended_count);
    list(out, member::candidates, value.candidates);
    out.end_object();
}

void write_json(JsonWriter& out, const FooterTelemetrySnapshot& value) {
    out.begin_object();
    text(out, member::storage_text, value.storage_text);
    text(out, member::prune_text, value.prune_text);
    out.end_object();
}

void write_json(JsonWriter& out, const ActionFeedbackSnapshot& value) {
    out.begin_object();
    text(out, member::id, value.id);
    word(out, member::kind, value.kind);
    text(out, member::title, value.title);
    text(out, member::message, value.message);
    out.end_object();
}

void write_json(JsonWriter& out, const BootstrapScanSnapshot& value) {
    out.begin_object();
    flag(out, member::active, value.active);
    flag(out, member::history_refining, value.history_refining);
    count(out, member::watched_process_count, value.watched_process_count);
    out.end_object();
}

void write_json(JsonWriter& out, const SettingsSnapshot& value) {
    out.begin_object();
    text(out, member::sampling_line, value.sampling_line);
    // The mode goes out twice, as the enumeration's word here and as ready-made text in the next
    // member. The label is not derived from the word, so both have to be set together when the
    // record is filled.
    word(out, member::storage_mode, value.storage_mode);
    text(out, member::storage_mode_label, value.storage_mode_label);
    text(out, member::storage_budget_line, value.storage_budget_line);
    list(out, member::retention_lines, value.retention_lines);
    flag(out, member::evidence_capture_enabled, value.evidence_capture_enabled);
    text(out, member::evidence_capture_line, value.evidence_capture_line);
    text(out, member::safety_line, value.safety_line);
    text(out, member::workspace_scope_line, value.workspace_scope_line);
    out.end_object();
}

// The longest of the flat records. Its optional lines are spread among the required ones, so a new
// member belongs at its position in the record, with the optional helper if it may be empty.
void write_json(JsonWriter& out, const IncidentSnapshot& value) {
    out.begin_object();
    optional_text(out, member::key, value.key);
    word(out, member::stage, value.stage);
    text(out, member::stage_label, value.stage_label);
    text(out, member::headline, value.headline);
    text(out, member::suspect_title, value.suspect_title);
    text(out, member::attribution_line, value.attribution_line);
    optional_text(out, member::decision_line, value.decision_line);
    optional_text(out, member::impact_line, value.impact_line);
    optional_text(out, member::response_line, value.response_line);
    optional_text(out, member::cause_line, value.cause_line);
    optional_text(out, member::responsibility_line, value.responsibility_line);
    text(out, member::confidence_label, value.confidence_label);
    text(out, member::evidence_label, value.evidence_label);
    list(out, member::confidence_steps, value.confidence_steps);
    list(out, member::attribution_facts, value.attribution_facts);
    list(out, member::timeline, value.timeline);
    text(out, member::metric_line, value.metric_line);
    list(out, member::primary_metrics, value.primary_metrics);
    optional_text(out, member::change_line, value.change_line);
    optional_text(out, member::memory_line, value.memory_line);
    list(out, member::context_lines, value.context_lines);
    list(out, member::why_lines, value.why_lines);
    // This is the one optional member of the incident that holds a nested record; the other
    // optional ones are plain text.
    optional_record(out, member::next_action, value.next_action);
    optional_text(out, member::action_rationale, value.action_rationale);
    optional_text(out, member::outcome_line, value.outcome_line);
    out.end_object();
}

void write_json(JsonWriter& out, const FindingSnapshot& value) {
    out.begin_object();
    text(out, member::key, value.key);
    text(out, member::title, value.title);
    text(out, member::rate, value.rate);
    // The same list helper serves the samples here and the action records below, keeping the order
    // of the elements as the record holds them.
    list(out, member::sparkline_samples, value.sparkline_samples);
    text(out, member::confidence_pill_label, value.confidence_pill_label);
    text(out, member::explanation, value.explanation);
    list(out, member::ordered_actions, value.ordered_actions);
    // Verdict and severity are both needed, as severity is coarser. For level 3 the mapping
    // functions give the verdict Probable but the severity Suspect, the same severity as for level
    // 2.
    word(out, member::verdict, value.verdict);
    word(out, member::severity, value.severity);
    optional_text(out, member::exhaustion_estimate, value.exhaustion_estimate);
    optional_text(out, member::curvature_label, value.curvature_label);
    out.end_object();
}

void write_json(JsonWriter& out, const RecentFindingSnapshot& value) {
    out.begin_object();
    text(out, member::key, value.key);
    text(out, member::title, value.title);
    text(out, member::status_label, value.status_label);
    text(out, member::explanation, value.explanation);
    text(out, member::last_seen_text, value.last_seen_text);
    // Severity is the only enumeration in this record. Levels 2 and 3 map to the same severity, so
    // a reader can tell them apart only by the texts, not by this word.
    word(out, member::severity, value.severity);
    out.end_object();
}

void write_json(JsonWriter& out, const TrustAccessSnapshot& value) {
    out.begin_object();
    text(out, member::process_scope, value.process_scope);
    text(out, member::file_read_scope, value.file_read_scope);
    text(out, member::file_write_scope, value.file_write_scope);
    text(out, member::network_scope, value.network_scope);
    list(out, member::does_not_do, value.does_not_do);
    text(out, member::data_dir, value.data_dir);
    text(out, member::config_path, value.config_path);
    text(out, member::artifacts_dir, value.artifacts_dir);
    text(out, member::logs_dir, value.logs_dir);
    list(out, member::files_read_last_pass, value.files_read_last_pass);
    list(out, member::recent_network_calls, value.recent_network_calls);
    // Tested here like the instance of an action: the key appears only when there is a line to
    // report, and nothing stands in for it otherwise.
    if (value.config_unreadable_line) text(out, member::config_unreadable_line, *value.config_unreadable_line);
    out.end_object();
}

void write_json(JsonWriter& out, const VerdictBlock& value) {
    out.begin_object();
    // Verdict and confidence are display labels in this block, written as text. The enumeration
    // words are found in the finding rows instead.
    text(out, member::verdict_label, value.verdict_label);
    text(out, member::confidence_label, value.confidence_label);
    text(out, member::explanation, value.explanation);
    out.end_object();
}

// Even with a single member the reasons stay wrapped in an object, so the value of why_block is an
// object and not a bare array.
void write_json(JsonWriter& out, const WhyBlock& value) {
    out.begin_object();
    list(out, member::reasons, value.reasons);
    out.end_object();
}

void write_json(JsonWriter& out, const NextCommandDescriptor& value) {
    out.begin_object();
    text(out, member::command, value.command);
    text(out, member::explanation, value.explanation);
    record(out, member::action, value.action);
    out.end_object();
}

void write_json(JsonWriter& out, const ActBlock& value) {
    out.begin_object();
    list(out, member::actions, value.actions);
    list(out, member::next_commands, value.next_commands);
    // This flag only says that a confirmation is needed. The wording and the two buttons' actions
    // are in the destructive_confirmation member of the popover snapshot, so the two must be
    // filled consistently.
    flag(out, member::requires_destructive_confirmation, value.requires_destructive_confirmation);
    out.end_object();
}

void write_json(JsonWriter& out, const DiagnosticsBlock& value) {
    out.begin_object();
    list(out, member::identity_lines, value.identity_lines);
    list(out, member::evidence_lines, value.evidence_lines);
    list(out, member::metrics, value.metrics);
    out.end_object();
}

void write_json(JsonWriter& out, const ArtifactBoundaryBlock& value) {
    out.begin_object();
    text(out, member::title, value.title);
    text(out, member::body, value.body);
    text(out, member::reason, value.reason);
    list(out, member::meta_lines, value.meta_lines);
    list(out, member::actions, value.actions);
    out.end_object();
}

// The verdict, why, act and diagnostics blocks are written for every detail, even when their lists
// are empty. The artifact boundary, both instances and the acts_on_line depend on the record
// having them.
void write_json(JsonWriter& out, const DetailSnapshot& value) {
    out.begin_object();
    text(out, member::key, value.key);
    text(out, member::title, value.title);
    record(out, member::verdict_block, value.verdict_block);
    record(out, member::why_block, value.why_block);
    record(out, member::act_block, value.act_block);
    list(out, member::timeline, value.timeline);
    record(out, member::diagnostics_block, value.diagnostics_block);
    optional_record(out, member::artifact_boundary, value.artifact_boundary);
    optional_record(out, member::started_instance, value.started_instance);
    optional_record(out, member::replaced_instance, value.replaced_instance);
    optional_text(out, member::acts_on_line, value.acts_on_line);
    out.end_object();
}

void write_json(JsonWriter& out, const DestructiveConfirmationSnapshot& value) {
    out.begin_object();
    text(out, member::title, value.title);
    text(out, member::message, value.message);
    // Both actions are required, so a confirmation cannot be written without a way to cancel it.
    record(out, member::confirm_action, value.confirm_action);
    record(out, member::cancel_action, value.cancel_action);
    out.end_object();
}

// The root record, from which both textual forms start. Relief, action feedback, the selected
// detail and the destructive confirmation may be missing from the snapshot; the remaining members
// are written unconditionally.
void write_json(JsonWriter& out, const PopoverSnapshot& value) {
    out.begin_object();
    word(out, member::global_tone, value.global_tone);
    text(out, member::summary_text, value.summary_text);
    count(out, member::refresh_interval_ms, value.refresh_interval_ms);
    record(out, member::system_state, value.system_state);
    optional_record(out, member::relief, value.relief);
    record(out, member::footer_telemetry, value.footer_telemetry);
    optional_record(out, member::action_feedback, value.action_feedback);
    record(out, member::bootstrap_scan, value.bootstrap_scan);
    record(out, member::settings, value.settings);
    record(out, member::incident, value.incident);
    list(out, member::rows, value.rows);
    list(out, member::recent_findings, value.recent_findings);
    record(out, member::trust_access, value.trust_access);
    optional_record(out, member::selected_detail, value.selected_detail);
    optional_record(out, member::destructive_confirmation, value.destructive_confirmation);
    list(out, member::ended_program_keys, value.ended_program_keys);
    out.end_object();
}

// The reply's object must already be open, since this adds one key and its value and leaves the
// closing to the caller.
Status serialize_snapshot_field(JsonWriter& reply, const PopoverSnapshot& snapshot) {
    record(reply, member::snapshot, snapshot);
    // Read after the record has been written, so that a failure during the snapshot itself is
    // reported too.
    return reply.status();
}

void serialize_popover_snapshot_pretty(const PopoverSnapshot& snapshot, std::string& out) {
    // The layout argument is what sets this form apart. The same root writer runs as for the
    // compact form, so both have the same members in the same order.
    JsonWriter writer(out, Layout::Indented);
    write_json(writer, snapshot);
}

std::string serialize_popover_snapshot_compact(const PopoverSnapshot& snapshot) {
    // Snapshots of one machine are of much the same size from one to the next: room for the last
    // one's size, and a little more, saves the series of reallocations a growing buffer makes.
    static std::atomic<std::size_t> last_size{0};
    std::string out;
    // Relaxed order is enough because the number only sizes a buffer and guards no other data.
    // With concurrent calls the last store wins, and an outdated hint costs a reallocation or some
    // spare room, never a wrong document.
    const std::size_t hint = last_size.load(std::memory_order_relaxed);
    // An eighth is added as headroom: after a document of 8000 bytes the next call reserves 9000.
    // On the first call the hint is 0 and the string grows by itself.
    if (hint != 0) out.reserve(hint + hint / 8);
    {
        // The inner scope ends the writer's life before the string is measured and returned, so
        // whatever its destructor does to the string has been done by then.
        JsonWriter writer(out, Layout::Compact);
        write_json(writer, snapshot);
    }
    // Stores the length actually produced, not the capacity; storing the capacity would add
    // another eighth on every call.
    last_size.store(out.size(), std::memory_order_relaxed);
    return out;
}

}  // namespace tembrix::ui
