// The popover's root view over a real view model and the in-memory backend: which sections and
// surfaces show for a snapshot, and where each click ends up. The backend answers on the event
// loop, so every wait is on a condition; the view model's own timers run on a manual clock.
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "app/popover_view_model.hpp"
#include "app/qml_values.hpp"
#include "app/scheduler.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"
#include "root_view_support.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace std::chrono_literals;
using tembrix::app_ui::FindingSnapshot;
using tembrix::app_ui::IncidentStage;
using tembrix::app_ui::ManualScheduler;
using tembrix::app_ui::MemoryVerdictTooltipDismissalStore;
using tembrix::app_ui::MockTembrixBackend;
using tembrix::app_ui::PopoverSnapshot;
using tembrix::app_ui::PopoverViewModel;
using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::VerdictTooltipCatalog;
using tembrix::test::find_named;

Q_DECLARE_METATYPE(PopoverSnapshot)

namespace {

constexpr int generous_ms = 10'000;

using tembrix::test::control_places;
using tembrix::test::open_popover;
using tembrix::test::Popover;
using tembrix::test::RecordingBackend;

// A fixture with `count` rows (the multi-row scenario's, then copies under new keys), the
// incident at `stage` and, unless told otherwise, the all-clear scenario's recent findings.
PopoverSnapshot with_rows(IncidentStage stage, int count, bool recent = true) {
    PopoverSnapshot snapshot = ScenarioLibrary::multi_row_suspect();
    snapshot.incident.stage = stage;
    const auto source = snapshot.rows;
    snapshot.rows.clear();
    for (int index = 0; index < count; ++index) {
        FindingSnapshot row = source[static_cast<std::size_t>(index) % source.size()];
        row.key = "row." + std::to_string(index + 1);
        row.title = "Row " + std::to_string(index + 1);
        for (auto& action : row.ordered_actions) action.target_key = row.key;
        snapshot.rows.push_back(std::move(row));
    }
    snapshot.recent_findings = recent ? ScenarioLibrary::all_clear().recent_findings : decltype(snapshot.recent_findings){};
    snapshot.selected_detail.reset();
    snapshot.destructive_confirmation.reset();
    return snapshot;
}

bool emit_signal(QQuickItem* item, const char* signal, const QVariant& argument = {}) {
    if (item == nullptr) return false;
    return argument.isValid() ? QMetaObject::invokeMethod(item, signal, Q_ARG(QVariant, argument))
                              : QMetaObject::invokeMethod(item, signal);
}

bool emit_text_signal(QQuickItem* item, const char* signal, const QString& argument) {
    return item != nullptr && QMetaObject::invokeMethod(item, signal, Q_ARG(QString, argument));
}

}  // namespace

namespace {

// The card stands for `lead` with a Recover button for it; the rows are `keys` in that order.
PopoverSnapshot leading(const std::string& lead, const std::vector<std::string>& keys, IncidentStage stage) {
    PopoverSnapshot snapshot = with_rows(stage, static_cast<int>(keys.size()));
    for (std::size_t index = 0; index < keys.size(); ++index) {
        auto& row = snapshot.rows[index];
        row.key = keys[index];
        row.title = "Program " + keys[index];
        for (auto& action : row.ordered_actions) action.target_key = row.key;
    }
    snapshot.incident.key = lead;
    snapshot.incident.headline = "Program " + lead + " grows";
    snapshot.incident.next_action =
        tembrix::app_ui::ActionDescriptor{"recover", "Recover", tembrix::app_ui::ActionStyle::Primary, lead};
    return snapshot;
}

RecordingBackend& recorder(const Popover& popover) { return *popover.backend; }

// The card's step button while it shows; none otherwise.
QQuickItem* shown_step_button(const Popover& popover) {
    auto* found = popover.named(QStringLiteral("nextActionButton"));
    return found != nullptr && found->isVisible() ? found : nullptr;
}

// The middle of the card's step button once it shows and has stopped moving, where a person
// would click it.
QPoint settled_step_button_spot(Popover& popover) {
    [&] { QTRY_VERIFY_WITH_TIMEOUT(shown_step_button(popover) != nullptr, generous_ms); }();
    if (QTest::currentTestFailed()) return {};
    return tembrix::test::settled_centre(popover.window, popover.item(), shown_step_button(popover), generous_ms);
}

}  // namespace

class RootViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QVERIFY(!ScenarioLibrary::all_clear().recent_findings.empty());
    }

    void layout_follows_the_incident_stage_data();
    void layout_follows_the_incident_stage();
    void opening_a_row_shows_its_detail_and_escape_goes_back();
    void confirmation_overlay_comes_and_goes_with_the_snapshot();
    void advanced_history_hides_tooltip_recent_findings_and_detail();
    void card_motion_follows_row_keys_then_tone();
    void footer_commands_data();
    void footer_commands();
    void content_scrolls_when_the_host_is_shorter();
    void every_control_is_reachable_on_a_short_screen_data();
    void every_control_is_reachable_on_a_short_screen();
    void controls_stay_under_the_pointer();
    void banners_and_answers_leave_the_controls_under_the_pointer();
    void two_clicks_on_one_spot_act_on_one_program();
    void the_others_row_opens_the_first_program_it_names();
    void a_held_cards_footprint_follows_its_program();
    void a_held_card_whose_program_ended_says_so_data();
    void a_held_card_whose_program_ended_says_so();
    void a_relaunched_card_shows_one_instance_data();
    void a_relaunched_card_shows_one_instance();
    void growing_figures_move_no_control_data();
    void growing_figures_move_no_control();

private:
    QQmlEngine engine_;
};

