/*
 * Builds the fixed snapshots that contract tests serialize, and forwards golden file comparisons
 * to the shared test support. The snapshot builders take no input and read no clock or
 * environment, so each call returns a fresh value with the same content. One popover snapshot is
 * sparse and the other densely filled, so that between them optional parts, lists and flags are
 * seen both absent and present. The history snapshot feeds the advanced history writer tests.
 * Changing a text or number here changes the serialized output, so golden files built from it must
 * change in the same step.
 */
#include "contract_fixtures.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "support/files.hpp"
#include "support/golden.hpp"

namespace tembrix::ui::fixtures {

namespace {

// Takes the id and label as free text instead of a SuggestedAction, because the fixtures need
// buttons outside that enum, such as "open_artifact" or "copy_next_command_0", and labels with
// extra detail, such as "Restart Code · could free up to 3.1 GB". The price is that nothing ties a
// button here to action_descriptor_for: if the label or style of a suggested action changes there,
// the matching calls in the fixtures have to be edited by hand.
ActionDescriptor button(std::string_view id, std::string_view label, ActionStyle style, std::string_view key) {
    return action_descriptor(id, label, style, key);
}

// Shared by both popover fixtures, so their scope texts and paths are identical and only the lists
// differ. minimal_snapshot passes false to get the block without list entries, and full_snapshot
// passes true to get entries in each of the three lists.
TrustAccessSnapshot trust_access(bool with_lists) {
    // The paths are plain literals, not looked up from the home directory of whoever runs the
    // tests, so the output is the same on each machine. Nothing here opens or creates them. The
    // three lists are left out on purpose and keep their defaults unless the branch below fills
    // them.
    TrustAccessSnapshot trust{
        .process_scope = "Processes of your user account only; actions only on processes you own.",
        .file_read_scope = "Process tables and memory counters; config.json and its own data directory.",
        .file_write_scope = "History database, evidence and reports under its data directory.",
        .network_scope = "None. Tembrix makes no network calls.",
        .data_dir = "/home/ada/.local/share/tembrix",
        .config_path = "/home/ada/.config/tembrix/config.json",
        .artifacts_dir = "/home/ada/.local/share/tembrix/artifacts",
        .logs_dir = "/home/ada/.local/share/tembrix/logs",
    };
    if (with_lists) {
        trust.does_not_do = {"Never uploads data.", "Never acts on processes of other users."};
        // The angle brackets are part of the text: this is a pattern shown to the user, not a path
        // to be filled in. It also puts < and > through the JSON string writer.
        trust.files_read_last_pass = {"/proc/<pid>/status", "/proc/meminfo"};
        // A list holding the word "none" is not the same as an empty list. This one has a single
        // entry, whereas the block built without lists has no entry at all.
        trust.recent_network_calls = {"none"};
    }
    return trust;
}

}  // namespace

// The sparse end of the popover contract: a first scan is running, no process is watched yet and
// nothing needs attention. There are no rows, relief plan, feedback, selected detail or
// confirmation, so a serializer given this value has to cope with their absence. Keep it sparse
// when the snapshot types grow: a new optional member belongs in full_snapshot, and filling it
// here would lose the absent case.
PopoverSnapshot minimal_snapshot() {
    // Members not named here keep their defaults, while several incident texts are set to ""
    // explicitly, which makes it plain that they are meant to be empty. Designated initializers
    // must follow the declaration order of the struct, so a new member has to be inserted at its
    // declared place or the file stops compiling. The flags for scanning, history refining and
    // evidence capture have the opposite values in full_snapshot, so both states of each are
    // covered by the pair.
    return PopoverSnapshot{
        .global_tone = SnapshotTone::AllClear,
        .summary_text = "All clear",
        .refresh_interval_ms = 1000,
        .system_state =
            {
                .pressure_label = "Normal pressure",
                .headroom_label = "12.0 GB available of 16.0 GB",
                .scope_label = "0 process families · no suspects",
                .used_memory_fraction = 0.0,
            },
        .footer_telemetry = {.storage_text = "Storage 1.2 MB", .prune_text = "No prune yet"},
        .bootstrap_scan = {.active = true, .history_refining = false, .watched_process_count = 0},
        .settings =
            {
                .sampling_line = "Every 1.0s",
                .storage_mode = SettingsStorageMode::Balanced,
                .storage_mode_label = "Balanced",
                .storage_budget_line = "512 MB total",
                .evidence_capture_enabled = false,
                .evidence_capture_line = "Automatic evidence capture is off.",
                .safety_line = "Tembrix never quits an app on its own.",
                .workspace_scope_line = "No workspace roots configured.",
            },
        .incident =
            {
                .stage = IncidentStage::Normal,
                .stage_label = "Normal",
                .headline = "Nothing needs attention",
                .suspect_title = "",
                .attribution_line = "",
                .confidence_label = "",
                .evidence_label = "",
                .metric_line = "",
            },
        .trust_access = trust_access(false),
    };
}

// The dense end of the popover contract: one leading program is a critical runaway, and the relief
// plan, incident, first row, selected detail and force quit confirmation all speak about it. The
// other rows step down through the remaining verdicts used here, from Probable to Normal, and
// their buttons together use the six action ids listed in the action descriptor test. When an enum
// gains a value, add an entry that uses it here, or the fixture will no longer exercise that
// value.
PopoverSnapshot full_snapshot() {
    // One constant for the key that links the lead's blocks, so they cannot drift apart. It is
    // wrapped in std::string where a key member is set, because a string_view does not convert to
    // a string implicitly; button takes a view and needs no wrapping. The keys of the other rows
    // are spelled out, so a row's key and the keys of its buttons must be changed together.
    constexpr std::string_view kLead = "app:code";
    // Several texts follow from numbers beside them. With 1.5 GB free of 8.0 GB, 6.5 / 8.0 gives
    // the used fraction 0.8125, which binary floating point holds exactly. A refresh of 2063 ms
    // reads as "Every 2.1s". At +42.5 MB/min the free 1536 MB last about 36 minutes, and at +8.0
    // MB/min 192 minutes, shown as ~3h. Edge cases are mixed in: sparklines of four, three, one,
    // two and no samples, rows without an estimate or curvature, and texts with quotes, a tab, a
    // newline and non-ASCII signs.
    PopoverSnapshot s{
        .global_tone = SnapshotTone::Critical,
        .summary_text = "1 critical runaway needs a decision",
        .refresh_interval_ms = 2063,
        .system_state =
            {
                .pressure_label = "High pressure",
                .headroom_label = "1.5 GB available of 8.0 GB",
                .scope_label = "5 process families · 1 critical",
                .used_memory_fraction = 0.8125,
            },
        .relief =
            ReliefPlanSnapshot{
                .urgency = ReliefUrgencyTone::ActNow,
                .headline = "Act now",
                .summary = "Reviewing 1 candidate could free up to 3.1 GB.",
                .pressure_label = "High pressure",
                .target_free_label = "2.0 GB",
                .projected_reclaim_label = "3.1 GB",
                .recommended_count = 1,
                .candidates =
                    {
                        {.key = std::string(kLead),
                         .title = "Code",
                         .footprint_label = "3.1 GB",
                         .detail = "Growing +42.5 MB/min; a restart releases it.",
                         .recommended = true,
                         .action = button("restart", "Restart Code · could free up to 3.1 GB", ActionStyle::Warning,
                                          kLead)},
                    },
            },
        .footer_telemetry = {.storage_text = "Storage 48.3 MB of 2.0 GB",
                             .prune_text = "Last prune freed 2 KB · retention 90 days"},
        .action_feedback =
            ActionFeedbackSnapshot{
                .id = "feedback-1717171717171",
                .kind = ActionFeedbackKind::Warning,
                .title = "Recovery did not finish",
                .message = "Code is still running.\nTry Restart next.",
            },
        .bootstrap_scan = {.active = false, .history_refining = true, .watched_process_count = 212},
        .settings =
            {
                .sampling_line = "Every 2.1s; active apps every 1.0s",
                .storage_mode = SettingsStorageMode::DeepInvestigation,
                .storage_mode_label = "Deep investigation",
                .storage_budget_line = "2048 MB total · 1536 MB artifacts",
                .retention_lines = {"History: 90 days", "Artifacts: 30 days"},
                .evidence_capture_enabled = true,
                .evidence_capture_line = "Wrapped sessions capture evidence automatically.",
                .safety_line = "Force Quit always asks first.",
                .workspace_scope_line = "Workspace roots: ~/src",
            },
        .incident =
            {
                .key = std::string(kLead),
                .stage = IncidentStage::EvidenceCaptured,
                .stage_label = "Evidence captured",
                .headline = "Code is a critical runaway",
                .suspect_title = "Code",
                .attribution_line = "Code → helper: Code Helper (Renderer) · ~/src/tembrix",
                .decision_line = "Restart Code before memory runs out.",
                .impact_line = "Holds 39% of memory in use.",
                .response_line = "Restart it; the evidence is saved.",
                .cause_line = "A renderer keeps growing without release.",
                .responsibility_line = "Code owns a 4-process tree, depth 2",
                .confidence_label = "High confidence",
                .evidence_label = "Evidence captured",
                .confidence_steps =
                    {
                        {.label = "Growth", .value = "+42.5 MB/min", .tone = IncidentConfidenceTone::Strong},
                        {.label = "Baseline", .value = "3.4× p90", .tone = IncidentConfidenceTone::Watch},
                        {.label = "Evidence", .value = "vmmap", .tone = IncidentConfidenceTone::Evidence},
                    },
                .attribution_facts =
                    {
                        {.label = "Owner",
                         .value = "Code",
                         .detail = "from the executable path",
                         .tone = IncidentConfidenceTone::Neutral},
                        {.label = "Last action",
                         .value = "Try recovery",
                         .detail = "did not complete",
                         .tone = IncidentConfidenceTone::Outcome},
                    },
                .timeline =
                    {
                        {.label = "12m ago", .title = "First flagged", .detail = "Score 72",
                         .tone = TimelineTone::Watch},
                        {.label = "8m ago", .title = "Snapshot saved", .detail = "2.1 MB of evidence",
                         .tone = TimelineTone::Evidence},
                        {.label = "1m ago", .title = "Try recovery", .detail = "Did not complete",
                         .tone = TimelineTone::Action},
                        {.label = "just now", .title = "Still growing", .detail = "+42.5 MB/min",
                         .tone = TimelineTone::Outcome},
                    },
                .metric_line = "3.1 GB · +42.5 MB/min · score 91",
                .primary_metrics = {{.label = "Footprint", .value = "3.1 GB"},
                                    {.label = "Curvature", .value = "+0.25 MB/min²"}},
                .change_line = "Up 1.2 GB in 30 minutes.",
                .memory_line = "3 incidents in 30 days; usually healthy below 900.0 MB.",
                .context_lines = {"Memory pressure is high.", "2 wrapped sessions running."},
                .why_lines = {"Growth is 94% monotonic over 15 minutes", "Footprint is 3.4× its healthy p90"},
                .next_action = button("restart", "Restart", ActionStyle::Warning, kLead),
                .action_rationale = "A restart releases the leaked memory; evidence is already saved.",
                .outcome_line = "Last action failed: Try recovery did not complete.",
            },
        .rows =
            {
                {.key = std::string(kLead),
                 .title = "Code",
                 .rate = "+42.5 MB/min",
                 .sparkline_samples = {0, 250, 500, 1000},
                 .confidence_pill_label = "HIGH",
                 .explanation = "Steady growth that is not released.",
                 .ordered_actions = {button("select_detail", "Inspect", ActionStyle::Secondary, kLead),
                                     button("restart", "Restart", ActionStyle::Warning, kLead),
                                     button("request_force_quit", "Force Quit", ActionStyle::Destructive, kLead)},
                 .verdict = FindingVerdict::CriticalRunaway,
                 .severity = FindingSeverity::Critical,
                 .exhaustion_estimate = "~36m to full memory",
                 .curvature_label = "Accelerating (+0.25)"},
                {.key = "workspace:~/src/tembrix::vite",
                 .title = "vite \"dev\" server",
                 .rate = "+8.0 MB/min",
                 .sparkline_samples = {400, 420, 480},
                 .confidence_pill_label = "MEDIUM",
                 .explanation = "Grows while idle\tand keeps it.",
                 .ordered_actions = {button("select_detail", "Inspect", ActionStyle::Secondary,
                                            "workspace:~/src/tembrix::vite"),
                                     button("recover", "Recover", ActionStyle::Primary,
                                            "workspace:~/src/tembrix::vite")},
                 .verdict = FindingVerdict::Probable,
                 .severity = FindingSeverity::Suspect,
                 .exhaustion_estimate = "~3h to full memory",
                 .curvature_label = "Decelerating (-0.20)"},
                {.key = "app:Slack",
                 .title = "Slack",
                 .rate = "+1.2 MB/min",
                 .sparkline_samples = {700},
                 .confidence_pill_label = "LOW",
                 .explanation = "Watching a slow climb…",
                 .ordered_actions = {button("select_detail", "Inspect", ActionStyle::Secondary, "app:Slack"),
                                     button("capture_stronger_evidence", "Capture stronger evidence",
                                            ActionStyle::Primary, "app:Slack")},
                 .verdict = FindingVerdict::Suspect,
                 .severity = FindingSeverity::Suspect,
                 .exhaustion_estimate = std::nullopt,
                 .curvature_label = std::nullopt},
                {.key = "app:Firefox",
                 .title = "Firefox",
                 .rate = "+0.4 MB/min",
                 .sparkline_samples = {100, 90},
                 .confidence_pill_label = "LOW",
                 .explanation = "A little above its baseline.",
                 .ordered_actions = {button("select_detail", "Inspect", ActionStyle::Secondary, "app:Firefox"),
                                     button("ignore", "Ignore", ActionStyle::Secondary, "app:Firefox")},
                 .verdict = FindingVerdict::Watch,
                 .severity = FindingSeverity::Watch,
                 .exhaustion_estimate = std::nullopt,
                 .curvature_label = std::nullopt},
                {.key = "path:/usr/bin/bash",
                 .title = "bash",
                 .rate = "+0.0 MB/min",
                 .sparkline_samples = {},
                 .confidence_pill_label = "LOW",
                 .explanation = "Flat.",
                 .ordered_actions = {button("select_detail", "Inspect", ActionStyle::Secondary,
                                            "path:/usr/bin/bash")},
                 .verdict = FindingVerdict::Normal,
                 .severity = FindingSeverity::AllClear,
                 .exhaustion_estimate = std::nullopt,
                 .curvature_label = std::nullopt},
            },
        .recent_findings =
            {
                {.key = "com.example.Editor",
                 .title = "Editor",
                 .status_label = "CRITICAL RUNAWAY · SCORE 88",
                 .explanation = "Keep an eye on this. It recently peaked as a critical runaway before dropping "
                                "out of the live suspect list.",
                 .last_seen_text = "Last seen 3m ago",
                 .severity = FindingSeverity::Critical},
                {.key = "tools/",
                 .title = "tools/",
                 .status_label = "NORMAL · SCORE 12",
                 .explanation = "Keep an eye on this. It recently peaked as a normal finding before dropping out "
                                "of the live suspect list.",
                 .last_seen_text = "Last seen just now",
                 .severity = FindingSeverity::AllClear},
            },
        .trust_access = trust_access(true),
        .selected_detail =
            DetailSnapshot{
                .key = std::string(kLead),
                .title = "Code",
                .verdict_block = {.verdict_label = "Critical runaway",
                                  .confidence_label = "High confidence",
                                  .explanation = "Steady growth that is not released."},
                .why_block = {.reasons = {"Growth is 94% monotonic over 15 minutes"}},
                .act_block =
                    {
                        .actions = {button("restart", "Restart", ActionStyle::Warning, kLead),
                                    button("request_force_quit", "Force Quit", ActionStyle::Destructive, kLead)},
                        .next_commands = {{.command = "pmap -x 4242 | sort -k3 -n | tail -20",
                                           .explanation = "Largest regions of the \"main\" process.",
                                           .action = button("copy_next_command_0", "Copy", ActionStyle::Secondary,
                                                            kLead)}},
                        .requires_destructive_confirmation = true,
                    },
                .timeline = {{.label = "8m ago", .title = "Snapshot saved", .detail = "2.1 MB of evidence",
                              .tone = TimelineTone::Neutral}},
                .diagnostics_block = {.identity_lines = {"Executable: /usr/share/code/code", "PID 4242 (lead)"},
                                      .evidence_lines = {"vmmap_4242.txt · 1.9 MB"},
                                      .metrics = {{.label = "Processes", .value = "4"}}},
                .artifact_boundary =
                    ArtifactBoundaryBlock{
                        .title = "Evidence saved",
                        .body = "A summary and a memory map were captured.",
                        .reason = "Captured automatically under high pressure.",
                        .meta_lines = {"Captured 8m ago", "Cut to 16 MB"},
                        .actions = {button("open_artifact", "Open evidence folder", ActionStyle::Secondary, kLead)},
                    },
                // The lead, started by a Restart in place of an earlier process of the program.
                .started_instance = ActionInstance{.pid = 4242, .start_time_us = 1717171000000000},
                .replaced_instance = ActionInstance{.pid = 4100, .start_time_us = 1717170000000000},
                .acts_on_line = "Acts on code --wait notes.md (pid 4242)",
            },
        .destructive_confirmation =
            DestructiveConfirmationSnapshot{
                .title = "Force quit Code?",
                .message = "Unsaved work in Code will be lost.",
                .confirm_action = button("confirm_force_quit", "Confirm", ActionStyle::Destructive, kLead),
                .cancel_action = button("cancel_force_quit", "Cancel", ActionStyle::Secondary, kLead),
            },
        .ended_program_keys = {"script:python:/home/u/jobs/ended.py"},
    };
    // Some values recur in several blocks and have to be edited as a set. Pid 4242 appears in the
    // suggested command, the identity and evidence lines, the started instance and the line saying
    // what an action acts on. The footprint of 3.1 GB appears in the relief plan and in the
    // incident metrics. The replaced instance must keep an earlier start time than the started
    // one; here they are 1000 seconds apart.
    return s;
}

// Two offenders chosen as opposites: the first is live, with an outcome and tags, the second is
// neither live nor recent, with no outcome and no tags. The writer tests depend on this shape.
// They read the keys of the first offender and of the first detail metric, so neither list may
// become empty, and they look for the null outcome followed by an empty tag list that only the
// second offender supplies.
AdvancedHistorySnapshot advanced_history() {
    // The relative times are literals that must agree with the timestamps. The first offender was
    // last seen at the generation time itself and reads "Live now"; the second was seen 7,200,000
    // ms earlier, which is "2h ago". The selected detail repeats the first offender's texts and
    // counts, and its insight lines quote its metrics, such as the 14 healthy runs, so edit them
    // together. Failed sessions are not set, which keeps the "failedSessions" member out of the
    // golden output.
    return AdvancedHistorySnapshot{
        .generated_at_ms = 1717171717171,
        .offenders =
            {
                {.key = "app:code",
                 .title = "Code",
                 .live_now = true,
                 .last_seen_ms = 1717171717171,
                 .last_seen_text = "Live now",
                 .incident_count_7d = 2,
                 .incident_count_30d = 3,
                 .critical_incident_count_30d = 1,
                 .peak_score_30d = 91,
                 .risk_label = "Historical critical",
                 .typicality_label = "Recurring above baseline",
                 .last_action_outcome =
                     "Last action helped: Restart app dropped footprint from 3.1 GB to 412.0 MB.",
                 .evidence_tags = {"Live now", "Artifact-backed", "Baseline anomaly", "Healthy baseline"},
                 .interpretation = "Recurring issue pattern that is active again right now."},
                {.key = "workspace:~/src/tembrix::vite",
                 .title = "tembrix::vite",
                 .live_now = false,
                 .last_seen_ms = 1717164517171,
                 .last_seen_text = "2h ago",
                 .incident_count_7d = 0,
                 .incident_count_30d = 1,
                 .critical_incident_count_30d = 0,
                 .peak_score_30d = 69,
                 .risk_label = "Historical watch",
                 .typicality_label = "Not enough baseline",
                 .last_action_outcome = std::nullopt,
                 .evidence_tags = {},
                 .interpretation = "Tembrix needs more healthy runs before calling this typical."},
            },
        .selected_detail =
            HistoricalOffenderDetailSnapshot{
                .key = "app:code",
                .title = "Code",
                .risk_label = "Historical critical",
                .typicality_label = "Recurring above baseline",
                .last_seen_text = "Live now",
                .evidence_tags = {"Live now", "Artifact-backed", "Baseline anomaly", "Healthy baseline"},
                .interpretation = "Recurring issue pattern that is active again right now.",
                .metrics =
                    {
                        {.label = "Incidents (7d)", .value = "2"},
                        {.label = "Incidents (30d)", .value = "3"},
                        {.label = "Critical incidents", .value = "1"},
                        {.label = "Peak score", .value = "91"},
                        {.label = "Healthy runs on file", .value = "14"},
                        {.label = "Peak memory (30d)", .value = "3.1 GB"},
                        {.label = "Anomaly windows", .value = "2"},
                        {.label = "Release ratio", .value = "12%"},
                        {.label = "Healthy median", .value = "612.0 MB"},
                        {.label = "Healthy p90", .value = "880.0 MB"},
                        {.label = "Artifact captures", .value = "1"},
                        {.label = "Helpful actions", .value = "1"},
                        {.label = "Failed actions", .value = "1"},
                        {.label = "Unresolved actions", .value = "1"},
                    },
                .insight_lines =
                    {
                        "Live now in the suspect list.",
                        "Last action helped: Restart app dropped footprint from 3.1 GB to 412.0 MB.",
                        "1 artifact capture backs this history.",
                        "Tembrix has 14 healthy runs on file for comparison.",
                        "2 compact history windows stayed above the healthy baseline.",
                    },
            },
    };
}

::testing::AssertionResult matches_golden(std::string_view name, std::string_view actual) {
    // Passes the name and text straight on and returns the helper's result as an AssertionResult,
    // so a failing EXPECT_TRUE in a test can print the helper's message instead of a bare false.
    // The two spellings of testing are deliberate to keep: the leading :: in the return type names
    // GoogleTest's global namespace, while the plain name here is looked up from the enclosing
    // namespaces outwards, so a nearer testing namespace is found first.
    return testing::matches_golden(name, actual);
}

}  // namespace tembrix::ui::fixtures
