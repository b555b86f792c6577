// The popover snapshot: the whole state of the popover as the engine hands it to the tray app,
// one per reply of the ui-backend service and one per export-swiftui-snapshot run. The engine
// writes these records and the app reads them; both take them from here.
//
// Every member is always written (an absent optional as null, an empty list as []), except a
// member added later whose comment says it is written only when set. Members are declared in
// their written order; the JSON name of each stands beside it and, spelled once, in
// contract/members.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/enums.hpp"

namespace tembrix::contract {

// One button of the popover: the id the app sends back in a dispatchAction request, the button
// text, its style and the app group it applies to.
// The running process a button was drawn for: a process of the program the person saw (the
// monitor state's lead when the snapshot was written), by its pid and start time, so that the
// engine acts on that program or on nothing, never on another process that took the pid or the
// lead meanwhile.
struct ActionInstance {
    std::int32_t pid = 0;             // pid
    std::int64_t start_time_us = 0;   // startTimeUs, microseconds since the epoch

    bool operator==(const ActionInstance&) const = default;
};

struct ActionDescriptor {
    std::string id;                              // id
    std::string label;                           // label
    ActionStyle style = ActionStyle::Secondary;  // style
    std::string target_key;                      // targetKey; always a key, never absent
    // The instance an action that ends or relaunches a program is for. Written only when set:
    // buttons that end nothing, and snapshots of engines that predate it, read without it.
    std::optional<ActionInstance> instance = std::nullopt;  // instance

    bool operator==(const ActionDescriptor&) const = default;
};

struct SystemStateSnapshot {
    std::string pressure_label;     // pressureLabel
    std::string headroom_label;     // headroomLabel
    std::string scope_label;        // scopeLabel
    double used_memory_fraction = 0.0;  // usedMemoryFraction, 0..1; null when not finite

    bool operator==(const SystemStateSnapshot&) const = default;
};

struct ReliefCandidateSnapshot {
    std::string key;               // key
    std::string title;             // title
    std::string footprint_label;   // footprintLabel
    std::string detail;            // detail
    bool recommended = false;      // recommended
    ActionDescriptor action;       // action

    bool operator==(const ReliefCandidateSnapshot&) const = default;
};

struct ReliefPlanSnapshot {
    ReliefUrgencyTone urgency = ReliefUrgencyTone::Advisory;  // urgency
    std::string headline;                                     // headline
    std::string summary;                                      // summary
    std::string pressure_label;                               // pressureLabel
    std::string target_free_label;                            // targetFreeLabel
    std::string projected_reclaim_label;                      // projectedReclaimLabel
    std::uint64_t recommended_count = 0;                      // recommendedCount
    std::vector<ReliefCandidateSnapshot> candidates;          // candidates, best first

    bool operator==(const ReliefPlanSnapshot&) const = default;
};

struct FooterTelemetrySnapshot {
    std::string storage_text;  // storageText
    std::string prune_text;    // pruneText

    bool operator==(const FooterTelemetrySnapshot&) const = default;
};

struct ActionFeedbackSnapshot {
    std::string id;  // id, "feedback-<ms>": a new id means a new banner
    ActionFeedbackKind kind = ActionFeedbackKind::Success;  // kind
    std::string title;    // title
    std::string message;  // message

    bool operator==(const ActionFeedbackSnapshot&) const = default;
};

struct BootstrapScanSnapshot {
    bool active = false;                      // active
    bool history_refining = false;            // historyRefining
    std::uint64_t watched_process_count = 0;  // watchedProcessCount

    bool operator==(const BootstrapScanSnapshot&) const = default;
};

struct SettingsSnapshot {
    std::string sampling_line;                                          // samplingLine
    SettingsStorageMode storage_mode = SettingsStorageMode::Balanced;   // storageMode
    std::string storage_mode_label;                                     // storageModeLabel
    std::string storage_budget_line;                                    // storageBudgetLine
    std::vector<std::string> retention_lines;                           // retentionLines
    bool evidence_capture_enabled = false;                              // evidenceCaptureEnabled
    std::string evidence_capture_line;                                  // evidenceCaptureLine
    std::string safety_line;                                            // safetyLine
    std::string workspace_scope_line;                                   // workspaceScopeLine

    bool operator==(const SettingsSnapshot&) const = default;
};

struct IncidentConfidenceStep {
    std::string label;                                               // label
    std::string value;                                               // value
    IncidentConfidenceTone tone = IncidentConfidenceTone::Neutral;   // tone