void RootViewTest::layout_follows_the_incident_stage_data() {
    QTest::addColumn<PopoverSnapshot>("snapshot");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("recentShown");
    QTest::addColumn<QStringList>("rowCards");
    QTest::addColumn<bool>("summaryShown");

    QTest::newRow("normal, five rows: rows 2 and 3 as cards")
        << with_rows(IncidentStage::Normal, 5) << false << true << QStringList{"row.2", "row.3"} << false;
    QTest::newRow("normal, two rows: row 2 alone")
        << with_rows(IncidentStage::Normal, 2) << false << true << QStringList{"row.2"} << false;
    QTest::newRow("normal, one row, no recent findings")
        << with_rows(IncidentStage::Normal, 1, false) << false << false << QStringList{} << false;
    QTest::newRow("focused, five rows: one summary")
        << with_rows(IncidentStage::StrongSignal, 5) << true << false << QStringList{} << true;
    QTest::newRow("focused, one row: an empty summary takes no space")
        << with_rows(IncidentStage::EvidenceCaptured, 1) << true << false << QStringList{} << false;
    QTest::newRow("focused, no rows") << with_rows(IncidentStage::Watch, 0) << true << false << QStringList{} << false;
}

void RootViewTest::layout_follows_the_incident_stage() {
    QFETCH(PopoverSnapshot, snapshot);
    QFETCH(bool, focused);
    QFETCH(bool, recentShown);
    QFETCH(QStringList, rowCards);
    QFETCH(bool, summaryShown);
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, snapshot);
    QVERIFY(popover->item());

    QCOMPARE(popover->surface(), QStringLiteral("live"));
    auto* strip = popover->named(QStringLiteral("summaryStrip"));
    QVERIFY(strip);
    QCOMPARE(strip->isVisible(), !focused);
    QCOMPARE(popover->slot_shown(QStringLiteral("recentFindingsSlot")), recentShown);
    QCOMPARE(popover->slot_drawn(QStringLiteral("recentFindingsSlot")), recentShown);
    QCOMPARE(popover->named(QStringLiteral("footer-telemetry"))->property("isFocusedIncidentLayout").toBool(), focused);
    QCOMPARE(popover->slot_drawn(QStringLiteral("summarySlot")), summaryShown);

    QStringList drawn_cards;
    for (int index = 1; index <= 5; ++index) {
        const auto key = QStringLiteral("row.%1").arg(index);
        if (auto* card = popover->named(QStringLiteral("supportingFindingRow:") + key); card && card->isVisible()) {
            drawn_cards << key;
        }
    }
    QCOMPARE(drawn_cards, rowCards);
    QCOMPARE(warnings.take(), QStringList{});
}

void RootViewTest::opening_a_row_shows_its_detail_and_escape_goes_back() {
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, with_rows(IncidentStage::Normal, 3));
    QVERIFY(popover->item());
    auto* card = popover->named(QStringLiteral("supportingFindingRow:row.2"));
    QVERIFY(card);

    // An action button of the row sets a pending mark; opening the row's detail does not.
    const auto action = popover->model->snapshot().rows[1].ordered_actions.at(0);
    QVERIFY(emit_signal(card, "dispatchAction", tembrix::app_ui::to_qml(action)));
    QCOMPARE(popover->model->pending_actions().size(), std::size_t{1});
    QTRY_VERIFY_WITH_TIMEOUT(popover->model->pending_actions().empty(), generous_ms);  // the next snapshot clears it

    QVERIFY(emit_text_signal(card, "openDetail", QStringLiteral("row.2")));
    QVERIFY(popover->model->pending_actions().empty());
    QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), QStringLiteral("detail"), generous_ms);
    QCOMPARE(QString::fromStdString(popover->model->snapshot().selected_detail->key), QStringLiteral("row.2"));
    QTRY_VERIFY_WITH_TIMEOUT(!popover->slot_drawn(QStringLiteral("liveSlot")), generous_ms);
    QVERIFY(popover->slot_drawn(QStringLiteral("detailSlot")));
    // The recent findings stay on the detail surface.
    QVERIFY(popover->slot_shown(QStringLiteral("recentFindingsSlot")));

    popover->window.requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(&popover->window));
    QTest::keyClick(&popover->window, Qt::Key_Escape);
    QCOMPARE(popover->surface(), QStringLiteral("live"));  // cleared at once, before the engine answers
    QVERIFY(!popover->model->snapshot().selected_detail);
    QTRY_VERIFY_WITH_TIMEOUT(!popover->slot_drawn(QStringLiteral("detailSlot")), generous_ms);
    QVERIFY(popover->slot_drawn(QStringLiteral("liveSlot")));
    QCOMPARE(warnings.take(), QStringList{});
}

void RootViewTest::confirmation_overlay_comes_and_goes_with_the_snapshot() {
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, ScenarioLibrary::detail_opened());
    QVERIFY(popover->item());
    QCOMPARE(popover->surface(), QStringLiteral("detail"));
    QVERIFY(!popover->slot_drawn(QStringLiteral("confirmationSlot")));

    const auto& actions = popover->model->snapshot().selected_detail->act_block.actions;
    const auto force_quit = std::ranges::find(actions, std::string("request_force_quit"), &tembrix::app_ui::ActionDescriptor::id);
    QVERIFY(force_quit != actions.end());
    QVERIFY(emit_signal(popover->named(QStringLiteral("detail-view")), "dispatchAction", tembrix::app_ui::to_qml(*force_quit)));
    QTRY_VERIFY_WITH_TIMEOUT(popover->slot_shown(QStringLiteral("confirmationSlot")), generous_ms);
    QTRY_VERIFY_WITH_TIMEOUT(popover->slot_drawn(QStringLiteral("confirmationSlot")), generous_ms);
    auto* overlay = popover->named(QStringLiteral("confirmationOverlay"));
    QVERIFY(overlay);
    QVERIFY(tembrix::test::visible_texts(overlay).contains(
        QString::fromStdString(popover->model->snapshot().destructive_confirmation->title)));
    // Its buttons wait until it has come in whole and stood there a while.
    QVERIFY(!overlay->property("armed").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(overlay->property("armed").toBool(), generous_ms);
    QVERIFY(popover->named(QStringLiteral("confirmationSlot"))->property("settledIn").toBool());

    const auto cancel = popover->model->snapshot().destructive_confirmation->cancel_action;
    QVERIFY(emit_signal(overlay, "dispatchAction", tembrix::app_ui::to_qml(cancel)));
    QTRY_VERIFY_WITH_TIMEOUT(!popover->slot_shown(QStringLiteral("confirmationSlot")), generous_ms);
    QTRY_VERIFY_WITH_TIMEOUT(!popover->slot_drawn(QStringLiteral("confirmationSlot")), generous_ms);
    QCOMPARE(popover->surface(), QStringLiteral("detail"));
    QCOMPARE(warnings.take(), QStringList{});
}

