// The JSON member names of the popover snapshot, the advanced history and the reply envelope,
// each spelled here and nowhere else. The engine's writers and the app's readers and writers name
// a member by its constant, so the two programs cannot drift apart on a spelling.
//
// A name shared by several records ("key", "title", "label", ...) is one constant: the records
// agree on what it is called, not on what it holds.
#pragma once

#include <string_view>

namespace tembrix::contract::member {

// The list runs alphabetically by constant, which says nothing about the order on the wire: that
// follows the declaration order of the records. Each view covers a string literal, so it stays
// valid for the whole run and can be kept without a copy.
inline constexpr std::string_view act_block = "actBlock";
// One button object, in a relief candidate and in a next command; the plural below names a list of
// the same ActionDescriptor records.
inline constexpr std::string_view action = "action";
inline constexpr std::string_view action_feedback = "actionFeedback";
inline constexpr std::string_view action_rationale = "actionRationale";
inline constexpr std::string_view actions = "actions";
inline constexpr std::string_view active = "active";
// Spelled like the word of ReplyKind::AdvancedHistory, but that one is a value of "kind" and lives
// in the enum tables. Changing either leaves the other as it was.
inline constexpr std::string_view advanced_history = "advancedHistory";
inline constexpr std::string_view artifact_boundary = "artifactBoundary";
inline constexpr std::string_view artifacts_dir = "artifactsDir";
inline constexpr std::string_view attribution_facts = "attributionFacts";
inline constexpr std::string_view attribution_line = "attributionLine";
inline constexpr std::string_view body = "body";
inline constexpr std::string_view bootstrap_scan = "bootstrapScan";
inline constexpr std::string_view cancel_action = "cancelAction";
inline constexpr std::string_view candidates = "candidates";
inline constexpr std::string_view cause_line = "causeLine";
inline constexpr std::string_view change_line = "changeLine";
inline constexpr std::string_view command = "command";
inline constexpr std::string_view confidence_label = "confidenceLabel";
inline constexpr std::string_view confidence_pill_label = "confidencePillLabel";
inline constexpr std::string_view confidence_steps = "confidenceSteps";
inline constexpr std::string_view config_path = "configPath";
inline constexpr std::string_view confirm_action = "confirmAction";
inline constexpr std::string_view context_lines = "contextLines";
// The window suffix keeps its small "d" after the digits, as in "30d", where a mechanical
// camel-case conversion might write "30D". Member names are matched exactly, so the two would be
// different members.
inline constexpr std::string_view critical_incident_count_30d = "criticalIncidentCount30d";
inline constexpr std::string_view curvature_label = "curvatureLabel";
inline constexpr std::string_view data_dir = "dataDir";
inline constexpr std::string_view decision_line = "decisionLine";
inline constexpr std::string_view destructive_confirmation = "destructiveConfirmation";
// A plain string in relief candidates and timeline items, but optional in an attribution fact, so
// a reader shared between them has to accept null for the fact.
inline constexpr std::string_view detail = "detail";
inline constexpr std::string_view diagnostics_block = "diagnosticsBlock";
inline constexpr std::string_view does_not_do = "doesNotDo";
inline constexpr std::string_view evidence_capture_enabled = "evidenceCaptureEnabled";
inline constexpr std::string_view evidence_capture_line = "evidenceCaptureLine";
inline constexpr std::string_view evidence_label = "evidenceLabel";
inline constexpr std::string_view evidence_lines = "evidenceLines";
inline constexpr std::string_view evidence_tags = "evidenceTags";
inline constexpr std::string_view exhaustion_estimate = "exhaustionEstimate";
inline constexpr std::string_view explanation = "explanation";
inline constexpr std::string_view file_read_scope = "fileReadScope";
inline constexpr std::string_view file_write_scope = "fileWriteScope";
inline constexpr std::string_view files_read_last_pass = "filesReadLastPass";
inline constexpr std::string_view footer_telemetry = "footerTelemetry";
inline constexpr std::string_view footprint_label = "footprintLabel";
inline constexpr std::string_view generated_at_ms = "generatedAtMs";
// Holds a SnapshotTone word such as "allClear", not a number, so reordering that enumeration
// changes its ranks and leaves the text alone as long as its word table is reordered with it.
inline constexpr std::string_view global_tone = "globalTone";
inline constexpr std::string_view headline = "headline";
inline constexpr std::string_view headroom_label = "headroomLabel";
inline constexpr std::string_view history_refining = "historyRefining";
inline constexpr std::string_view id = "id";
inline constexpr std::string_view identity_lines = "identityLines";
inline constexpr std::string_view impact_line = "impactLine";
inline constexpr std::string_view incident = "incident";
// Sorts ahead of the 7-day count here because "3" comes before "7"; the summary record declares,
// and so writes, the 7-day count first.
inline constexpr std::string_view incident_count_30d = "incidentCount30d";
inline constexpr std::string_view incident_count_7d = "incidentCount7d";
inline constexpr std::string_view insight_lines = "insightLines";
inline constexpr std::string_view interpretation = "interpretation";
// A plain string in most records that carry it, but optional in the incident, where null means
// there is no lead suspect. An empty string would be a different value from that null.
inline constexpr std::string_view key = "key";
// On the reply line this holds a ReplyKind word, inside the action feedback an ActionFeedbackKind
// word. Both tables contain "error", so a word that decodes does not prove the right enumeration
// was used; the enclosing object decides.
inline constexpr std::string_view kind = "kind";
inline constexpr std::string_view label = "label";
inline constexpr std::string_view last_action_outcome = "lastActionOutcome";
inline constexpr std::string_view last_seen_ms = "lastSeenMs";
inline constexpr std::string_view last_seen_text = "lastSeenText";
inline constexpr std::string_view live_now = "liveNow";
inline constexpr std::string_view logs_dir = "logsDir";
inline constexpr std::string_view memory_line = "memoryLine";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view meta_lines = "metaLines";
inline constexpr std::string_view metric_line = "metricLine";
// A list of label and value pairs in both the diagnostics block and the offender detail, although
// the two records use separate C++ types. The values are text already, so a reader shows them
// without parsing or rounding.
inline constexpr std::string_view metrics = "metrics";
inline constexpr std::string_view network_scope = "networkScope";
inline constexpr std::string_view next_action = "nextAction";
inline constexpr std::string_view next_commands = "nextCommands";
inline constexpr std::string_view offenders = "offenders";
inline constexpr std::string_view ordered_actions = "orderedActions";
inline constexpr std::string_view outcome_line = "outcomeLine";
inline constexpr std::string_view peak_score_30d = "peakScore30d";
inline constexpr std::string_view pressure_label = "pressureLabel";
inline constexpr std::string_view primary_metrics = "primaryMetrics";
inline constexpr std::string_view process_scope = "processScope";
inline constexpr std::string_view projected_reclaim_label = "projectedReclaimLabel";
inline constexpr std::string_view prune_text = "pruneText";
inline constexpr std::string_view rate = "rate";
// One string in the artifact boundary; the plural below is the list inside the why block.
inline constexpr std::string_view reason = "reason";
inline constexpr std::string_view reasons = "reasons";
inline constexpr std::string_view recent_findings = "recentFindings";
inline constexpr std::string_view recent_network_calls = "recentNetworkCalls";
inline constexpr std::string_view recommended = "recommended";
inline constexpr std::string_view recommended_count = "recommendedCount";
inline constexpr std::string_view refresh_interval_ms = "refreshIntervalMs";
inline constexpr std::string_view relief = "relief";
inline constexpr std::string_view requires_destructive_confirmation = "requiresDestructiveConfirmation";
inline constexpr std::string_view response_line = "responseLine";
inline constexpr std::string_view responsibility_line = "responsibilityLine";
inline constexpr std::string_view retention_lines = "retentionLines";
inline constexpr std::string_view risk_label = "riskLabel";
inline constexpr std::string_view rows = "rows";
inline constexpr std::string_view safety_line = "safetyLine";
inline constexpr std::string_view sampling_line = "samplingLine";
inline constexpr std::string_view scope_label = "scopeLabel";
// Nullable in both documents but of different shape: the popover holds a DetailSnapshot with
// blocks and buttons, the history a HistoricalOffenderDetailSnapshot with metrics and insight
// lines.
inline constexpr std::string_view selected_detail = "selectedDetail";
inline constexpr std::string_view settings = "settings";
// Takes FindingSeverity words. "watch" and "suspect" are also FindingVerdict words, yet the top
// values differ ("critical" against "criticalRunaway"), so the two members need their own
// decoders.
inline constexpr std::string_view severity = "severity";
inline constexpr std::string_view snapshot = "snapshot";
// Whole numbers per mille, so a sample of 250 means 0.25; the used memory fraction is written on
// the 0 to 1 scale instead, and the two must not share a scaling step.
inline constexpr std::string_view sparkline_samples = "sparklineSamples";
inline constexpr std::string_view stage = "stage";
inline constexpr std::string_view stage_label = "stageLabel";
inline constexpr std::string_view status_label = "statusLabel";
inline constexpr std::string_view storage_budget_line = "storageBudgetLine";
// The member name is camel case while one of its values, "deep_investigation", is not; from_string
// compares exactly, so "deepInvestigation" gives no value.
inline constexpr std::string_view storage_mode = "storageMode";
inline constexpr std::string_view storage_mode_label = "storageModeLabel";
inline constexpr std::string_view storage_text = "storageText";
inline constexpr std::string_view style = "style";
inline constexpr std::string_view summary = "summary";
inline constexpr std::string_view summary_text = "summaryText";
inline constexpr std::string_view suspect_title = "suspectTitle";
inline constexpr std::string_view system_state = "systemState";
inline constexpr std::string_view target_free_label = "targetFreeLabel";
inline constexpr std::string_view target_key = "targetKey";
inline constexpr std::string_view timeline = "timeline";
inline constexpr std::string_view title = "title";
// The enclosing record picks the enumeration: confidence steps and attribution facts use
// IncidentConfidenceTone, timeline items use TimelineTone. "evidence" is in both tables, but
// "strong" decodes only as the former and "action" only as the latter.
inline constexpr std::string_view tone = "tone";
inline constexpr std::string_view trust_access = "trustAccess";
inline constexpr std::string_view typicality_label = "typicalityLabel";
inline constexpr std::string_view urgency = "urgency";
// A reader must accept null here even though the field is a plain double: JSON has no form for NaN
// or infinity, so a value that is not finite is written as null.
inline constexpr std::string_view used_memory_fraction = "usedMemoryFraction";
inline constexpr std::string_view value = "value";
// The enumeration word of a finding row, meant for decoding; the verdict label further down is
// display text in the detail's verdict block and has no table to match against.
inline constexpr std::string_view verdict = "verdict";
inline constexpr std::string_view verdict_block = "verdictBlock";
inline constexpr std::string_view verdict_label = "verdictLabel";
inline constexpr std::string_view watched_process_count = "watchedProcessCount";
inline constexpr std::string_view why_block = "whyBlock";
inline constexpr std::string_view why_lines = "whyLines";
inline constexpr std::string_view workspace_scope_line = "workspaceScopeLine";

}  // namespace tembrix::contract::member
