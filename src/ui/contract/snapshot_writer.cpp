#include "ui/contract/snapshot_writer.hpp"

#include "ui/contract/record_members.hpp"

namespace tembrix::ui {

using namespace members;

void write_json(JsonWriter& out, const ActionDescriptor& value) {
    out.begin_object();
    text(out, "id", value.id);
    text(out, "label", value.label);
    word(out, "style", value.style);
    text(out, "targetKey", value.target_key);
    out.end_object();
}

void write_json(JsonWriter& out, const DiagnosticMetric& value) {
    out.begin_object();
    text(out, "label", value.label);
    text(out, "value", value.value);
    out.end_object();
}

void write_json(JsonWriter& out, const IncidentTimelineItem& value) {
    out.begin_object();
    text(out, "label", value.label);
    text(out, "title", value.title);
    text(out, "detail", value.detail);
    word(out, "tone", value.tone);
    out.end_object();
}

void write_json(JsonWriter& out, const IncidentConfidenceStep& value) {
    out.begin_object();
    text(out, "label", value.label);
    text(out, "value", value.value);
    word(out, "tone", value.tone);
    out.end_object();
}

void write_json(JsonWriter& out, const IncidentAttributionFact& value) {
    out.begin_object();
    text(out, "label", value.label);
    text(out, "value", value.value);
    optional_text(out, "detail", value.detail);
    word(out, "tone", value.tone);
    out.end_object();
}

void write_json(JsonWriter& out, const SystemStateSnapshot& value) {
    out.begin_object();
    text(out, "pressureLabel", value.pressure_label);
    text(out, "headroomLabel", value.headroom_label);
    text(out, "scopeLabel", value.scope_label);
    out.key("usedMemoryFraction");
    out.fraction(value.used_memory_fraction);
    out.end_object();
}

void write_json(JsonWriter& out, const ReliefCandidateSnapshot& value) {
    out.begin_object();
    text(out, "key", value.key);
    text(out, "title", value.title);
    text(out, "footprintLabel", value.footprint_label);
    text(out, "detail", value.detail);
    flag(out, "recommended", value.recommended);
    record(out, "action", value.action);
    out.end_object();
}

void write_json(JsonWriter& out, const ReliefPlanSnapshot& value) {
    out.begin_object();
    word(out, "urgency", value.urgency);
    text(out, "headline", value.headline);
    text(out, "summary", value.summary);
    text(out, "pressureLabel", value.pressure_label);
    text(out, "targetFreeLabel", value.target_free_label);
    text(out, "projectedReclaimLabel", value.projected_reclaim_label);
    count(out, "recommendedCount", value.recommended_count);
    list(out, "candidates", value.candidates);
    out.end_object();
}

void write_json(JsonWriter& out, const FooterTelemetrySnapshot& value) {
    out.begin_object();
    text(out, "storageText", value.storage_text);
    text(out, "pruneText", value.prune_text);
    out.end_object();
}

void write_json(JsonWriter& out, const ActionFeedbackSnapshot& value) {
    out.begin_object();
    text(out, "id", value.id);
    word(out, "kind", value.kind);
    text(out, "title", value.title);
    text(out, "message", value.message);
    out.end_object();
}

void write_json(JsonWriter& out, const BootstrapScanSnapshot& value) {
    out.begin_object();
    flag(out, "active", value.active);
    flag(out, "historyRefining", value.history_refining);
    count(out, "watchedProcessCount", value.watched_process_count);
    out.end_object();
}

void write_json(JsonWriter& out, const SettingsSnapshot& value) {
    out.begin_object();
    text(out, "samplingLine", value.sampling_line);
    word(out, "storageMode", value.storage_mode);
    text(out, "storageModeLabel", value.storage_mode_label);
    text(out, "storageBudgetLine", value.storage_budget_line);
    list(out, "retentionLines", value.retention_lines);
    flag(out, "evidenceCaptureEnabled", value.evidence_capture_enabled);
    text(out, "evidenceCaptureLine", value.evidence_capture_line);
    text(out, "safetyLine", value.safety_line);
    text(out, "workspaceScopeLine", value.workspace_scope_line);
    out.end_object();
}

void write_json(JsonWriter& out, const IncidentSnapshot& value) {
    out.begin_object();
    optional_text(out, "key", value.key);
    word(out, "stage", value.stage);
    text(out, "stageLabel", value.stage_label);
    text(out, "headline", value.headline);
    text(out, "suspectTitle", value.suspect_title);
    text(out, "attributionLine", value.attribution_line);
    optional_text(out, "decisionLine", value.decision_line);
    optional_text(out, "impactLine", value.impact_line);
    optional_text(out, "responseLine", value.response_line);
    optional_text(out, "causeLine", value.cause_line);
    optional_text(out, "responsibilityLine", value.responsibility_line);
    text(out, "confidenceLabel", value.confidence_label);
    text(out, "evidenceLabel", value.evidence_label);
    list(out, "confidenceSteps", value.confidence_steps);
    list(out, "attributionFacts", value.attribution_facts);
    list(out, "timeline", value.timeline);
    text(out, "metricLine", value.metric_line);
    list(out, "primaryMetrics", value.primary_metrics);
    optional_text(out, "changeLine", value.change_line);
    optional_text(out, "memoryLine", value.memory_line);
    list(out, "contextLines", value.context_lines);
    list(out, "whyLines", value.why_lines);
    optional_record(out, "nextAction", value.next_action);
    optional_text(out, "actionRationale", value.action_rationale);
    optional_text(out, "outcomeLine", value.outcome_line);
    out.end_object();
}

void write_json(JsonWriter& out, const FindingSnapshot& value) {
    out.begin_object();
    text(out, "key", value.key);
    text(out, "title", value.title);
    text(out, "rate", value.rate);
    list(out, "sparklineSamples", value.sparkline_samples);
    text(out, "confidencePillLabel", value.confidence_pill_label);
    text(out, "explanation", value.explanation);
    list(out, "orderedActions", value.ordered_actions);
    word(out, "verdict", value.verdict);
    word(out, "severity", value.severity);
    optional_text(out, "exhaustionEstimate", value.exhaustion_estimate);
    optional_text(out, "curvatureLabel", value.curvature_label);
    out.end_object();
}

void write_json(JsonWriter& out, const RecentFindingSnapshot& value) {
    out.begin_object();
    text(out, "key", value.key);
    text(out, "title", value.title);
    text(out, "statusLabel", value.status_label);
    text(out, "explanation", value.explanation);
    text(out, "lastSeenText", value.last_seen_text);
    word(out, "severity", value.severity);
    out.end_object();
}

void write_json(JsonWriter& out, const TrustAccessSnapshot& value) {
    out.begin_object();
    text(out, "processScope", value.process_scope);
    text(out, "fileReadScope", value.file_read_scope);
    text(out, "fileWriteScope", value.file_write_scope);
    text(out, "networkScope", value.network_scope);
    list(out, "doesNotDo", value.does_not_do);
    text(out, "dataDir", value.data_dir);
    text(out, "configPath", value.config_path);
    text(out, "artifactsDir", value.artifacts_dir);
    text(out, "logsDir", value.logs_dir);
    list(out, "filesReadLastPass", value.files_read_last_pass);
    list(out, "recentNetworkCalls", value.recent_network_calls);
    out.end_object();
}

void write_json(JsonWriter& out, const VerdictBlock& value) {
    out.begin_object();
    text(out, "verdictLabel", value.verdict_label);
    text(out, "confidenceLabel", value.confidence_label);
    text(out, "explanation", value.explanation);
    out.end_object();
}

void write_json(JsonWriter& out, const WhyBlock& value) {
    out.begin_object();
    list(out, "reasons", value.reasons);
    out.end_object();
}

void write_json(JsonWriter& out, const NextCommandDescriptor& value) {
    out.begin_object();
    text(out, "command", value.command);
    text(out, "explanation", value.explanation);
    record(out, "action", value.action);
    out.end_object();
}

void write_json(JsonWriter& out, const ActBlock& value) {
    out.begin_object();
    list(out, "actions", value.actions);
    list(out, "nextCommands", value.next_commands);
    flag(out, "requiresDestructiveConfirmation", value.requires_destructive_confirmation);
    out.end_object();
}

void write_json(JsonWriter& out, const DiagnosticsBlock& value) {
    out.begin_object();
    list(out, "identityLines", value.identity_lines);
    list(out, "evidenceLines", value.evidence_lines);
    list(out, "metrics", value.metrics);
    out.end_object();
}

void write_json(JsonWriter& out, const ArtifactBoundaryBlock& value) {
    out.begin_object();
    text(out, "title", value.title);
    text(out, "body", value.body);
    text(out, "reason", value.reason);
    list(out, "metaLines", value.meta_lines);
    list(out, "actions", value.actions);
    out.end_object();
}

void write_json(JsonWriter& out, const DetailSnapshot& value) {
    out.begin_object();
    text(out, "key", value.key);
    text(out, "title", value.title);
    record(out, "verdictBlock", value.verdict_block);
    record(out, "whyBlock", value.why_block);
    record(out, "actBlock", value.act_block);
    list(out, "timeline", value.timeline);
    record(out, "diagnosticsBlock", value.diagnostics_block);
    optional_record(out, "artifactBoundary", value.artifact_boundary);
    out.end_object();
}

void write_json(JsonWriter& out, const DestructiveConfirmationSnapshot& value) {
    out.begin_object();
    text(out, "title", value.title);
    text(out, "message", value.message);
    record(out, "confirmAction", value.confirm_action);
    record(out, "cancelAction", value.cancel_action);
    out.end_object();
}

void write_json(JsonWriter& out, const PopoverSnapshot& value) {
    out.begin_object();
    word(out, "globalTone", value.global_tone);
    text(out, "summaryText", value.summary_text);
    count(out, "refreshIntervalMs", value.refresh_interval_ms);
    record(out, "systemState", value.system_state);
    optional_record(out, "relief", value.relief);
    record(out, "footerTelemetry", value.footer_telemetry);
    optional_record(out, "actionFeedback", value.action_feedback);
    record(out, "bootstrapScan", value.bootstrap_scan);
    record(out, "settings", value.settings);
    record(out, "incident", value.incident);
    list(out, "rows", value.rows);
    list(out, "recentFindings", value.recent_findings);
    record(out, "trustAccess", value.trust_access);
    optional_record(out, "selectedDetail", value.selected_detail);
    optional_record(out, "destructiveConfirmation", value.destructive_confirmation);
    out.end_object();
}

Status serialize_snapshot_field(JsonWriter& reply, const PopoverSnapshot& snapshot) {
    record(reply, "snapshot", snapshot);
    return reply.status();
}

void serialize_popover_snapshot_pretty(const PopoverSnapshot& snapshot, std::string& out) {
    JsonWriter writer(out, Layout::Indented);
    write_json(writer, snapshot);
}

std::string serialize_popover_snapshot_compact(const PopoverSnapshot& snapshot) {
    std::string out;
    {
        JsonWriter writer(out, Layout::Compact);
        write_json(writer, snapshot);
    }
    return out;
}

}  // namespace tembrix::ui