void RootViewTest::advanced_history_hides_tooltip_recent_findings_and_detail() {
    tembrix::test::WarningRecorder warnings;
    auto snapshot = ScenarioLibrary::detail_opened();
    snapshot.incident.stage = IncidentStage::Normal;
    snapshot.recent_findings = ScenarioLibrary::all_clear().recent_findings;
    const auto popover = open_popover(engine_, snapshot);
    QVERIFY(popover->item());
    QVERIFY2(popover->model->active_verdict_tooltip(), "the fixture's verdicts offer a tooltip");
    QCOMPARE(popover->surface(), QStringLiteral("detail"));
    QVERIFY(popover->slot_drawn(QStringLiteral("tooltipSlot")));
    QVERIFY(popover->slot_drawn(QStringLiteral("recentFindingsSlot")));

    auto* footer = popover->named(QStringLiteral("footer-telemetry"));
    QVERIFY(emit_signal(footer, "toggleAdvancedHistory"));
    QCOMPARE(popover->surface(), QStringLiteral("advanced"));
    QVERIFY(footer->property("isShowingAdvancedHistory").toBool());
    for (const auto& slot : {"tooltipSlot", "recentFindingsSlot", "detailSlot", "liveSlot"}) {
        QVERIFY2(!popover->slot_shown(QString::fromLatin1(slot)), slot);
        QTRY_VERIFY2_WITH_TIMEOUT(!popover->slot_drawn(QString::fromLatin1(slot)), slot, generous_ms);
    }
    QVERIFY(popover->slot_drawn(QStringLiteral("advancedSlot")));
    QVERIFY(popover->model->snapshot().selected_detail);  // kept, only hidden

    // The history's back button asks for the list again; the footer's button leaves the history.
    QTRY_VERIFY_WITH_TIMEOUT(!popover->model->is_advanced_history_loading(), generous_ms);
    QVERIFY(emit_signal(popover->named(QStringLiteral("advancedHistoryView")), "back"));
    QVERIFY(popover->model->is_advanced_history_loading());
    QVERIFY(emit_signal(footer, "toggleAdvancedHistory"));
    QCOMPARE(popover->surface(), QStringLiteral("detail"));
    QVERIFY(popover->slot_shown(QStringLiteral("tooltipSlot")));
    QVERIFY(popover->slot_shown(QStringLiteral("recentFindingsSlot")));
    QTRY_VERIFY_WITH_TIMEOUT(popover->slot_drawn(QStringLiteral("detailSlot")), generous_ms);
    QCOMPARE(warnings.take(), QStringList{});
}

void RootViewTest::card_motion_follows_row_keys_then_tone() {
    tembrix::test::WarningRecorder warnings;
    auto snapshot = with_rows(IncidentStage::Normal, 3);
    const auto popover = open_popover(engine_, snapshot);
    QVERIFY(popover->item());
    const auto publish = [&](const PopoverSnapshot& next) {
        emit popover->backend->snapshot_published(next);
        QTRY_VERIFY_WITH_TIMEOUT(popover->model->snapshot().rows.size() == next.rows.size() &&
                                     popover->model->snapshot().global_tone == next.global_tone &&
                                     popover->model->snapshot().rows.back().rate == next.rows.back().rate,
                                 generous_ms);
    };
    const auto card_motion = [&] { return popover->root->property("cardMotion").toString(); };

    snapshot.rows.push_back(with_rows(IncidentStage::Normal, 4).rows.back());
    snapshot.global_tone = tembrix::app_ui::SnapshotTone::Critical;
    publish(snapshot);
    QCOMPARE(card_motion(), QStringLiteral("shellRefresh"));  // the rows win over the tone

    snapshot.rows.back().rate = "+99 MB/min";
    publish(snapshot);
    // Content alone: the view model's token, not the rows' again.
    QCOMPARE(card_motion(), popover->model->property("motion").toString());
    QVERIFY(card_motion() != QStringLiteral("shellRefresh"));

    snapshot.global_tone = tembrix::app_ui::SnapshotTone::Watch;
    publish(snapshot);
    QCOMPARE(card_motion(), QStringLiteral("shellEmphasis"));
    QCOMPARE(warnings.take(), QStringList{});
}

void RootViewTest::footer_commands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("settingsRequests");
    QTest::addColumn<QStringList>("pending");
    QTest::addColumn<QString>("backendLog");

    QTest::newRow("open settings stays in the app") << "open_settings" << 1 << QStringList{} << "";
    QTest::newRow("export report goes to the view model") << "export_report" << 0 << QStringList{"export_report"} << "";
    QTest::newRow("open data folder goes to the view model")
        << "open_data_folder" << 0 << QStringList{"open_data_folder"} << "[MockTembrixBackend] command=open_data_folder\n";
}

void RootViewTest::footer_commands() {
    QFETCH(QString, command);
    QFETCH(int, settingsRequests);
    QFETCH(QStringList, pending);
    QFETCH(QString, backendLog);
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, ScenarioLibrary::all_clear());
    QVERIFY(popover->item());
    QSignalSpy settings(popover->root.get(), SIGNAL(openSettingsRequested()));

    QVERIFY(emit_text_signal(popover->named(QStringLiteral("footer-telemetry")), "command", command));
    QCOMPARE(settings.count(), settingsRequests);
    QCOMPARE(popover->model->property("pendingCommands").toStringList(), pending);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(QString::fromStdString(popover->command_log.str()), backendLog);
    QCOMPARE(warnings.take(), QStringList{});
}

void RootViewTest::content_scrolls_when_the_host_is_shorter() {
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, ScenarioLibrary::detail_opened(), 300);
    QVERIFY(popover->item());
    auto* scroller = popover->named(QStringLiteral("popoverScroller"));
    QVERIFY(scroller);
    QTRY_VERIFY_WITH_TIMEOUT(popover->item()->implicitHeight() > 300, generous_ms);
    QCOMPARE(scroller->height(), 300.0);
    QVERIFY(scroller->property("interactive").toBool());
    QCOMPARE(scroller->property("contentHeight").toReal(), popover->item()->implicitHeight());
    QCOMPARE(warnings.take(), QStringList{});
}

