// The supporting findings: each fixture row as a card and its sparkline, the collapsed summary
// line of the rows after the lead, and a critical, accelerating row and a pressed action, which
// no fixture has.
#include "gallery.hpp"
#include "gallery_scenarios.hpp"

#include "app/qml_values.hpp"
#include "theme/appearance.hpp"
#include "theme/palette.hpp"
#include "popover/finding_row_logic.hpp"
#include "popover/popover_root_logic.hpp"

namespace {

using namespace tembrix::app_ui;
using tembrix::gallery::GalleryVariant;
using tembrix::gallery::scenarios;

// One variant per row of every scenario: "<scenario>-<row title>".
std::vector<GalleryVariant> row_variants(QVariantMap (*properties)(const FindingSnapshot&)) {
    // This list is built while the entries register, before main, so only row counts and titles
    // are read here. A scenario without rows adds no variant.
    std::vector<GalleryVariant> variants;
    for (const auto& scenario : scenarios) {
        const auto& rows = scenario.snapshot().rows;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            // The scenario's name keeps files apart: long-texts starts as a copy of suspect and
            // keeps its rows, so the same titles occur in both. Within one scenario titles must
            // differ after lower-casing and dashing, or the later picture replaces the earlier
            // one.
            variants.push_back({tembrix::gallery::word(scenario.name) + QStringLiteral("-") +
                                    tembrix::gallery::file_name_part(rows[index].title),
                                [properties, snapshot = scenario.snapshot, index] {
                                    // The closure holds the snapshot function and an index, and
                                    // looks the row up afresh on each call. That puts off the call
                                    // to `properties` until the appearance being drawn has been
                                    // set.
                                    return properties(snapshot().rows[index]);
                                }});
        }
    }
    return variants;
}

FindingSnapshot critical_row() {
    const std::string key = "com.example.Indexer";
    // The rate, estimate and curvature are fixed texts, not worked out from the samples, so a
    // change to one must be carried to the others by hand. Both actions target the row's own key.
    return {.key = key,
            .title = "Indexer",
            .rate = "+41.3 MB/min",
            .sparkline_samples = {120, 180, 260, 350, 460, 580, 700, 810, 900, 960, 1000},
            .confidence_pill_label = "very high confidence",
            .explanation = "Critical runaway. Growth is speeding up and pressure is rising.",
            .ordered_actions = {{"select_detail", "Inspect", ActionStyle::Secondary, key},
                                {"restart", "Restart", ActionStyle::Warning, key}},
            .verdict = FindingVerdict::CriticalRunaway,
            .severity = FindingSeverity::Critical,
            .exhaustion_estimate = "Memory runs out in about 25 min",
            .curvature_label = "Accelerating (+0.20)"};
}

// The map's key must match a property of the QML component: Qt warns about an initial property it
// cannot set, and the gallery counts that warning as a failure.
QVariantMap card(const FindingSnapshot& row) { return {{QStringLiteral("row"), to_qml(row)}}; }

std::vector<GalleryVariant> card_variants() {
    auto variants = row_variants(card);
    variants.push_back({QStringLiteral("critical-accelerating"), [] { return card(critical_row()); }});
    variants.push_back({QStringLiteral("suspect-chrome-recover-pending"), [] {
                            const auto& row = ScenarioLibrary::suspect().rows.front();
                            auto values = card(row);
                            // Index 1 must stay the action the variant is named after, so the
                            // fixture's first row needs at least two actions in this order. The
                            // mark goes in beside "row" as a second property.
                            values.insert(QStringLiteral("pendingActions"), tembrix::gallery::pending(row.ordered_actions[1]));
                            return values;
                        }});
    return variants;
}

// The line drawn at its size in the card, in the severity's colour of the current appearance.
QVariantMap sparkline(const FindingSnapshot& row) {
    QVariantList samples;
    for (const auto sample : row.sparkline_samples) samples.push_back(int(sample));
    // Resolved at each call because the gallery forces light, then dark, before asking for the
    // properties; a tint kept from registration would give both pictures the same colour.
    const auto tint = tembrix::theme::palette_pair(severity_token(row.severity)).resolve(tembrix::theme::current_appearance());
    return {{QStringLiteral("samples"), samples}, {QStringLiteral("tint"), QVariant::fromValue(tint)}};
}

std::vector<GalleryVariant> sparkline_variants() {
    auto variants = row_variants(sparkline);
    variants.push_back({QStringLiteral("critical-accelerating"), [] { return sparkline(critical_row()); }});
    return variants;
}

}  // namespace

TEMBRIX_GALLERY_ENTRY(supporting_finding_row, {.name = QStringLiteral("SupportingFindingRow"),
                                               .module = QStringLiteral("Tembrix.Popover"),
                                               .component = QStringLiteral("SupportingFindingRow"),
                                               .variants = card_variants()});

// A width of 64 replaces the default of 388; with 16 of padding on either side the host window is
// 96 wide.
TEMBRIX_GALLERY_ENTRY(sparkline, {.name = QStringLiteral("Sparkline"),
                                  .module = QStringLiteral("Tembrix.Popover"),
                                  .component = QStringLiteral("Sparkline"),
                                  .variants = sparkline_variants(),
                                  .width = 64});

// The first function runs at registration and drops scenarios with no supporting findings; the
// second runs at drawing time and repeats the same selection, so the summary is not drawn with an
// empty list.
TEMBRIX_GALLERY_ENTRY(supporting_findings_summary,
                      {.name = QStringLiteral("SupportingFindingsSummary"),
                       .module = QStringLiteral("Tembrix.Popover"),
                       .component = QStringLiteral("SupportingFindingsSummary"),
                       .variants = tembrix::gallery::scenario_variants(
                           [](const PopoverSnapshot& snapshot) { return !all_supporting_findings(snapshot.rows, snapshot.incident.key).empty(); },
                           [](const PopoverSnapshot& snapshot) {
                               QVariantList findings;
                               for (const auto& row : all_supporting_findings(snapshot.rows, snapshot.incident.key)) findings.push_back(to_qml(row));
                               return QVariantMap{{QStringLiteral("findings"), findings}};
                           })});
