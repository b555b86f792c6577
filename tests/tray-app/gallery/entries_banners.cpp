// The popover's banners and overlays: the verdict card, the action feedback banner, the relief
// plan strip, the recent findings and the destructive confirmation. The fixtures carry no relief
// plan, feedback or confirmation, so those records are built here the way the engine and the
// demo backend word them.
#include "gallery.hpp"
#include "gallery_scenarios.hpp"

#include <algorithm>
#include <string_view>

#include <QtGlobal>

#include "app/qml_values.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/mock_actions.hpp"

namespace {

using namespace tembrix::app_ui;
using tembrix::gallery::GalleryVariant;
using tembrix::gallery::scenario_variants;
using tembrix::gallery::word;

// Builds the property maps that five gallery entries hand to their QML components. A variant pairs
// a picture name with a callable, and the callable returns a map whose keys are the component's
// property names. The verdict card and the recent findings draw on the scenario snapshots through
// a filter and a builder given to scenario_variants, while the feedback texts are mostly written
// out by hand. The relief strip mixes both sources, hand-built plans first and the scenarios' own
// after them. Chrome's key is shared, so the simulated action, the plan and the confirmation all
// point at the same target.
constexpr std::string_view chrome_key = "com.google.Chrome";

// Filter for the verdict card. It has to agree with tooltip() on what counts as a verdict: a
// scenario whose rows are all Normal would get past the loop there and end in the warning.
bool has_verdict(const PopoverSnapshot& snapshot) {
    return std::ranges::any_of(snapshot.rows, [](const auto& row) { return row.verdict != FindingVerdict::Normal; });
}

// The card the popover offers first: the explanation of the first row's verdict that is not
// normal, none dismissed yet.
QVariantMap tooltip(const PopoverSnapshot& snapshot) {
    // The catalog is keyed by the verdict's text form, so a lookup works only while to_string()
    // and the bundled keys spell a verdict alike.
    const auto& catalog = VerdictTooltipCatalog::bundled().tooltips;
    for (const auto& row : snapshot.rows) {
        if (row.verdict == FindingVerdict::Normal) continue;
        const auto found = catalog.find(to_string(row.verdict));
        // A verdict without an explanation does not end the search. With rows Normal, A and B,
        // where only B is in the catalog, the card shows B, and the warning below is reached only
        // when no row at all finds an entry.
        if (found == catalog.end()) continue;
        const auto& entry = found->second;
        // The outer braces are the component's property map with the single key "tooltip"; the
        // inner map is the value of that property, with its five texts converted by word().
        return {{QStringLiteral("tooltip"),
                 QVariantMap{{QStringLiteral("id"), word(entry.id)},
                             {QStringLiteral("title"), word(entry.title)},
                             {QStringLiteral("meaning"), word(entry.meaning)},
                             {QStringLiteral("wrong"), word(entry.wrong)},
                             {QStringLiteral("posture"), word(entry.posture)}}}};
    }
    // A warning fails the entry: the bundled explanations lost a verdict.
    qWarning("no bundled explanation for the verdicts of this scenario");
    // An empty map sets no property, so the component is drawn without a tooltip value.
    return {};
}

// Takes a const reference so that the callers can pass a temporary record; to_qml() has turned it
// into a value before that temporary ends.
QVariantMap feedback(const ActionFeedbackSnapshot& record) { return {{QStringLiteral("feedback"), to_qml(record)}}; }

std::vector<GalleryVariant> feedback_variants() {
    return {
        // The demo backend's own outcome of "Recover" on the lead row.
        {QStringLiteral("success"),
         [] {
             // Both dereferences need a value: the backend has to accept "recover" for this key in
             // the suspect scenario, and the resulting snapshot has to carry feedback. The
             // temporary result lives to the end of the full expression, which is long enough for
             // feedback() to convert the record.
             return feedback(*mock::simulate_action(ScenarioLibrary::suspect(), "recover", chrome_key)->action_feedback);
         }},
        {QStringLiteral("warning"),
         [] {
             // The record is filled by position: id, kind, title, message. Title and message are
             // both text, so swapping them would still compile.
             return feedback({"f-warning", ActionFeedbackKind::Warning, "Restart completed with a warning",
                              "Chrome relaunched, but its footprint is still 2.1x its healthy baseline."});
         }},
        {QStringLiteral("error"),
         [] {
             return feedback({"f-error", ActionFeedbackKind::Error, "Recovery failed",
                              "Tembrix could not stop com.google.Chrome: the process exited before the recovery "
                              "pass reached it."});
         }},
    };
}

// Only the urgency varies between calls, so any difference between the pictures of two tones comes
// from the tone itself. The figures are literals that agree by hand: 620 MB from glimmerd plus the
// 1.7 GB that Chrome grew by is about 2.3 GB, the amount in the headline and the reclaim label.
// Change one and the others must follow.
ReliefPlanSnapshot relief_plan(ReliefUrgencyTone urgency) {
    // The key is a string_view, which does not convert to std::string implicitly, hence the
    // explicit construction.
    const ActionDescriptor recover{"recover", "Recover", ActionStyle::Primary, std::string(chrome_key)};
    const ActionDescriptor restart{"restart", "Restart", ActionStyle::Warning, "com.apple.glimmerd"};
    return {
        .urgency = urgency,
        .headline = "Free about 2.3 GB to relieve memory pressure",
        .summary = "Two suspects hold most of the memory that grew in the last 15 minutes.",
        .pressure_label = "Normal pressure",
        .target_free_label = "Target 10.0 GB free",
        .projected_reclaim_label = "Reclaims about 2.3 GB",
        .recommended_count = 1,
        .candidates = {{"com.apple.glimmerd", "glimmerd", "620 MB", "Restart glimmerd to drop its 620 MB footprint.",
                        false, restart},
                       {std::string(chrome_key), "Chrome", "4.1 GB",
                        "Recover Chrome: its footprint grew by 1.7 GB while idle.", true, recover}},
    };
}

// Wraps a plan for the strip. Without `pending` the map has no "pendingActions" key at all, rather
// than an empty list.
QVariantMap relief(ReliefUrgencyTone urgency, bool pending) {
    const auto plan = relief_plan(urgency);
    QVariantMap values{{QStringLiteral("relief"), to_qml(plan)}};
    // Index 1 is Chrome's Recover in relief_plan(). Reordering the candidates there would show
    // glimmerd's Restart as pending instead.
    if (pending) values.insert(QStringLiteral("pendingActions"), tembrix::gallery::pending(plan.candidates[1].action));
    return values;
}

std::vector<GalleryVariant> relief_variants() {
    std::vector<GalleryVariant> variants;
    // Walks the enumeration instead of a written list, so a tone added to all_cases gets its own
    // picture, named after the tone.
    for (const auto urgency : all_cases<ReliefUrgencyTone>()) {
        // The urgency is captured by value because the callable outlives this pass of the loop.
        variants.push_back({word(to_string(urgency)), [urgency] { return relief(urgency, false); }});
    }
    variants.push_back({QStringLiteral("actNow-pending"), [] { return relief(ReliefUrgencyTone::ActNow, true); }});
    // The plans the scenarios carry, worded as the engine words them.
    for (auto& variant : scenario_variants([](const PopoverSnapshot& snapshot) { return snapshot.relief.has_value(); },
                                           [](const PopoverSnapshot& snapshot) {
                                               // The dereference relies on the filter passed just
                                               // before, which lets through only snapshots that
                                               // have a plan.
                                               return QVariantMap{{QStringLiteral("relief"), to_qml(*snapshot.relief)}};
                                           })) {
        variants.push_back(std::move(variant));
    }
    return variants;
}

}  // namespace