namespace {

// Everything a person can click: buttons, and areas and handlers that take taps.
QString label_of(const QQuickItem* control) {
    return control->objectName().isEmpty() ? QString::fromUtf8(control->metaObject()->className()) : control->objectName();
}

QList<QQuickItem*> controls_under(QQuickItem* root) {
    QList<QQuickItem*> found;
    for (auto* item : tembrix::test::all_named(root, {})) {
        if (!item->isVisible() || !item->isEnabled() || item->width() <= 0 || item->height() <= 0) continue;
        if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickMouseArea")) found << item;
    }
    return found;
}

}  // namespace

void RootViewTest::every_control_is_reachable_on_a_short_screen_data() {
    QTest::addColumn<QString>("surface");
    QTest::newRow("main") << QStringLiteral("live");
    QTest::newRow("detail with diagnostics") << QStringLiteral("detail");
    QTest::newRow("advanced history") << QStringLiteral("advanced");
}

// On a 1024x700 screen the popover's host is shorter than every surface; each control must still
// come fully into view by scrolling the content, and nothing may lie outside what scrolls.
void RootViewTest::every_control_is_reachable_on_a_short_screen() {
    QFETCH(QString, surface);
    tembrix::test::WarningRecorder warnings;
    constexpr int host_height = 700 - 60;  // the screen less the panel and the window's margin
    auto snapshot = surface == QStringLiteral("detail") ? ScenarioLibrary::detail_opened() : with_rows(IncidentStage::StrongSignal, 5);
    const auto popover = open_popover(engine_, snapshot, host_height);
    QVERIFY(popover->item());
    if (surface == QStringLiteral("detail")) {
        QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), surface, generous_ms);
        auto* detail = popover->named(QStringLiteral("detail-view"));
        QVERIFY(detail);
        detail->setProperty("diagnosticsExpanded", true);
    } else if (surface == QStringLiteral("advanced")) {
        popover->model->openAdvancedHistory();
        QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), surface, generous_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!popover->model->is_advanced_history_loading(), generous_ms);
    }
    auto* scroller = popover->named(QStringLiteral("popoverScroller"));
    QVERIFY(scroller);
    auto* content = scroller->property("contentItem").value<QQuickItem*>();
    QVERIFY(content);
    // The surface has settled once its controls are there and the content holds every one of them:
    // the history's reply, the surface's entrance and the content's height all arrive after the switch.
    const QString slot = surface + QStringLiteral("Slot");
    QList<QQuickItem*> controls;
    QString problem;
    const auto settled = [&] {
        const auto own = controls_under(popover->named(slot));
        controls = own + controls_under(popover->named(QStringLiteral("footer-telemetry")));
        const qreal height = scroller->property("contentHeight").toReal();
        if (own.size() < 2) {
            problem = QStringLiteral("%1 controls found").arg(own.size());
            return false;
        }
        if (popover->item()->implicitHeight() <= host_height || height != popover->item()->implicitHeight()) {
            problem = QStringLiteral("the content is %1 high in a host of %2").arg(height).arg(host_height);
            return false;
        }
        for (auto* control : controls) {
            const QRectF place = control->mapRectToItem(content, QRectF(0, 0, control->width(), control->height()));
            if (place.top() < -0.5 || place.bottom() > height + 0.5) {
                problem = QStringLiteral("%1 lies outside what scrolls").arg(label_of(control));
                return false;
            }
        }
        return true;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(problem), generous_ms);
    const qreal content_height = scroller->property("contentHeight").toReal();
    const qreal most = content_height - scroller->height();
    for (auto* control : controls) {
        const QRectF place = control->mapRectToItem(content, QRectF(0, 0, control->width(), control->height()));
        const QString what = label_of(control);
        scroller->setProperty("contentY", qBound<qreal>(0, place.top() - 8, most));
        const QRectF shown = control->mapRectToItem(scroller, QRectF(0, 0, control->width(), control->height()));
        QVERIFY2(shown.top() >= -0.5 && shown.bottom() <= scroller->height() + 0.5,
                 qPrintable(QStringLiteral("%1 cannot be scrolled into view").arg(what)));
    }
    QCOMPARE(warnings.take(), QStringList{});
}

// While the pointer is over the popover, an update that would move the footer's buttons is shown
// in the layout on screen: the rows stay where they are and their figures are the update's. The
// new layout is shown when the pointer leaves. The answer to a person's own request is shown at
// once, even when a poll that answers nothing arrives first.
void RootViewTest::controls_stay_under_the_pointer() {
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, with_rows(IncidentStage::Normal, 3));
    QVERIFY(popover->item());
    const auto footer_y = [&] {
        auto* footer = popover->named(QStringLiteral("footer-telemetry"));
        return footer == nullptr ? -1.0 : footer->mapToScene(QPointF(0, 0)).y();
    };
    const auto shown_rows = [&] { return popover->root->property("snapshot").toMap().value("rows").toList().size(); };
    // Settled: the footer stays where it is across two polls.
    qreal last = -2;
    QTRY_VERIFY_WITH_TIMEOUT(std::exchange(last, footer_y()) == footer_y() && footer_y() > 0, generous_ms);
    const qreal before = footer_y();

    auto* footer = popover->named(QStringLiteral("footer-telemetry"));
    QTest::mouseMove(&popover->window, footer->mapToScene(QPointF(20, 10)).toPoint());

    // A row goes away: the footer would rise under the pointer. The figures of the rows that
    // stay are current all the same.
    const QString rate = QStringLiteral("+77.7 MB/min");
    auto fewer = with_rows(IncidentStage::Normal, 2);
    for (auto& each : fewer.rows) each.rate = rate.toStdString();
    QVERIFY(!tembrix::test::visible_texts(popover->item()).contains(rate));
    emit popover->backend->snapshot_published(fewer);
    QTRY_COMPARE_WITH_TIMEOUT(popover->model->snapshot().rows.size(), std::size_t{2}, generous_ms);
    QTRY_VERIFY_WITH_TIMEOUT(tembrix::test::visible_texts(popover->item()).contains(rate), generous_ms);
    QCOMPARE(shown_rows(), 3);
    QCOMPARE(footer_y(), before);

    // The pointer leaves: the newest update is shown, and the footer moves up.
    pointer_leaves(*popover);
    QTRY_COMPARE_WITH_TIMEOUT(shown_rows(), 2, generous_ms);
    QTRY_VERIFY_WITH_TIMEOUT(footer_y() < before - 1, generous_ms);

    // Back over the popover, a person opens a row: the engine's answer is shown although the
    // pointer stays.
    QQuickItem* row = nullptr;
    for (auto* item : tembrix::test::all_named(popover->item(), {})) {
        if (item->isVisible() && item->objectName().startsWith(QStringLiteral("supportingFindingRow:"))) row = item;
    }
    QVERIFY(row);
    const QString key = row->objectName().section(u':', 1);
    QTest::mouseMove(&popover->window, row->mapToScene(QPointF(20, 10)).toPoint());
    QVERIFY(emit_text_signal(row, "openDetail", key));
    // A poll that was on its way comes before the answer.
    emit popover->backend->snapshot_published(with_rows(IncidentStage::Normal, 3));
    QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), QStringLiteral("detail"), generous_ms);
    QTRY_VERIFY_WITH_TIMEOUT(popover->slot_drawn(QStringLiteral("detailSlot")), generous_ms);
    QCOMPARE(warnings.take(), QStringList{});
}

