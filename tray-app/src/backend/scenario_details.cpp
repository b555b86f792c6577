// The detail builders and the advanced history of the fixed scenarios.
#include <string>
#include <vector>

#include "backend/scenario_library.hpp"

namespace tembrix::app_ui {

namespace {

// Builds sample data for a finding's detail and for the history of past offenders from literals,
// without looking up a real process. `detail` makes a new value on each call from a key and a
// severity. `advanced_history` hands out one shared value with two offenders and nothing selected;
// `advanced_history_detail` copies that value and fills the selection in the copy. Both functions
// that take a key compare it with the Chrome key below. The figures are typed by hand in several
// places, so a changed number has to be changed in each of them.
constexpr std::string_view chrome_key = "com.google.Chrome";

// Copies `target_key` into a string, because `detail` passes one view to seven actions and the
// text behind it may be gone before they are. Members not named here keep their defaults,
// `instance` among them, which `dispatch_descriptor` of the stdio client sends along.
ActionDescriptor action(std::string id, std::string label, ActionStyle style, std::string_view target_key) {
    return ActionDescriptor{.id = std::move(id), .label = std::move(label), .style = style,
                            .target_key = std::string(target_key)};
}

// `last_seen_ms` equals the `generated_at_ms` of the history, in keeping with `live_now`. The
// counts 2, 4 and 1 and the peak of 92 stand again as strings in the Chrome branch of
// `advanced_history_detail`; neither is derived from the other, so change them together.
HistoricalOffenderSummarySnapshot chrome_offender() {
    return HistoricalOffenderSummarySnapshot{
        .key = std::string(chrome_key),
        .title = "Chrome",
        .live_now = true,
        .last_seen_ms = 1712000000000,
        .last_seen_text = "Live now",
        .incident_count_7d = 2,
        .incident_count_30d = 4,
        .critical_incident_count_30d = 1,
        .peak_score_30d = 92,
        .risk_label = "Historical critical",
        .typicality_label = "Recurring above baseline",
        .evidence_tags = {"Live now", "Artifact-backed", "Baseline anomaly"},
        .interpretation = "Recurring issue pattern that is active again right now.",
    };
}

// The counts 1, 1 and 0 and the peak of 54 are repeated as strings in the else branch of
// `advanced_history_detail`. The key is a plain literal, as no code here compares against it;
// `recent` in scenario_library.cpp lists the same key.
HistoricalOffenderSummarySnapshot window_server_offender() {
    return HistoricalOffenderSummarySnapshot{
        .key = "com.apple.WindowServer",
        .title = "WindowServer",
        .live_now = false,
        .last_seen_ms = 1711980000000,
        .last_seen_text = "6d ago",
        .incident_count_7d = 1,
        .incident_count_30d = 1,
        .critical_incident_count_30d = 0,
        .peak_score_30d = 54,
        .risk_label = "Historical watch",
        .typicality_label = "Usually healthy",
        .evidence_tags = {"Healthy baseline"},
        .interpretation = "Mostly normal. Recent pressure looks atypical.",
    };
}

}  // namespace

// The key is not checked against the rows or the offenders, so a detail can be made for a process
// that no scenario lists.
DetailSnapshot ScenarioLibrary::detail(std::string_view key, FindingSeverity severity) {
    // One flag picks verdict, confidence, first timeline item and metrics, which keeps their
    // figures in step: true gives 6.8 GB, +14.7 MB/min and score 91, false gives 4.1 GB, +8.2
    // MB/min and score 76.
    const bool critical = severity == FindingSeverity::Critical;
    // The name goes into the title and the artifact texts, while the bundle line and the action
    // targets take the raw key. For "dev.cargo.run" the two are the same text; for Chrome they
    // differ.
    const std::string name = key == chrome_key ? std::string("Chrome") : std::string(key);
    // Designated initialisers have to follow the order in which the members are declared. The two
    // choices inside name their types, `IncidentTimelineItem` and `std::vector<DiagnosticMetric>`,
    // because a bare braced list cannot be an operand of `?:`.
    return DetailSnapshot{
        .key = std::string(key),
        .title = name,
        .verdict_block =
            VerdictBlock{
                .verdict_label = critical ? "Critical runaway" : "Probable leak",
                .confidence_label = critical ? "Very high confidence" : "High confidence",
                .explanation = "Tembrix is ranking this process because the growth curve stayed persistent, "
                               "steep, and hard to explain away.",
            },
        .why_block = WhyBlock{.reasons = {"15m growth remains strongly monotonic.",
                                          "Footprint is materially above the healthy baseline.",
                                          "Most growth happened while the app was mostly idle."}},
        .act_block =
            ActBlock{
                .actions = {action("recover", "Recover", ActionStyle::Primary, key),
                            action("restart", "Restart", ActionStyle::Warning, key),
                            action("request_force_quit", "Force Quit", ActionStyle::Destructive, key)},
                .next_commands = {},
                .requires_destructive_confirmation = true,
            },
        .timeline =
            {critical ? IncidentTimelineItem{"Now", "Critical runaway",
                                             "6.8 GB footprint; +14.7 MB/min over 15m; score 91.", TimelineTone::Watch}
                      : IncidentTimelineItem{"Now", "Probable leak", "4.1 GB footprint; +8.2 MB/min over 15m; score 76.",
                                             TimelineTone::Watch},
             {"2m ago", "Outcome recorded", "Footprint fell from 4.1 GB to 1.8 GB after Restart app.",
              TimelineTone::Outcome},
             {"4m ago", "Evidence captured", "external tool evidence · high confidence · 4.1 MB",
              TimelineTone::Evidence}},
        .diagnostics_block =
            DiagnosticsBlock{
                .identity_lines = {"Bundle: " + std::string(key), "Workspace: /home/fennick/dev/tembrix"},
                .evidence_lines = {"Passive suspicion only", "Artifact truncated by storage cap"},
                .metrics = critical ? std::vector<DiagnosticMetric>{{"Footprint", "6.8 GB"},
                                                                    {"Growth (15m)", "+14.7 MB/min"},
                                                                    {"Monotonicity", "82%"}}
                                    : std::vector<DiagnosticMetric>{{"Footprint", "4.1 GB"},
                                                                    {"Growth (15m)", "+8.2 MB/min"},
                                                                    {"Monotonicity", "64%"}},
            },
        .artifact_boundary =
            ArtifactBoundaryBlock{
                .title = "Artifact preview unavailable",
                .body = "Tembrix found evidence for " + name + " but cannot render this artifact bundle inline.",
                .reason = "Reason: inline renderer unavailable",
                .meta_lines = {"artifact type: external tool evidence", "source: " + name, "artifact size: 4.1 MB",
                               "artifact path: /tmp/tembrix/artifact"},
                .actions = {action("open_artifact_external", "Open externally", ActionStyle::Secondary, key),
                            action("reveal_artifact", "Show in file manager", ActionStyle::Secondary, key),
                            action("copy_artifact_path", "Copy path", ActionStyle::Secondary, key),
                            action("export_report", "Export evidence", ActionStyle::Secondary, key)},
            },
    };
}

const AdvancedHistorySnapshot& ScenarioLibrary::advanced_history() {
    // Shared by all callers, so the selection stays empty here and is set only in the copy that
    // `advanced_history_detail` makes.
    static const AdvancedHistorySnapshot value{
        .generated_at_ms = 1712000000000,
        .offenders = {chrome_offender(), window_server_offender()},
        .selected_detail = std::nullopt,
    };
    return value;
}

AdvancedHistorySnapshot ScenarioLibrary::advanced_history_detail(std::string_view key) {
    // A copy, because the shared value is const and a selection must not show up in later calls of
    // `advanced_history`.
    AdvancedHistorySnapshot history = advanced_history();
    // Compares the whole text, case included: "com.google.chrome" takes the else branch.
    if (key == chrome_key) {
        // The insight lines repeat the metrics in words, 12 healthy samples and 1 artifact
        // capture, so both have to change together.
        history.selected_detail = HistoricalOffenderDetailSnapshot{
            .key = std::string(key),
            .title = "Chrome",
            .risk_label = "Historical critical",
            .typicality_label = "Recurring above baseline",
            .last_seen_text = "Live now",
            .evidence_tags = {"Live now", "Artifact-backed", "Baseline anomaly"},
            .interpretation = "Recurring issue pattern that is active again right now.",
            .metrics = {{"Incidents (7d)", "2"},
                        {"Incidents (30d)", "4"},
                        {"Critical incidents", "1"},
                        {"Peak score", "92"},
                        {"Healthy samples on file", "12"},
                        {"Peak memory (30d)", "6.8 GB"},
                        {"Artifact captures", "1"}},
            .insight_lines = {"Live now in the suspect list.", "1 artifact capture backs this history.",
                              "Tembrix has 12 healthy samples on file for comparison.",
                              "2 compact history windows stayed above the healthy baseline."},
        };
    } else {
        // The key is the caller's but the texts are fixed: "com.apple.glimmerd" yields that key
        // under the title "WindowServer" with a peak score of 54. This variant has five metrics
        // against Chrome's seven, with no peak memory and no artifact captures.
        history.selected_detail = HistoricalOffenderDetailSnapshot{
            .key = std::string(key),
            .title = "WindowServer",
            .risk_label = "Historical watch",
            .typicality_label = "Usually healthy",
            .last_seen_text = "6d ago",
            .evidence_tags = {"Healthy baseline"},
            .interpretation = "Mostly normal. Recent pressure looks atypical.",
            .metrics = {{"Incidents (7d)", "1"},
                        {"Incidents (30d)", "1"},
                        {"Critical incidents", "0"},
                        {"Peak score", "54"},
                        {"Healthy samples on file", "18"}},
            .insight_lines = {"Tembrix has 18 healthy samples on file for comparison."},
        };
    }
    return history;
}

}  // namespace tembrix::app_ui