    bool operator==(const IncidentConfidenceStep&) const = default;
};

struct IncidentAttributionFact {
    std::string label;                                               // label
    std::string value;                                               // value
    std::optional<std::string> detail;                               // detail
    IncidentConfidenceTone tone = IncidentConfidenceTone::Neutral;   // tone

    bool operator==(const IncidentAttributionFact&) const = default;
};

// An entry of the incident's and of the detail's timeline.
struct IncidentTimelineItem {
    std::string label;                          // label
    std::string title;                          // title
    std::string detail;                         // detail
    TimelineTone tone = TimelineTone::Neutral;  // tone

    bool operator==(const IncidentTimelineItem&) const = default;
};

// A metric tile of the incident card or a metric line of the detail.
struct DiagnosticMetric {
    std::string label;  // label
    std::string value;  // value, already formatted

    bool operator==(const DiagnosticMetric&) const = default;
};

struct IncidentSnapshot {
    std::optional<std::string> key;                         // key; null without a lead suspect
    IncidentStage stage = IncidentStage::Normal;            // stage
    std::string stage_label;                                // stageLabel
    std::string headline;                                   // headline
    std::string suspect_title;                              // suspectTitle
    std::string attribution_line;                           // attributionLine
    std::optional<std::string> decision_line;               // decisionLine
    std::optional<std::string> impact_line;                 // impactLine
    std::optional<std::string> response_line;               // responseLine
    std::optional<std::string> cause_line;                  // causeLine
    std::optional<std::string> responsibility_line;         // responsibilityLine
    std::string confidence_label;                           // confidenceLabel
    std::string evidence_label;                             // evidenceLabel
    std::vector<IncidentConfidenceStep> confidence_steps;   // confidenceSteps
    std::vector<IncidentAttributionFact> attribution_facts; // attributionFacts
    std::vector<IncidentTimelineItem> timeline;             // timeline
    std::string metric_line;                                // metricLine
    std::vector<DiagnosticMetric> primary_metrics;          // primaryMetrics
    std::optional<std::string> change_line;                 // changeLine
    std::optional<std::string> memory_line;                 // memoryLine
    std::vector<std::string> context_lines;                 // contextLines
    std::vector<std::string> why_lines;                     // whyLines
    std::optional<ActionDescriptor> next_action;            // nextAction
    std::optional<std::string> action_rationale;            // actionRationale
    std::optional<std::string> outcome_line;                // outcomeLine

    bool operator==(const IncidentSnapshot&) const = default;
};

struct FindingSnapshot {
    std::string key;                                         // key
    std::string title;                                       // title
    std::string rate;                                        // rate
    std::vector<std::uint16_t> sparkline_samples;            // sparklineSamples, per mille
    std::string confidence_pill_label;                       // confidencePillLabel
    std::string explanation;                                 // explanation
    std::vector<ActionDescriptor> ordered_actions;           // orderedActions
    FindingVerdict verdict = FindingVerdict::Normal;         // verdict
    FindingSeverity severity = FindingSeverity::AllClear;    // severity
    std::optional<std::string> exhaustion_estimate;          // exhaustionEstimate
    std::optional<std::string> curvature_label;              // curvatureLabel

    bool operator==(const FindingSnapshot&) const = default;
};

struct RecentFindingSnapshot {
    std::string key;                                       // key
    std::string title;                                     // title
    std::string status_label;                              // statusLabel
    std::string explanation;                               // explanation
    std::string last_seen_text;                            // lastSeenText
    FindingSeverity severity = FindingSeverity::AllClear;  // severity

    bool operator==(const RecentFindingSnapshot&) const = default;
};

struct TrustAccessSnapshot {
    std::string process_scope;                       // processScope
    std::string file_read_scope;                     // fileReadScope
    std::string file_write_scope;                    // fileWriteScope
    std::string network_scope;                       // networkScope
    std::vector<std::string> does_not_do;            // doesNotDo
    std::string data_dir;                            // dataDir
    std::string config_path;                         // configPath
    std::string artifacts_dir;                       // artifactsDir
    std::string logs_dir;                            // logsDir
    std::vector<std::string> files_read_last_pass;   // filesReadLastPass
    std::vector<std::string> recent_network_calls;   // recentNetworkCalls
    // Set while the engine runs on its defaults because config.json could not be read: the file
    // and what is wrong with it. Written only when set, so a snapshot without it reads as before
    // and an app that predates it reads it as before.
    std::optional<std::string> config_unreadable_line;  // configUnreadableLine