// With the pointer resting on a detail's actions, the answers to two Copy clicks (a failure
// banner, a timeline entry above the actions each) and a banner that goes after its time move
// neither the actions nor the footer, nor the window's height; a failure banner that floats in
// view stays for its whole time on screen. Once the pointer leaves, all of it takes its place.
void RootViewTest::banners_and_answers_leave_the_controls_under_the_pointer() {
    tembrix::test::WarningRecorder warnings;
    const PopoverSnapshot detail = ScenarioLibrary::detail_opened();
    QVERIFY(detail.selected_detail);
    const auto popover = open_popover(engine_, detail);
    QVERIFY(popover->item());
    QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), QStringLiteral("detail"), generous_ms);
    auto* act = popover->named(QStringLiteral("detail-act"));
    auto* footer = popover->named(QStringLiteral("footer-telemetry"));
    QVERIFY(act && footer);
    const auto y_of = [](QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); };
    const auto timeline_size = [&] {
        return popover->root->property("snapshot").toMap().value("selectedDetail").toMap().value("timeline").toList().size();
    };
    const auto floating = [&] {
        auto* banner = popover->named(QStringLiteral("actionFeedbackBannerFloating"));
        return banner != nullptr && banner->isVisible();
    };
    // Settled: every section that comes and goes is wholly in or out.
    const auto settled = [&] { return tembrix::test::transitions_settled(popover->item()); };
    QTRY_VERIFY_WITH_TIMEOUT(settled() && popover->slot_drawn(QStringLiteral("detailSlot")) &&
                                 !popover->slot_drawn(QStringLiteral("liveSlot")),
                             generous_ms);
    const qreal act_before = y_of(act);
    const qreal footer_before = y_of(footer);
    const int height_before = popover->window.height();
    const auto nothing_moved = [&] {
        return y_of(act) == act_before && y_of(footer) == footer_before && popover->window.height() == height_before;
    };
    const qsizetype entries_before = timeline_size();

    QTest::mouseMove(&popover->window, act->mapToScene(QPointF(30, 20)).toPoint());
    for (int copy = 1; copy <= 2; ++copy) {
        PopoverSnapshot answer = detail;
        for (int i = 0; i < copy; ++i) {
            answer.selected_detail->timeline.push_back(
                {"Action", "Copy failed", "The clipboard could not be reached.", tembrix::app_ui::TimelineTone::Action});
        }
        answer.action_feedback = tembrix::app_ui::ActionFeedbackSnapshot{
            "feedback-" + std::to_string(copy), tembrix::app_ui::ActionFeedbackKind::Error, "Copy failed",
            "The clipboard could not be reached."};
        emit popover->backend->request_answered();
        emit popover->backend->snapshot_published(answer);
        QTRY_COMPARE_WITH_TIMEOUT(popover->model->visible_action_feedback()->id, answer.action_feedback->id,
                                  generous_ms);
        QTRY_VERIFY_WITH_TIMEOUT(floating(), generous_ms);
        QCOMPARE(timeline_size(), entries_before);
        QVERIFY(nothing_moved());
    }
    // The floating failure is on screen: its time runs, and when it goes nothing moves.
    QTRY_VERIFY_WITH_TIMEOUT(popover->model->feedback_on_screen(), generous_ms);
    popover->clock->advance(3999ms);
    QVERIFY(popover->model->visible_action_feedback());
    popover->clock->advance(1ms);
    QVERIFY(!popover->model->visible_action_feedback());
    QTRY_VERIFY_WITH_TIMEOUT(!floating(), generous_ms);
    QVERIFY(nothing_moved());

    // The pointer leaves: the two entries take their place above the actions.
    pointer_leaves(*popover);
    QTRY_COMPARE_WITH_TIMEOUT(timeline_size(), entries_before + 2, generous_ms);
    QTRY_VERIFY_WITH_TIMEOUT(y_of(act) > act_before + 1, generous_ms);

    // A banner shown in its place, then the pointer rests and the banner's time ends: its room
    // stays until the pointer leaves.
    PopoverSnapshot done = popover->model->snapshot();
    done.action_feedback = tembrix::app_ui::ActionFeedbackSnapshot{
        "feedback-3", tembrix::app_ui::ActionFeedbackKind::Success, "Copied", "The command is on the clipboard."};
    emit popover->backend->snapshot_published(done);
    QTRY_VERIFY_WITH_TIMEOUT(popover->slot_shown(QStringLiteral("feedbackSlot")), generous_ms);
    // In place once its slot has opened all the way and the popover keeps its layout between two
    // looks, a frame drawn before each (the window grows to the two new entries a little later).
    const auto layout = [&] { return std::tuple{y_of(act), y_of(footer), popover->window.height()}; };
    auto last_layout = std::tuple{-1.0, -1.0, -1};
    QTRY_VERIFY_WITH_TIMEOUT(
        (void(popover->window.grabWindow()), settled()) &&
            popover->named(QStringLiteral("feedbackSlot"))->property("progress").toDouble() == 1.0 &&
            std::exchange(last_layout, layout()) == layout(),
        generous_ms);
    const qreal act_with_banner = y_of(act);
    const qreal footer_with_banner = y_of(footer);
    const int height_with_banner = popover->window.height();
    QTest::mouseMove(&popover->window, act->mapToScene(QPointF(30, 20)).toPoint());
    popover->clock->advance(4s);
    QVERIFY(!popover->model->visible_action_feedback());
    // Its room stays (a closing room would shrink over the next frames).
    QVERIFY(popover->slot_shown(QStringLiteral("feedbackSlot")));
    QCOMPARE(y_of(act), act_with_banner);
    QCOMPARE(y_of(footer), footer_with_banner);
    QCOMPARE(popover->window.height(), height_with_banner);
    pointer_leaves(*popover);
    QTRY_VERIFY_WITH_TIMEOUT(y_of(footer) < footer_with_banner - 1, generous_ms);
    QCOMPARE(warnings.take(), QStringList{});
}

