// The app's fixture scenarios under the names the gallery's files give them, and the variants
// of a component drawn from each scenario that has data for it.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "backend/scenario_library.hpp"
#include "gallery.hpp"

namespace tembrix::gallery {

// What a 1024x700 screen leaves the popover: the screen less a panel of 24 px and the popover's
// margin of 8 px at either end. The rest of the content scrolls.
inline constexpr int small_screen_popover_height = 700 - 24 - 2 * 8;

struct Scenario {
    std::string_view name;  // the variant's name, or its first part
    const app_ui::PopoverSnapshot& (*snapshot)();
};

// The wordings the engine gives a busy desktop that a person must read whole: a confidence
// step, a relief plan and a finding that left the live list.
inline void word_as_a_busy_desktop(app_ui::PopoverSnapshot& value) {
    using app_ui::IncidentConfidenceTone;
    const std::string key = value.incident.key.value_or("leaker.py");
    value.incident.confidence_steps = {{"Signal", "medium \u00b7 score 72", IncidentConfidenceTone::Strong},
                                       {"Owner", "high identity \u00b7 executable path", IncidentConfidenceTone::Strong},
                                       {"Proof", "external tool evidence \u00b7 high", IncidentConfidenceTone::Strong},
                                       {"Outcome", "waiting for the next snapshot", IncidentConfidenceTone::Neutral}};
    value.relief = app_ui::ReliefPlanSnapshot{
        .urgency = app_ui::ReliefUrgencyTone::Advisory,
        .headline = "Memory pressure rising: review relief candidates",
        .summary = "1 candidate could free about 1.4 GB",
        .pressure_label = "pressure: rising",
        .target_free_label = "target: 2.0 GB free",
        .projected_reclaim_label = "about 1.4 GB",
        .recommended_count = 1,
        .candidates = {{.key = key,
                        .title = "leaker.py",
                        .footprint_label = "1.4 GB",
                        .detail = "leaker.py in tembrix is idle in the background, holding 1.4 GB. Restarting "
                                  "drops its memory while keeping it usable.",
                        .recommended = true,
                        .action = {.id = "restart", .label = "Restart", .style = app_ui::ActionStyle::Warning,
                                   .target_key = key}}},
    };
    // The footer's storage strip in the engine's own words, longer than the demo's.
    value.footer_telemetry = {.storage_text = "Storage: 205 KB used of 512.0 MB budget",
                              .prune_text = "Last prune freed 1.2 MB 3h ago"};
    value.recent_findings = {{.key = "node-build",
                              .title = "node build-watch",
                              .status_label = "Probable leak",
                              .explanation = "Keep an eye on this. It recently peaked as Probable leak (1.1 GB) "
                                             "before dropping out of the live suspect list.",
                              .last_seen_text = "3m ago",
                              .severity = app_ui::FindingSeverity::Watch}};
}

// The suspect scenario worded as the engine words a busy desktop: a long scope, and a lead card
// whose decision, cause, change and next step each need more than one line of the popover.
inline const app_ui::PopoverSnapshot& long_texts() {
    static const app_ui::PopoverSnapshot snapshot = [] {
        app_ui::PopoverSnapshot value = app_ui::ScenarioLibrary::suspect();
        value.system_state.scope_label = "3 process families \u00b7 2 suspects \u00b7 1 watched";
        auto& incident = value.incident;
        incident.decision_line = "Decision: probable leak in leaker.py; capture evidence before its footprint puts the "
                                 "rest of the desktop under memory pressure";
        incident.cause_line = "Cause: sustained growth of 476.0 MB/min over 1 second while mostly idle (CPU < 20%), "
                              "with no release since it started";
        incident.change_line = "Changed: 6.0x more memory than its historical p90 of 33.5 MB, up from 212 MB to 1.4 GB "
                               "since the previous snapshot";
        incident.memory_line.reset();
        incident.action_rationale = "Safe next move: Relaunch under wrap mode for stack-attributed allocation tracing "
                                    "with heaptrack; the running copy ends and its unsaved state is lost";
        word_as_a_busy_desktop(value);
        return value;
    }();
    return snapshot;
}

// The same desktop with the lead's detail open: every action the engine can offer at once, so
// that the chips need more than one line.
inline const app_ui::PopoverSnapshot& long_texts_detail() {
    static const app_ui::PopoverSnapshot snapshot = [] {
        app_ui::PopoverSnapshot value = app_ui::ScenarioLibrary::detail_opened();
        word_as_a_busy_desktop(value);
        auto& detail = *value.selected_detail;
        const auto chip = [&detail](std::string id, std::string label, app_ui::ActionStyle style) {
            return app_ui::ActionDescriptor{.id = std::move(id), .label = std::move(label), .style = style,
                                            .target_key = detail.key};
        };
        detail.act_block.actions = {chip("capture_stronger_evidence", "Capture stronger evidence", app_ui::ActionStyle::Primary),
                                    chip("recover", "Recover", app_ui::ActionStyle::Secondary),
                                    chip("restart", "Restart", app_ui::ActionStyle::Warning),
                                    chip("request_force_quit", "Force Quit", app_ui::ActionStyle::Destructive)};
        // A key that runs several instances: the line that names the one the buttons act on, cut
        // by the engine at its longest.
        detail.acts_on_line = "Acts on 2 instances of python3.12 train_model.py --config configs/large-experiment.yaml "
                              "--epochs\u2026 (pids 4821377 and 4829011)";
        return value;
    }();
    return snapshot;
}

// A desktop with nothing to act on, worded as the engine words it: a long scope, and the
// footer's storage strip, which shows only while no incident has the popover's focus.
inline const app_ui::PopoverSnapshot& long_texts_quiet() {
    static const app_ui::PopoverSnapshot snapshot = [] {
        app_ui::PopoverSnapshot value = app_ui::ScenarioLibrary::all_clear();
        value.system_state.scope_label = "12 process families \u00b7 no suspects \u00b7 3 watched";
        value.footer_telemetry = long_texts().footer_telemetry;
        return value;
    }();
    return snapshot;
}

// History as the engine words a desktop with wrapped runs and scripts: programs named whole
// (blanks, quotes, brackets, accents, an interpreter's script beside its language), the longest
// labels the engine gives, a sighting days ago, and wrapped runs that failed.
inline const app_ui::AdvancedHistorySnapshot& long_texts_history() {
    static const app_ui::AdvancedHistorySnapshot value{
        .generated_at_ms = 1712000000000,
        .offenders =
            {{.key = "script:python3:/home/fennick/dev/tembrix/jobs/worker.py",
              .title = "worker.py \u2014 Python",
              .live_now = true,
              .last_seen_ms = 1712000000000,
              .last_seen_text = "Live now",
              .incident_count_7d = 1,
              .incident_count_30d = 1,
              .peak_score_30d = 78,
              .risk_label = "Historical suspect",
              .typicality_label = "Usually healthy",
              .evidence_tags = {"Live now", "Artifact-backed", "Healthy baseline"},
              .interpretation = "Mostly normal. Recent pressure looks atypical."},
             {.key = "workspace:/home/fennick/dev/tembrix-monorepo::node-build-watch",
              .title = "node build-watch \u2014 tembrix-monorepo frontend workspace",
              .last_seen_ms = 1711917200000,
              .last_seen_text = "23h ago",
              .incident_count_7d = 2,
              .incident_count_30d = 3,
              .critical_incident_count_30d = 1,
              .peak_score_30d = 91,
              .risk_label = "Historical critical",
              .typicality_label = "Recurring above baseline",
              .evidence_tags = {"Artifact-backed", "Baseline anomaly"},
              .interpretation = "Repeated issue pattern with saved evidence to inspect."},
             {.key = "/home/fennick/bin/odd name's [v2] \u00fc",
              .title = "odd name's [v2] \u00fc",
              .last_seen_ms = 1710963200000,
              .last_seen_text = "12d ago",
              .risk_label = "Historical watch",
              .typicality_label = "Not enough baseline",
              .evidence_tags = {"Artifact-backed"},
              .interpretation = "Tembrix needs more healthy samples before calling this typical."}},
        .selected_detail = std::nullopt,
        .failed_sessions =
            {{.id = "0f1e2d3c-1111-4111-8111-111111111111",
              .title = "odd name's [v2] \u00fc nightly-import-with-a-very-long-name",
              .launch_time_ms = 1711999880000,
              .launched_text = "2m ago",
              .failure_reason = "The run ended before it closed its session (its wrap was killed, the computer "
                                "went down, or its closing could not be written, on a full disk say): the session "
                                "failed, and its evidence stops where the run ended."},
             {.id = "1f1e2d3c-1111-4111-8111-111111111111",
              .title = "npm",
              .launch_time_ms = 1711740800000,
              .launched_text = "3d ago",
              .failure_reason = "The command exited with status 3."}},
    };
    return value;
}

// The same history with one offender's detail open.
inline app_ui::AdvancedHistorySnapshot long_texts_history_detail(std::string_view key) {
    app_ui::AdvancedHistorySnapshot history = long_texts_history();
    for (const auto& offender : history.offenders) {
        if (offender.key != key) continue;
        history.selected_detail = app_ui::HistoricalOffenderDetailSnapshot{
            .key = offender.key,
            .title = offender.title,
            .risk_label = offender.risk_label,
            .typicality_label = offender.typicality_label,
            .last_seen_text = offender.last_seen_text,
            .evidence_tags = offender.evidence_tags,
            .interpretation = offender.interpretation,
            .metrics = {{"Incidents (7d)", std::to_string(offender.incident_count_7d)},
                        {"Incidents (30d)", std::to_string(offender.incident_count_30d)},
                        {"Critical incidents", std::to_string(offender.critical_incident_count_30d)},
                        {"Peak score", std::to_string(offender.peak_score_30d)},
                        {"Healthy samples on file", "14"},
                        {"Peak memory (30d)", "1.3 GB"},
                        {"Release ratio", "12%"},
                        {"Healthy median", "412.0 MB"},
                        {"Artifact captures", "2"},
                        {"Unresolved actions", "1"}},
            .insight_lines = {"Last action unresolved: Restart app left footprint higher, from 412.0 MB to 1.3 GB.",
                              "2 artifact captures back this history.",
                              "Tembrix has 14 healthy samples on file for comparison."},
        };
    }
    return history;
}

inline constexpr std::array<Scenario, 6> scenarios{{
    {"all-clear", &app_ui::ScenarioLibrary::all_clear},
    {"suspect", &app_ui::ScenarioLibrary::suspect},
    {"multi-row-suspect", &app_ui::ScenarioLibrary::multi_row_suspect},
    {"detail-opened", &app_ui::ScenarioLibrary::detail_opened},
    {"long-texts", &long_texts},
    {"long-texts-detail", &long_texts_detail},
}};

// One variant per scenario for which `gives_data` holds. The properties are built when the
// gallery asks for them, after the application exists.
inline std::vector<GalleryVariant> scenario_variants(
    const std::function<bool(const app_ui::PopoverSnapshot&)>& gives_data,
    std::function<QVariantMap(const app_ui::PopoverSnapshot&)> properties) {
    std::vector<GalleryVariant> variants;
    for (const auto& scenario : scenarios) {
        if (!gives_data(scenario.snapshot())) continue;
        variants.push_back({QString::fromUtf8(scenario.name.data(), qsizetype(scenario.name.size())),
                            [properties, snapshot = scenario.snapshot] { return properties(snapshot()); }});
    }
    return variants;
}

inline std::vector<GalleryVariant> scenario_variants(std::function<QVariantMap(const app_ui::PopoverSnapshot&)> properties) {
    return scenario_variants([](const app_ui::PopoverSnapshot&) { return true; }, std::move(properties));
}

// A title as part of a file name: "cargo run" gives "cargo-run".
inline QString file_name_part(std::string_view title) {
    QString part = QString::fromUtf8(title.data(), qsizetype(title.size())).toLower();
    part.replace(u' ', u'-');
    return part;
}

inline QString word(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The view model's pending marks with the one of `action`: its button shows "Working".
inline QStringList pending(const app_ui::ActionDescriptor& action) {
    return {QString::fromStdString(app_ui::pending_action_key(action))};
}

}  // namespace tembrix::gallery