TEMBRIX_GALLERY_ENTRY(verdict_onboarding_tooltip, {.name = QStringLiteral("VerdictOnboardingTooltip"),
                                                   .module = QStringLiteral("Tembrix.Popover"),
                                                   .component = QStringLiteral("VerdictOnboardingTooltip"),
                                                   .variants = scenario_variants(has_verdict, tooltip)});

TEMBRIX_GALLERY_ENTRY(action_feedback_banner, {.name = QStringLiteral("ActionFeedbackBanner"),
                                               .module = QStringLiteral("Tembrix.Popover"),
                                               .component = QStringLiteral("ActionFeedbackBanner"),
                                               .variants = feedback_variants()});

TEMBRIX_GALLERY_ENTRY(relief_plan_strip, {.name = QStringLiteral("ReliefPlanStrip"),
                                          .module = QStringLiteral("Tembrix.Popover"),
                                          .component = QStringLiteral("ReliefPlanStrip"),
                                          .variants = relief_variants()});

TEMBRIX_GALLERY_ENTRY(recent_findings_section,
                      {.name = QStringLiteral("RecentFindingsSection"),
                       .module = QStringLiteral("Tembrix.Popover"),
                       .component = QStringLiteral("RecentFindingsSection"),
                       .variants = scenario_variants(
                           [](const PopoverSnapshot& snapshot) { return !snapshot.recent_findings.empty(); },
                           [](const PopoverSnapshot& snapshot) {
                               QVariantList findings;
                               // Converts one finding at a time and keeps the snapshot's order;
                               // the list then goes into the map as a single value.
                               for (const auto& finding : snapshot.recent_findings) findings.push_back(to_qml(finding));
                               return QVariantMap{{QStringLiteral("recentFindings"), findings}};
                           })});

// The overlay covers the whole popover, not only the card's content.
TEMBRIX_GALLERY_ENTRY(confirmation_overlay,
                      {.name = QStringLiteral("ConfirmationOverlay"),
                       .module = QStringLiteral("Tembrix.Popover"),
                       .component = QStringLiteral("ConfirmationOverlay"),
                       .variants = {{QStringLiteral("detail-opened-force-quit"),
                                     [] {
                                         // This is the optional itself, not the detail inside it;
                                         // force_quit_confirmation() is given it without a
                                         // dereference.
                                         const auto& detail = ScenarioLibrary::detail_opened().selected_detail;
                                         return QVariantMap{{QStringLiteral("confirmation"),
                                                             to_qml(mock::force_quit_confirmation(detail, chrome_key))}};
                                     }}},
                       .width = 448});