// Recover on the card, and 300 ms later a second click on the same spot, while a second leaker
// stands ready to lead: the engine's answer to the first click ends the first program, names it
// among the ended programs and leads with the second, but with the pointer resting the card and
// its button stay the first program's, which has ended: the button is off, so the second click
// reaches no program at all.
// The new lead comes when the pointer leaves.
void RootViewTest::two_clicks_on_one_spot_act_on_one_program() {
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, leading("first", {"first", "second"}, IncidentStage::Normal));
    QVERIFY(popover->item());
    auto& backend = recorder(*popover);
    const auto button = [&] { return shown_step_button(*popover); };
    const QPoint spot = settled_step_button_spot(*popover);
    if (QTest::currentTestFailed()) return;
    const auto shown_lead = [&] {
        return popover->root->property("snapshot").toMap().value("incident").toMap().value("key").toString();
    };

    QTest::mouseMove(&popover->window, spot);
    backend.next_answer = leading("second", {"second"}, IncidentStage::Normal);
    backend.next_answer->ended_program_keys = {"first"};
    QTest::mouseClick(&popover->window, Qt::LeftButton, {}, spot);
    QTRY_COMPARE_WITH_TIMEOUT(popover->model->snapshot().incident.key, std::optional<std::string>("second"),
                              generous_ms);
    QCOMPARE(shown_lead(), QStringLiteral("first"));
    QTRY_VERIFY_WITH_TIMEOUT(!button()->isEnabled(), generous_ms);
    QTest::mouseClick(&popover->window, Qt::LeftButton, {}, spot, 300);
    QCOMPARE(backend.actions, (std::vector<std::string>{"recover first"}));

    pointer_leaves(*popover);
    QTRY_COMPARE_WITH_TIMEOUT(shown_lead(), QStringLiteral("second"), generous_ms);
    QCOMPARE(warnings.take(), QStringList{});
}

// The focused layout folds the other suspects into one row that names the first two; a click on
// it opens the first it names, also when the engine's lead changed while the pointer rested.
void RootViewTest::the_others_row_opens_the_first_program_it_names() {
    tembrix::test::WarningRecorder warnings;
    const auto popover =
        open_popover(engine_, leading("slow", {"slow", "worker", "leaky"}, IncidentStage::Suspicious));
    QVERIFY(popover->item());
    auto& backend = recorder(*popover);
    const auto summary = [&]() -> QQuickItem* {
        auto* found = popover->named(QStringLiteral("supportingFindingsSummary"));
        return found != nullptr && found->isVisible() && found->height() > 0 ? found : nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(summary() != nullptr, generous_ms);
    const auto named_programs = [&] { return popover->named(QStringLiteral("summaryDetail"))->property("text").toString(); };
    QCOMPARE(named_programs(), QStringLiteral("Program worker, Program leaky"));
    qreal last = -1;
    QTRY_VERIFY_WITH_TIMEOUT(std::exchange(last, summary()->mapToScene(QPointF(0, 0)).y()) == last, generous_ms);
    const QPoint spot = summary()->mapToScene(QPointF(40, summary()->height() / 2)).toPoint();
    QTest::mouseMove(&popover->window, spot);

    // The engine turns the card to worker while the pointer rests: the row keeps what it names.
    emit popover->backend->snapshot_published(leading("worker", {"worker", "slow", "leaky"}, IncidentStage::Suspicious));
    QTRY_COMPARE_WITH_TIMEOUT(popover->model->snapshot().incident.key, std::optional<std::string>("worker"),
                              generous_ms);
    QCOMPARE(named_programs(), QStringLiteral("Program worker, Program leaky"));
    backend.next_answer = leading("worker", {"worker", "slow", "leaky"}, IncidentStage::Suspicious);
    QTest::mouseClick(&popover->window, Qt::LeftButton, {}, spot);
    QTRY_COMPARE_WITH_TIMEOUT(backend.actions.size(), std::size_t{1}, generous_ms);
    QCOMPARE(backend.actions.front(), std::string("select_detail worker"));
    QCOMPARE(warnings.take(), QStringList{});
}

// With the pointer resting on the card, its program grows (and a CPU tile comes) and then frees
// what it took (and a peak tile comes): the footprint on the card follows each reading, while the
// tiles that are new wait for the pointer to leave.
void RootViewTest::a_held_cards_footprint_follows_its_program() {
    tembrix::test::WarningRecorder warnings;
    const auto reading = [](const char* footprint, bool busy, bool below_peak) {
        PopoverSnapshot snapshot = leading("grower", {"grower"}, IncidentStage::Suspicious);
        auto& tiles = snapshot.incident.primary_metrics;
        tiles = {{"Footprint", footprint}, {"Growth", "+8.0 MB/min over 5m"}};
        if (busy) tiles.push_back({"CPU", "35%"});
        if (below_peak) tiles.push_back({"Peak", "402.8 MB"});
        return snapshot;
    };
    const auto popover = open_popover(engine_, reading("50.6 MB", false, false));
    QVERIFY(popover->item());
    auto* card = popover->named(QStringLiteral("incidentSummaryCard"));
    QVERIFY(card);
    const auto on_card = [&](const QString& text) { return tembrix::test::visible_texts(card).contains(text); };
    QTRY_VERIFY_WITH_TIMEOUT(on_card(QStringLiteral("50.6 MB")), generous_ms);
    QTest::mouseMove(&popover->window, card->mapToScene(QPointF(40, 20)).toPoint());

    for (const auto* footprint : {"98.0 MB", "402.8 MB"}) {
        emit popover->backend->snapshot_published(reading(footprint, true, false));
        QTRY_VERIFY2_WITH_TIMEOUT(on_card(QString::fromLatin1(footprint)), footprint, generous_ms);
    }
    QVERIFY(!on_card(QStringLiteral("35%")));
    emit popover->backend->snapshot_published(reading("2.0 MB", true, true));
    QTRY_VERIFY_WITH_TIMEOUT(on_card(QStringLiteral("2.0 MB")), generous_ms);
    QVERIFY(!on_card(QStringLiteral("402.8 MB")));

    pointer_leaves(*popover);
    QTRY_VERIFY_WITH_TIMEOUT(on_card(QStringLiteral("35%")), generous_ms);
    QCOMPARE(warnings.take(), QStringList{});
}

// The card's program ends while the pointer rests there (Recover on the card ended it, or it
// ended on its own), and the engine's next reading shows it nowhere and names it among the ended
// programs: the card stays in place, says the program has ended and turns its button off. A
// program that merely leaves the list is not said to have ended, whether or not the person acted
// on it (Recover ended one copy and another runs on): its button stays on.
void RootViewTest::a_held_card_whose_program_ended_says_so_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Recover ended it") << QStringLiteral("recovered");
    QTest::newRow("it ended on its own") << QStringLiteral("ended");
    QTest::newRow("it left the list by itself") << QStringLiteral("left");
    QTest::newRow("Recover ended one copy, another runs on") << QStringLiteral("recovered one copy");
}