    bool operator==(const TrustAccessSnapshot&) const = default;
};

struct VerdictBlock {
    std::string verdict_label;     // verdictLabel
    std::string confidence_label;  // confidenceLabel
    std::string explanation;       // explanation

    bool operator==(const VerdictBlock&) const = default;
};

struct WhyBlock {
    std::vector<std::string> reasons;  // reasons

    bool operator==(const WhyBlock&) const = default;
};

struct NextCommandDescriptor {
    std::string command;      // command
    std::string explanation;  // explanation
    ActionDescriptor action;  // action: the button that copies the command

    bool operator==(const NextCommandDescriptor&) const = default;
};

struct ActBlock {
    std::vector<ActionDescriptor> actions;            // actions
    std::vector<NextCommandDescriptor> next_commands; // nextCommands
    bool requires_destructive_confirmation = false;   // requiresDestructiveConfirmation

    bool operator==(const ActBlock&) const = default;
};

struct DiagnosticsBlock {
    std::vector<std::string> identity_lines;  // identityLines
    std::vector<std::string> evidence_lines;  // evidenceLines
    std::vector<DiagnosticMetric> metrics;    // metrics

    bool operator==(const DiagnosticsBlock&) const = default;
};

struct ArtifactBoundaryBlock {
    std::string title;                       // title
    std::string body;                        // body
    std::string reason;                      // reason
    std::vector<std::string> meta_lines;     // metaLines
    std::vector<ActionDescriptor> actions;   // actions

    bool operator==(const ArtifactBoundaryBlock&) const = default;
};

struct DetailSnapshot {
    std::string key;                                        // key
    std::string title;                                      // title
    VerdictBlock verdict_block;                             // verdictBlock
    WhyBlock why_block;                                     // whyBlock
    ActBlock act_block;                                     // actBlock
    std::vector<IncidentTimelineItem> timeline;             // timeline
    DiagnosticsBlock diagnostics_block;                     // diagnosticsBlock
    std::optional<ArtifactBoundaryBlock> artifact_boundary; // artifactBoundary
    // The process the detail follows when an action of Tembrix started it in place of another (a
    // Restart's, a Wrap & capture's), and that other process: its buttons are drawn for the first,
    // and a button held on screen for the second may take the first. Both or neither.
    std::optional<ActionInstance> started_instance = std::nullopt;   // startedInstance
    std::optional<ActionInstance> replaced_instance = std::nullopt;  // replacedInstance
    // Which process the buttons act on, where the key runs more than one instance: its pid and
    // the words that tell it from the others ("Acts on python3 g44.py a (pid 4242)"); none where
    // the key runs one instance.
    std::optional<std::string> acts_on_line = std::nullopt;  // actsOnLine

    bool operator==(const DetailSnapshot&) const = default;
};

struct DestructiveConfirmationSnapshot {
    std::string title;               // title
    std::string message;             // message
    ActionDescriptor confirm_action; // confirmAction
    ActionDescriptor cancel_action;  // cancelAction

    bool operator==(const DestructiveConfirmationSnapshot&) const = default;
};

struct PopoverSnapshot {
    SnapshotTone global_tone = SnapshotTone::AllClear;                       // globalTone
    std::string summary_text;                                                // summaryText
    std::uint64_t refresh_interval_ms = 0;                                   // refreshIntervalMs
    SystemStateSnapshot system_state;                                        // systemState
    std::optional<ReliefPlanSnapshot> relief;                                // relief
    FooterTelemetrySnapshot footer_telemetry;                                // footerTelemetry
    std::optional<ActionFeedbackSnapshot> action_feedback;                   // actionFeedback
    BootstrapScanSnapshot bootstrap_scan;                                    // bootstrapScan
    SettingsSnapshot settings;                                               // settings
    IncidentSnapshot incident;                                               // incident
    std::vector<FindingSnapshot> rows;                                       // rows, lead row first
    std::vector<RecentFindingSnapshot> recent_findings;                      // recentFindings
    TrustAccessSnapshot trust_access;                                        // trustAccess
    std::optional<DetailSnapshot> selected_detail;                           // selectedDetail
    std::optional<DestructiveConfirmationSnapshot> destructive_confirmation; // destructiveConfirmation
    // The programs that ended lately with no action of the person's, by key: what a view still
    // holding one on screen learns that it has ended from.
    std::vector<std::string> ended_program_keys;                             // endedProgramKeys

    bool operator==(const PopoverSnapshot&) const = default;
};

}  // namespace tembrix::contract
