// The popover snapshots of the fixed scenarios and the blocks they are made of.
#include "backend/scenario_library.hpp"

#include <string>
#include <vector>

#include "contract/texts.hpp"

namespace tembrix::app_ui {

namespace {

// Assembles four popover snapshots from shared parts. `common_snapshot` supplies a complete
// suspect-toned snapshot without rows, and each scenario then changes what differs: `all_clear`
// the tone, the two suspect scenarios the rows, `detail_opened` the detail on a copy of `suspect`.
// The result sits in a function-local static, so callers share one const object. Texts, counts and
// scores are literals that nothing checks against each other. This key has to stay equal to the
// constant of the same name in scenario_details.cpp, or `detail` would show the raw key as
// Chrome's title.
constexpr std::string_view chrome_key = "com.google.Chrome";

// Takes its strings by value and moves them on, so a caller that still needs its key passes a
// copy, as the loop in `row` does.
ActionDescriptor action(std::string id, std::string label, ActionStyle style, std::string target_key) {
    return ActionDescriptor{.id = std::move(id), .label = std::move(label), .style = style,
                            .target_key = std::move(target_key)};
}

// The demo's trust claims are the app's stand-in claims, but for a network sentence of its own.
TrustAccessSnapshot common_trust_access() {
    TrustAccessSnapshot trust = fallback_trust_access();
    trust.network_scope = "No network access; everything stays on this computer.";
    return trust;
}

// The same two findings appear in each of the four scenarios, because `common_snapshot` puts them
// in. Label and severity are set separately and have to agree: "WATCH · SCORE 46" goes with Watch,
// "LEAK SUSPECT · SCORE 63" with Suspect.
const std::vector<RecentFindingSnapshot>& recent() {
    static const std::vector<RecentFindingSnapshot> value{
        RecentFindingSnapshot{
            .key = "com.apple.WindowServer",
            .title = "WindowServer",
            .status_label = "WATCH · SCORE 46",
            .explanation = "Keep an eye on this. It recently peaked above the watch threshold before dropping "
                           "out of the live suspect list.",
            .last_seen_text = "Last seen 8m ago",
            .severity = FindingSeverity::Watch,
        },
        RecentFindingSnapshot{
            .key = "com.apple.glimmerd",
            .title = "glimmerd",
            .status_label = "LEAK SUSPECT · SCORE 63",
            .explanation = "Keep an eye on this. It recently peaked as a leak suspect before dropping out of "
                           "the live suspect list.",
            .last_seen_text = "Last seen 23m ago",
            .severity = FindingSeverity::Suspect,
        },
    };
    return value;
}

// The members the four snapshots share; the caller fills tone, summary, scope, footer,
// incident, rows and detail.
PopoverSnapshot common_snapshot(std::string summary_text, std::string scope_label, std::string storage_text,
                                std::string prune_text, const IncidentSnapshot& incident) {
    // The tone starts as Suspect, which fits three of the scenarios; `all_clear` overrides it. The
    // memory fraction is worked out by hand from the headroom text: 8.0 of 32.0 GB available
    // leaves 24 / 32 = 0.75 used. Change one and the other has to follow, as does the metric line
    // of `all_clear_incident`, which repeats the headroom.
    return PopoverSnapshot{
        .global_tone = SnapshotTone::Suspect,
        .summary_text = std::move(summary_text),
        .refresh_interval_ms = 1000,
        .system_state = SystemStateSnapshot{.pressure_label = "Normal pressure",
                                            .headroom_label = "8.0 GB available of 32.0 GB",
                                            .scope_label = std::move(scope_label),
                                            .used_memory_fraction = 0.75},
        .relief = std::nullopt,
        .footer_telemetry = FooterTelemetrySnapshot{.storage_text = std::move(storage_text),
                                                    .prune_text = std::move(prune_text)},
        .action_feedback = std::nullopt,
        .bootstrap_scan = BootstrapScanSnapshot{.active = false, .history_refining = false,
                                                .watched_process_count = 0},
        .settings = fallback_settings(),
        .incident = incident,
        .rows = {},
        .recent_findings = recent(),
        .trust_access = common_trust_access(),
        .selected_detail = std::nullopt,
        .destructive_confirmation = std::nullopt,
    };
}

// The incident for the quiet state, with no key because no process is under suspicion. The stage
// label is the first entry of the contract's list, so Normal has to stay first there or label and
// stage would part. The count of 8 stands in the attribution line, in the context lines and in the
// scope label that `all_clear` passes.
const IncidentSnapshot& all_clear_incident() {
    static const IncidentSnapshot value{
        .key = std::nullopt,
        .stage = IncidentStage::Normal,
        .stage_label = std::string(contract::kIncidentStageLabels.front()),
        .headline = std::string(contract::kQuietHeadline),
        .suspect_title = std::string(contract::kQuietSuspectTitle),
        .attribution_line = "8 same-user processes watched",
        .decision_line = std::nullopt,
        .impact_line = std::nullopt,
        .response_line = std::nullopt,
        .cause_line = std::nullopt,
        .responsibility_line = std::nullopt,
        .confidence_label = std::string(contract::kPassiveConfidenceLabel),
        .evidence_label = std::string(contract::kNoStrongerEvidenceLabel),
        .confidence_steps = {},
        .attribution_facts = {},
        .timeline = {},
        .metric_line = "8.0 GB available of 32.0 GB",
        .primary_metrics = {},
        .change_line = std::nullopt,
        .memory_line = std::nullopt,
        .context_lines = {"watched: 8 processes", "pressure: normal"},
        .why_lines = {std::string(contract::kNoSustainedGrowthLine), std::string(contract::kPassiveMonitoringLine)},
        .next_action = std::nullopt,
        .action_rationale = std::nullopt,
        .outcome_line = std::nullopt,
    };
    return value;
}

// Used by `suspect` and `multi_row_suspect`, and through the copy of `suspect` by `detail_opened`.
// Its 4.1 GB, +8.2 MB/min and score 76 match the non-critical variant of `detail`, and its three
// why lines are that detail's reasons word for word. The growth rate also matches `chrome_row`, so
// an edit here has to be carried to those places.
const IncidentSnapshot& chrome_strong_signal_incident() {
    static const IncidentSnapshot value{
        .key = std::string(chrome_key),
        .stage = IncidentStage::StrongSignal,
        .stage_label = "Strong signal",
        .headline = "Chrome is the lead memory suspect",
        .suspect_title = "Chrome",
        .attribution_line = "Chrome · browser in tembrix",
        .decision_line = std::nullopt,
        .impact_line = std::nullopt,
        .response_line = std::nullopt,
        .cause_line = "Cause: Chrome in tembrix; browser · single process from Terminal; trending +8.2 MB/min "
                      "over 15m",
        .responsibility_line = "Likely owner: Chrome browser group; single process from Terminal",
        .confidence_label = "high confidence · score 76",
        .evidence_label = "Passive suspicion only",
        .confidence_steps = {{"Signal", "high · score 76", IncidentConfidenceTone::Strong},
                             {"Owner", "high workspace", IncidentConfidenceTone::Strong},
                             {"Proof", "passive only", IncidentConfidenceTone::Neutral}},
        .attribution_facts =
            {{"Owner", "Chrome", "high workspace", IncidentConfidenceTone::Strong},
             {"Workspace", "tembrix", "high confidence · executable path", IncidentConfidenceTone::Strong},
             {"Tree", "single process from Terminal", std::nullopt, IncidentConfidenceTone::Neutral},
             {"Runtime", "browser", "Google Chrome.app", IncidentConfidenceTone::Neutral}},
        .timeline = {{"Now", "Probable leak", "4.1 GB footprint; +8.2 MB/min over 15m; score 76.",
                      TimelineTone::Watch},
                     {"4m ago", "Evidence captured", "external tool evidence · high confidence · 4.1 MB",
                      TimelineTone::Evidence},
                     {"2m ago", "Outcome recorded", "Footprint fell from 4.1 GB to 1.8 GB after Restart app.",
                      TimelineTone::Outcome}},
        .metric_line = "4.1 GB footprint, +8.2 MB/min over 15m",
        .primary_metrics = {},
        .change_line = "Changed: 15m trend +8.2 MB/min; 2.4x healthy baseline; below 4.6 GB peak",
        .memory_line = "History: 2 incidents in 30d; 1 critical; peak score 92; recurring above baseline",
        .context_lines = {"browser · 1 process", "workspace: tembrix (high confidence)",
                          "System pressure: normal · 8.0 GB available", "age: 2h · CPU now: 18%"},
        .why_lines = {"15m growth remains strongly monotonic.", "Footprint is materially above the healthy baseline.",
                      "Most growth happened while the app was mostly idle."},
        .next_action = action("capture_stronger_evidence", "Capture evidence", ActionStyle::Primary,
                              std::string(chrome_key)),
        .action_rationale = "Safe next move: capture evidence first; this is a user-triggered proof step before "
                            "remediation.",
        .outcome_line = "Next proof step: capture evidence, then watch whether memory stabilizes after action.",
    };
    return value;
}

// Every fixture row is a suspect with the same sparkline; its verdict follows from its texts.
FindingSnapshot row(std::string key, std::string title, std::string rate, std::string confidence_pill_label,
                    std::string explanation, const std::vector<std::pair<std::string_view, ActionStyle>>& actions) {
    // The button text for each action id that the rows use. A row with a new action needs an entry
    // here as well.
    static constexpr std::string_view labels[][2] = {
        {"select_detail", "Inspect"}, {"recover", "Recover"}, {"restart", "Restart"}};
    std::vector<ActionDescriptor> ordered;
    // Keeps the caller's order, which becomes the order of the row's actions. The ids are views of
    // string literals, so they stay valid throughout.
    for (const auto& [id, style] : actions) {
        std::string label;
        for (const auto& entry : labels) {
            // An id that is not in the table leaves the label empty, with no error. For "recover"
            // the second entry matches and gives "Recover".
            if (entry[0] == id) label = entry[1];
        }
        // `key` is copied, not moved: the next round needs it again, and so does the snapshot
        // below.
        ordered.push_back(action(std::string(id), std::move(label), style, key));
    }
    const FindingSeverity severity = FindingSeverity::Suspect;
    // Has to come before the snapshot is built, since both texts are moved from there and would no
    // longer hold their contents.
    const FindingVerdict verdict = finding_verdict_fallback(severity, confidence_pill_label, explanation);
    return FindingSnapshot{
        .key = std::move(key),
        .title = std::move(title),
        .rate = std::move(rate),
        .sparkline_samples = {220, 250, 280, 330, 380, 440, 490, 560, 620, 700, 770, 840, 900},
        .confidence_pill_label = std::move(confidence_pill_label),
        .explanation = std::move(explanation),
        .ordered_actions = std::move(ordered),
        .verdict = verdict,
        .severity = severity,
        .exhaustion_estimate = std::nullopt,
        .curvature_label = std::nullopt,
    };
}

// Its key is the one `detail_opened` opens the detail for, so the open detail belongs to a row in
// the list. The pair "restart" and Warning, for example, becomes an action labelled "Restart" that
// targets "com.google.Chrome".
FindingSnapshot chrome_row() {
    return row(std::string(chrome_key), "Chrome", "+8.2 MB/min", "high confidence",
               "Probable leak. 15m monotonic growth stayed elevated while idle.",
               {{"select_detail", ActionStyle::Secondary}, {"recover", ActionStyle::Primary},
                {"restart", ActionStyle::Warning}});
}

// Offers no restart, unlike the Chrome row. The key is also the one `recent` uses for glimmerd.
FindingSnapshot glimmerd_row() {
    return row("com.apple.glimmerd", "glimmerd", "+4.1 MB/min", "baseline anomaly",
               "Leak suspect. Footprint stays above healthy baseline.",
               {{"select_detail", ActionStyle::Secondary}, {"recover", ActionStyle::Primary}});
}

// Offers restart but no recover, and appears only in `multi_row_suspect`.
FindingSnapshot cargo_row() {
    return row("dev.cargo.run", "cargo run", "+7.8 MB/min", "wrapped evidence",
               "Live capture active. Wrapped target keeps climbing after restart.",
               {{"select_detail", ActionStyle::Secondary}, {"restart", ActionStyle::Warning}});
}

}  // namespace

const PopoverSnapshot& ScenarioLibrary::all_clear() {
    // The lambda runs once and lets the snapshot be changed before it becomes the const static;
    // the other scenarios are built the same way.
    static const PopoverSnapshot value = [] {
        PopoverSnapshot snapshot = common_snapshot("ALL CLEAR", "8 process families · no suspects", "Storage 381 MB",
                                                   "Last prune 2h ago", all_clear_incident());
        // Replaces the suspect tone from `common_snapshot`. The rows stay empty, which agrees with
        // "no suspects" in the scope label.
        snapshot.global_tone = SnapshotTone::AllClear;
        return snapshot;
    }();
    return value;
}

const PopoverSnapshot& ScenarioLibrary::suspect() {
    static const PopoverSnapshot value = [] {
        PopoverSnapshot snapshot =
            common_snapshot("2 SUSPECTS DETECTED", "2 process families · 2 suspects", "Storage 400 MB",
                            "Last prune 45m ago", chrome_strong_signal_incident());
        // Two rows, to match the 2 in the summary and in the scope label. Nothing counts the rows,
        // so adding one means editing both texts.
        snapshot.rows = {chrome_row(), glimmerd_row()};
        return snapshot;
    }();
    return value;
}

const PopoverSnapshot& ScenarioLibrary::multi_row_suspect() {
    static const PopoverSnapshot value = [] {
        PopoverSnapshot snapshot =
            common_snapshot("3 SUSPECTS DETECTED", "3 process families · 3 suspects", "Storage 812 MB",
                            "Last prune 30m ago", chrome_strong_signal_incident());
        // The rows of `suspect` plus a third, with 3 in both texts. The incident is still
        // Chrome's, which is also the first row.
        snapshot.rows = {chrome_row(), glimmerd_row(), cargo_row()};
        return snapshot;
    }();
    return value;
}

const PopoverSnapshot& ScenarioLibrary::detail_opened() {
    static const PopoverSnapshot value = [] {
        // Copies `suspect`, building it first if it has not been used yet. The dependency must
        // stay one-way: a static whose initialiser comes back to itself is undefined behaviour.
        PopoverSnapshot snapshot = suspect();
        // Suspect severity selects the 4.1 GB, score 76 variant, in line with the incident.
        // Critical would open a detail with 6.8 GB and score 91 beside it.
        snapshot.selected_detail = detail(chrome_key, FindingSeverity::Suspect);
        return snapshot;
    }();
    return value;
}

}  // namespace tembrix::app_ui