void RootViewTest::a_held_card_whose_program_ended_says_so() {
    QFETCH(QString, how);
    const bool recovered = how.startsWith(QStringLiteral("recovered"));
    const bool named_ended = how == QStringLiteral("recovered") || how == QStringLiteral("ended");
    tembrix::test::WarningRecorder warnings;
    const auto burst = [](const std::vector<std::string>& keys) {
        PopoverSnapshot snapshot = leading("burst", keys, IncidentStage::Suspicious);
        snapshot.incident.suspect_title = "burst";
        return snapshot;
    };
    const auto popover = open_popover(engine_, burst({"burst", "other"}));
    QVERIFY(popover->item());
    auto& backend = recorder(*popover);
    auto* card = popover->named(QStringLiteral("incidentSummaryCard"));
    QVERIFY(card);
    const auto button = [&] { return shown_step_button(*popover); };
    const QPoint spot = settled_step_button_spot(*popover);
    if (QTest::currentTestFailed()) return;
    QTest::mouseMove(&popover->window, spot);
    if (recovered) {
        // Answered while the process is still in its group; the next reading has it gone.
        backend.next_answer = burst({"burst", "other"});
        QTest::mouseClick(&popover->window, Qt::LeftButton, {}, spot);
        QTRY_COMPARE_WITH_TIMEOUT(backend.actions, std::vector<std::string>{"recover burst"}, generous_ms);
    }
    PopoverSnapshot without_burst = leading("other", {"other"}, IncidentStage::Suspicious);
    if (named_ended) without_burst.ended_program_keys = {"burst"};
    emit popover->backend->snapshot_published(without_burst);
    QTRY_COMPARE_WITH_TIMEOUT(popover->model->snapshot().incident.key, std::optional<std::string>("other"),
                              generous_ms);
    QCOMPARE(popover->root->property("snapshot").toMap().value("incident").toMap().value("key").toString(),
             QStringLiteral("burst"));
    const QString ended = QStringLiteral("burst has ended; its actions are off.");
    if (named_ended) {
        QTRY_VERIFY_WITH_TIMEOUT(tembrix::test::visible_texts(card).contains(ended), generous_ms);
        QVERIFY(!button()->isEnabled());
    } else {
        QVERIFY(!tembrix::test::visible_texts(card).contains(ended));
        QVERIFY(button()->isEnabled());
    }
    QCOMPARE(button()->mapToScene(QPointF(button()->width() / 2, button()->height() / 2)).toPoint(), spot);
    QCOMPARE(warnings.take(), QStringList{});
}

// Restart (or Wrap & capture) on the card while the pointer rests there: while the new process
// is not seen the card says the program is starting; once it is, every figure on the card is
// the new instance's. The card showed the new process's tiles beside the old one's trend and
// age, and an age tile that went from 2m back to 1m.
void RootViewTest::a_relaunched_card_shows_one_instance_data() {
    QTest::addColumn<QString>("stage_after");
    QTest::newRow("the card's stage changes with the Restart") << QStringLiteral("actionTaken");
    QTest::newRow("the card's stage stays") << QStringLiteral("strongSignal");
}

