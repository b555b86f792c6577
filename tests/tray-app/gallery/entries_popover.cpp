// The whole popover for every fixture scenario, over a view model on the in-memory backend, and
// the parts whose looks change without a scenario of their own: the detail's diagnostics open
// and closed, and the footer in each of its layouts.
#include <memory>

#include <QCoreApplication>
#include <QtQml/QQmlExtensionPlugin>

#include "app/popover_view_model.hpp"
#include "app/qml_values.hpp"
#include "app/scheduler.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "gallery.hpp"
#include "gallery_scenarios.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)

namespace {

using namespace std::chrono_literals;
using tembrix::app_ui::PopoverSnapshot;
using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::to_qml;

// A view model seeded with `snapshot`, living as long as the application: the gallery destroys
// each rendered view before the next one, but the view model is only read. Its timed effects
// run on a clock that never moves, so a banner stays up for the picture.
QVariantMap popover(const PopoverSnapshot& snapshot, bool advanced_history = false) {
    auto* model = new tembrix::app_ui::PopoverViewModel(
        std::make_shared<tembrix::app_ui::MockTembrixBackend>(snapshot), tembrix::app_ui::VerdictTooltipCatalog::bundled(),
        std::make_shared<tembrix::app_ui::MemoryVerdictTooltipDismissalStore>(), 10s, 4s,
        std::make_shared<tembrix::app_ui::ManualScheduler>(), QCoreApplication::instance());
    // The backend's first publication arrives through the event loop; the picture shows the
    // popover once it has settled, not halfway through its entrance.
    QCoreApplication::sendPostedEvents();
    if (advanced_history) {
        model->openAdvancedHistory();
        QCoreApplication::sendPostedEvents();
    }
    return {{QStringLiteral("viewModel"), QVariant::fromValue(model)}};
}

// The suspect after a copy that found no clipboard tool: the card, the banner and the timeline
// all in the look of a failure.
PopoverSnapshot copy_failed() {
    PopoverSnapshot snapshot = ScenarioLibrary::suspect();
    snapshot.action_feedback = tembrix::app_ui::ActionFeedbackSnapshot{
        .id = "feedback-1",
        .kind = tembrix::app_ui::ActionFeedbackKind::Error,
        .title = "Copy failed",
        .message = "Could not copy `pmap -x 4242`: no clipboard tool found: install wl-clipboard (wl-copy) or xclip.",
    };
    auto& incident = snapshot.incident;
    incident.stage = tembrix::app_ui::IncidentStage::ActionTaken;
    incident.stage_label = "Action taken";
    incident.evidence_label = "Action failed";
    incident.next_action = tembrix::app_ui::ActionDescriptor{
        .id = "select_detail", .label = "Inspect outcome", .style = tembrix::app_ui::ActionStyle::Secondary,
        .target_key = incident.key.value_or("")};
    if (!incident.confidence_steps.empty()) {
        incident.confidence_steps.back() = {"Outcome", "Copy failed", tembrix::app_ui::IncidentConfidenceTone::Strong};
    }
    return snapshot;
}

PopoverSnapshot confirming_force_quit() {
    PopoverSnapshot snapshot = ScenarioLibrary::detail_opened();
    const auto& detail = *snapshot.selected_detail;
    snapshot.destructive_confirmation = tembrix::app_ui::DestructiveConfirmationSnapshot{
        .title = "Force quit " + detail.title + "?",
        .message = "Force quit stays explicit. The engine will enforce legality before acting on " + detail.title + ".",
        .confirm_action = {.id = "confirm_force_quit", .label = "Force Quit", .style = tembrix::app_ui::ActionStyle::Destructive,
                           .target_key = detail.key},
        .cancel_action = {.id = "cancel_force_quit", .label = "Cancel", .style = tembrix::app_ui::ActionStyle::Secondary,
                          .target_key = detail.key},
    };
    return snapshot;
}

QVariantMap detail(const PopoverSnapshot& snapshot, bool diagnostics_expanded) {
    return {{QStringLiteral("detail"), to_qml(*snapshot.selected_detail)},
            {QStringLiteral("diagnosticsExpanded"), diagnostics_expanded}};
}

QVariantMap footer(bool focused, bool advanced, QStringList pending = {},
                   const PopoverSnapshot& snapshot = ScenarioLibrary::suspect()) {
    return {{QStringLiteral("telemetry"), to_qml(snapshot.footer_telemetry)},
            {QStringLiteral("isFocusedIncidentLayout"), focused},
            {QStringLiteral("isShowingAdvancedHistory"), advanced},
            {QStringLiteral("pendingCommands"), pending}};
}

}  // namespace