void RootViewTest::a_relaunched_card_shows_one_instance() {
    QFETCH(QString, stage_after);
    tembrix::test::WarningRecorder warnings;
    const auto old_instance = [&] {
        PopoverSnapshot snapshot = leading("fastleak", {"fastleak"}, IncidentStage::StrongSignal);
        auto& card = snapshot.incident;
        card.suspect_title = "fastleak";
        card.next_action = tembrix::app_ui::ActionDescriptor{"restart", "Restart",
                                                             tembrix::app_ui::ActionStyle::Warning, "fastleak"};
        card.primary_metrics = {{"Footprint", "193.5 MB"}, {"Growth", "+60.2 MB/min over 2m"}, {"Age", "2m"}};
        card.cause_line = "Cause: fastleak; trending +60.2 MB/min over 2m";
        card.change_line = "Changed: 2m trend +60.2 MB/min";
        card.memory_line.reset();
        return snapshot;
    };
    const auto new_instance = [&] {
        PopoverSnapshot snapshot = old_instance();
        auto& card = snapshot.incident;
        if (stage_after == u"actionTaken") {
            card.stage = IncidentStage::ActionTaken;
            card.next_action = tembrix::app_ui::ActionDescriptor{"select_detail", "Inspect outcome",
                                                                 tembrix::app_ui::ActionStyle::Secondary, "fastleak"};
        }
        card.primary_metrics = {{"Footprint", "3.3 MB"}, {"Growth", "+11.8 MB/min over 1m"}};
        card.cause_line = "Cause: fastleak; trending +11.8 MB/min over 1m";
        card.change_line = "Changed: 1m trend +11.8 MB/min";
        return snapshot;
    };
    const auto popover = open_popover(engine_, old_instance());
    QVERIFY(popover->item());
    auto& backend = recorder(*popover);
    auto* card = popover->named(QStringLiteral("incidentSummaryCard"));
    QVERIFY(card);
    const auto button = [&] { return shown_step_button(*popover); };
    const QPoint spot = settled_step_button_spot(*popover);
    if (QTest::currentTestFailed()) return;
    QTest::mouseMove(&popover->window, spot);
    // The old process is ended and the new one not seen yet: the program is nowhere.
    backend.next_answer = leading("other", {"other"}, IncidentStage::Suspicious);
    QTest::mouseClick(&popover->window, Qt::LeftButton, {}, spot);
    QTRY_COMPARE_WITH_TIMEOUT(backend.actions, std::vector<std::string>{"restart fastleak"}, generous_ms);
    const auto on_card = [&](const QString& part) {
        return std::ranges::any_of(tembrix::test::visible_texts(card), [&](const QString& text) { return text.contains(part); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(on_card(QStringLiteral("fastleak is starting")), generous_ms);

    emit popover->backend->snapshot_published(new_instance());
    QTRY_VERIFY_WITH_TIMEOUT(on_card(QStringLiteral("3.3 MB")), generous_ms);
    QTRY_VERIFY_WITH_TIMEOUT(on_card(QStringLiteral("+11.8 MB/min over 1m")), generous_ms);
    for (const auto* old_figure : {"193.5 MB", "60.2", "2m"}) {
        QVERIFY2(!on_card(QString::fromLatin1(old_figure)), old_figure);
    }
    // Back in its place once the action's "Working" label gives way.
    QTRY_COMPARE_WITH_TIMEOUT(button()->mapToScene(QPointF(button()->width() / 2, button()->height() / 2)).toPoint(),
                              spot, generous_ms);
    QCOMPARE(warnings.take(), QStringList{});
}

namespace {

// The popover of a lead program whose size reads `size` wherever the engine writes it: the
// card's tiles, headline, evidence, facts and sentence, the rows' rates and lines, the summary
// and the footer's storage.
PopoverSnapshot sized(const std::string& size, IncidentStage stage) {
    PopoverSnapshot snapshot = leading("grower", {"grower", "steady", "stepper"}, stage);
    auto& incident = snapshot.incident;
    const std::string s = size;
    incident.headline = "grower.py grew to " + s + ", " + s + " in the last minute";
    incident.evidence_label = s + " in 3 samples";
    incident.primary_metrics = {{"Footprint", s}, {"Growth", "+" + s + "/min over 5m"}, {"Peak", s}};
    incident.decision_line = "Decision: probable leak in grower.py; it holds " + s + ", " + s + " more than its p90 of " +
                             s + " and " + s + " above an hour ago";
    incident.cause_line = "Cause: sustained growth of " + s + "/min over 5 minutes while idle, from " + s + " to " + s +
                          " with no release";
    incident.memory_line.reset();
    incident.change_line.reset();
    incident.action_rationale = "Safe next move: recover grower.py while it holds " + s + "; it took " + s +
                                " in the last minute and " + s + " the minute before";
    for (auto& row : snapshot.rows) {
        row.rate = "+" + s + "/min";
        row.explanation = "Holds " + s + " after growing by " + s + " in five minutes, " + s + " at its peak";
    }
    snapshot.summary_text = "grower.py holds " + s + " and grows by " + s + " a minute; 2 others hold " + s + " and " + s;
    snapshot.footer_telemetry.storage_text = "Using " + s + " of 512 MB: evidence " + s + ", history " + s;
    snapshot.footer_telemetry.prune_text = "Keeps 7 days; last prune freed " + s;
    return snapshot;
}

}  // namespace

void RootViewTest::growing_figures_move_no_control_data() {
    QTest::addColumn<bool>("focused");
    QTest::newRow("the focused card, the others folded into one row") << true;
    QTest::newRow("the card with a row per other suspect and the footer's chips") << false;
}

// The lead program grows from 9.9 MB to 1000.0 MB while the pointer rests on its card's button:
// every figure on screen follows, and no control of the popover moves by a pixel, nor does the
// window's height change.
void RootViewTest::growing_figures_move_no_control() {
    QFETCH(bool, focused);
    const IncidentStage stage = focused ? IncidentStage::Suspicious : IncidentStage::Normal;
    tembrix::test::WarningRecorder warnings;
    const auto popover = open_popover(engine_, sized("9.9 MB", stage));
    QVERIFY(popover->item());
    const auto button = [&] { return shown_step_button(*popover); };
    QTRY_VERIFY_WITH_TIMEOUT(button() != nullptr, generous_ms);
    // Settled: no control moves across two polls.
    QList<QRectF> last;
    QTRY_VERIFY_WITH_TIMEOUT(std::exchange(last, control_places(popover->item())) == control_places(popover->item()),
                             generous_ms);
    const QList<QRectF> before = control_places(popover->item());
    const int height_before = popover->window.height();
    QVERIFY(before.size() >= 3);
    QTest::mouseMove(&popover->window, button()->mapToScene(QPointF(button()->width() / 2, 6)).toPoint());

    for (const char* size : {"98.0 MB", "402.8 MB", "1000.0 MB"}) {
        emit popover->backend->snapshot_published(sized(size, stage));
        QTRY_VERIFY2_WITH_TIMEOUT(tembrix::test::visible_texts(popover->item()).contains(QString::fromLatin1(size)), size,
                                  generous_ms);
        QCOMPARE(control_places(popover->item()), before);
        QCOMPARE(popover->window.height(), height_before);
    }
    QCOMPARE(warnings.take(), QStringList{});
}

TEMBRIX_QTEST_MAIN(RootViewTest)
#include "root_view_test.moc"