TEMBRIX_GALLERY_ENTRY(
    popover_root_view,
    {.name = QStringLiteral("PopoverRootView"),
     .module = QStringLiteral("Tembrix.Popover"),
     .component = QStringLiteral("PopoverRootView"),
     .variants = {
         {QStringLiteral("all-clear"), [] { return popover(ScenarioLibrary::all_clear()); }},
         {QStringLiteral("suspect"), [] { return popover(ScenarioLibrary::suspect()); }},
         {QStringLiteral("multi-row-suspect"), [] { return popover(ScenarioLibrary::multi_row_suspect()); }},
         {QStringLiteral("detail-opened"), [] { return popover(ScenarioLibrary::detail_opened()); }},
         {QStringLiteral("long-texts"), [] { return popover(tembrix::gallery::long_texts()); }},
         {QStringLiteral("long-texts-detail"), [] { return popover(tembrix::gallery::long_texts_detail()); }},
         {QStringLiteral("long-texts-1024x700"), [] { return popover(tembrix::gallery::long_texts()); }, {},
          tembrix::gallery::small_screen_popover_height},
         {QStringLiteral("long-texts-detail-1024x700"), [] { return popover(tembrix::gallery::long_texts_detail()); },
          {}, tembrix::gallery::small_screen_popover_height},
         {QStringLiteral("long-texts-quiet"), [] { return popover(tembrix::gallery::long_texts_quiet()); }},
         {QStringLiteral("long-texts-quiet-1024x700"), [] { return popover(tembrix::gallery::long_texts_quiet()); }, {},
          tembrix::gallery::small_screen_popover_height},
         {QStringLiteral("confirmation"), [] { return popover(confirming_force_quit()); }},
         {QStringLiteral("copy-failed"), [] { return popover(copy_failed()); }},
         {QStringLiteral("advanced-history"), [] { return popover(ScenarioLibrary::all_clear(), true); }},
     },
     .width = 448});

TEMBRIX_GALLERY_ENTRY(
    detail_view,
    {.name = QStringLiteral("DetailView"),
     .module = QStringLiteral("Tembrix.Popover"),
     .component = QStringLiteral("DetailView"),
     .variants = {
         {QStringLiteral("diagnostics-collapsed"), [] { return detail(ScenarioLibrary::detail_opened(), false); }},
         {QStringLiteral("diagnostics-expanded"), [] { return detail(ScenarioLibrary::detail_opened(), true); }},
         {QStringLiteral("long-texts-detail"), [] { return detail(tembrix::gallery::long_texts_detail(), false); }},
     },
     .width = 388});

TEMBRIX_GALLERY_ENTRY(
    footer_telemetry,
    {.name = QStringLiteral("FooterTelemetry"),
     .module = QStringLiteral("Tembrix.Popover"),
     .component = QStringLiteral("FooterTelemetry"),
     .variants = {
         {QStringLiteral("normal"), [] { return footer(false, false); }},
         {QStringLiteral("focused"), [] { return footer(true, false); }},
         {QStringLiteral("advanced"), [] { return footer(false, true); }},
         {QStringLiteral("focused-advanced"), [] { return footer(true, true); }},
         {QStringLiteral("export-pending"), [] { return footer(false, false, {QStringLiteral("export_report")}); }},
         {QStringLiteral("long-texts"), [] { return footer(false, false, {}, tembrix::gallery::long_texts()); }},
     },
     .width = 388});
