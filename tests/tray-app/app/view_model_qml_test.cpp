// The view model as QML sees it: every property readable under its QML name, and the
// invokables reaching the backend, with no QML warning.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include "app/popover_view_model.hpp"
#include "qml_test_support.hpp"
#include "view_model_fixtures.hpp"
#include "qt_test_main.hpp"

// Pulls in the static plugin of the Tembrix.App module. The probe imports that module only by name
// at run time, so without this reference the linker could drop the plugin and the import would
// fail.
Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)

using namespace std::chrono_literals;
using namespace tembrix::app_ui;
using tembrix::test::deliver_queued;
using tembrix::test::ScriptedBackend;

namespace {

// A stand-in for the popover's root view: it binds to the view model's properties and calls its
// invokables as the views do.
constexpr auto probe_qml = R"(
import QtQuick
import Tembrix.App

Item {
    required property PopoverViewModel viewModel

    readonly property string surface: viewModel.surface
    readonly property string summary: viewModel.activeSummaryText
    readonly property string firstKey: viewModel.snapshot.rows[0].key
    readonly property int rowCount: viewModel.snapshot.rows.length
    readonly property bool hasDetail: viewModel.snapshot.selectedDetail !== undefined
    readonly property var pendingActions: viewModel.pendingActions
    readonly property var pendingCommands: viewModel.pendingCommands
    readonly property var highlighted: viewModel.highlightedCriticalKeys
    readonly property string tooltipTitle: viewModel.activeVerdictTooltip ? viewModel.activeVerdictTooltip.title : ""
    readonly property bool hasFeedback: viewModel.visibleActionFeedback !== undefined
    readonly property bool hasHistory: viewModel.advancedHistory !== undefined
    readonly property bool loading: viewModel.isAdvancedHistoryLoading
    readonly property bool hasError: viewModel.advancedHistoryError !== undefined
    readonly property string motion: viewModel.motion
    readonly property int motionSerial: viewModel.motionSerial
    readonly property real refreshMs: viewModel.snapshot.refreshIntervalMs
    readonly property string storageMode: viewModel.snapshot.settings.storageMode
    readonly property string engineKind: viewModel.engineStatus ? viewModel.engineStatus.feedback.kind : ""
    readonly property string engineMessage: viewModel.engineStatus ? viewModel.engineStatus.feedback.message : ""
    readonly property string engineRetry: viewModel.engineStatus ? viewModel.engineStatus.retryLabel : ""

    function pressFirstAction() { viewModel.dispatch(viewModel.snapshot.rows[0].orderedActions[0]) }
    function exportReport() { viewModel.sendCommand("export_report") }
    function openHistory() { viewModel.toggleAdvancedHistory() }
    function pickOffender(key) { viewModel.loadAdvancedHistory(key) }
    function pickRow(key) { viewModel.selectDetail(key) }
    function chooseInterval(seconds) { viewModel.updateRefreshInterval(seconds) }
    function chooseMode(mode) { viewModel.updateStorageMode(mode) }
    function chooseCapture(enabled) { viewModel.updateEvidenceCaptureEnabled(enabled) }
    function dismissTooltip() { viewModel.dismissActiveVerdictTooltip() }
    function back() { viewModel.closeDetail() }
    function retryEngine() { viewModel.retryEngine() }
}
)";

}  // namespace

// Each test loads its own probe, drives it through QML functions or backend signals, then checks
// both ends: the properties the QML item shows and the lines the backend wrote down.
class ViewModelQmlTest : public QObject {
    Q_OBJECT

private slots:
    void properties_read_and_invokables_round_trip();
    void unreadable_arguments_are_refused_with_a_warning();
    void a_stopped_engine_shows_as_a_feedback_and_retry_reaches_the_backend();

private:
    // Members are destroyed in reverse order: the item goes first, while the model its bindings
    // read is still alive, then the model, then the test's hold on the backend. Keep this order.
    struct Probe {
        std::shared_ptr<ScriptedBackend> backend;
        std::unique_ptr<PopoverViewModel> model;
        std::unique_ptr<QObject> item;
    };
    Probe load(PopoverSnapshot initial);
    static void call(QObject* item, const char* function, const QVariant& argument = {});

    // Shared by all tests and outlives every local Probe, as a QML item must not outlive its
    // engine.
    QQmlEngine engine_;
};

// Builds backend, model and QML item in that order. The item is null when the QML does not load,
// so callers check it before use.
ViewModelQmlTest::Probe ViewModelQmlTest::load(PopoverSnapshot initial) {
    engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    Probe probe;
    probe.backend = std::make_shared<ScriptedBackend>(std::move(initial));
    probe.model = std::make_unique<PopoverViewModel>(probe.backend, VerdictTooltipCatalog::bundled(),
                                                     std::make_shared<MemoryVerdictTooltipDismissalStore>(), 10s, 4s,
                                                     std::make_shared<ManualScheduler>());
    // Hands over whatever the model's construction queued, so that the bindings are first
    // evaluated against a settled model.
    deliver_queued();
    QQmlComponent component(&engine_);
    // The source comes from memory; the URL only names it in error messages and serves as the base
    // for relative paths.
    component.setData(probe_qml, QUrl(QStringLiteral("qrc:/view_model_probe.qml")));
    // A required property has to be set during creation; setting it afterwards would be too late
    // and no item would be made. The probe owns the returned object.
    probe.item.reset(component.createWithInitialProperties(
        {{QStringLiteral("viewModel"), QVariant::fromValue(probe.model.get())}}));
    // QVERIFY returns without a value on failure and so cannot be used in a function that returns
    // a Probe. The QML errors are printed here and the caller's check fails the test.
    if (!probe.item) qWarning("%s", qPrintable(component.errorString()));
    return probe;
}

// An invalid variant, the default, means a call without arguments. A variant holding false is
// still valid, so chooseCapture(false) does pass its argument. Untyped QML function parameters are
// matched as QVariant, whatever the value inside. A failed check here leaves this helper only, not
// the test that called it.
void ViewModelQmlTest::call(QObject* item, const char* function, const QVariant& argument) {
    const bool called = argument.isValid()
        ? QMetaObject::invokeMethod(item, function, Q_ARG(QVariant, argument))
        : QMetaObject::invokeMethod(item, function);
    QVERIFY2(called, function);
}

void ViewModelQmlTest::properties_read_and_invokables_round_trip() {
    // Starts before the load, so that warnings from creating the item count as well as those from
    // later calls.
    tembrix::test::WarningRecorder warnings;
    auto initial = ScenarioLibrary::multi_row_suspect();
    // An open detail gives the later "back" call something to close.
    initial.selected_detail = ScenarioLibrary::detail(initial.rows[0].key, FindingSeverity::Suspect);
    // The button names its process; a start time in microseconds since the epoch is beyond a
    // 32-bit integer and goes through QML as a number.
    initial.rows[0].ordered_actions.at(0).instance = ActionInstance{.pid = 4242, .start_time_us = 1765950000123456};
    auto probe = load(initial);
    QVERIFY(probe.item);
    auto* item = probe.item.get();
    // A copy from before the first call. The calls below change the model's own snapshot, and the
    // expected values need the starting state.
    const auto shown = probe.model->snapshot();

    QCOMPARE(item->property("surface").toString(), QStringLiteral("live"));
    QCOMPARE(item->property("summary").toString(), QString::fromStdString(shown.summary_text));
    QCOMPARE(item->property("firstKey").toString(), QString::fromStdString(shown.rows[0].key));
    QCOMPARE(item->property("rowCount").toInt(), static_cast<int>(shown.rows.size()));
    QVERIFY(item->property("hasDetail").toBool());
    QVERIFY(!item->property("tooltipTitle").toString().isEmpty());
    QVERIFY(!item->property("hasFeedback").toBool());
    QVERIFY(!item->property("hasHistory").toBool());
    QVERIFY(!item->property("hasError").toBool());

    const auto& action = shown.rows[0].ordered_actions.at(0);
    call(item, "pressFirstAction");
    // The pending entry is made of action id and target only; the process named by the button goes
    // to the backend but not into this key.
    QCOMPARE(item->property("pendingActions").toStringList(),
             QStringList{QString::fromStdString(action.id + "::" + action.target_key)});
    call(item, "exportReport");
    QCOMPARE(item->property("pendingCommands").toStringList(), QStringList{"export_report"});
    call(item, "pickRow", QStringLiteral("some.key"));
    // Selecting a row reaches the backend as an action too, yet is not held as pending: the count
    // stays at the one pressed button.
    QCOMPARE(item->property("pendingActions").toStringList().size(), 1);

    call(item, "chooseInterval", 0.2);
    // 0.2 s is raised to 0.5 s: the snapshot shows 500 ms and the backend receives 0.5. The
    // scripted backend answers nothing, so the model has changed its snapshot by itself.
    QCOMPARE(item->property("refreshMs").toDouble(), 500.0);
    QCOMPARE(item->property("motion").toString(), QStringLiteral("settings"));
    call(item, "chooseMode", QStringLiteral("low"));
    QCOMPARE(item->property("storageMode").toString(), QStringLiteral("low"));
    call(item, "chooseCapture", !shown.settings.evidence_capture_enabled);

    // The serial is read before closing the detail, to show that the motion was announced anew and
    // not merely renamed.
    const auto serial = item->property("motionSerial").toInt();
    call(item, "back");
    QVERIFY(!item->property("hasDetail").toBool());
    QCOMPARE(item->property("motion").toString(), QStringLiteral("detailDismiss"));
    QVERIFY(item->property("motionSerial").toInt() > serial);

    call(item, "openHistory");
    QCOMPARE(item->property("surface").toString(), QStringLiteral("advanced"));
    QVERIFY(item->property("loading").toBool());
    QCOMPARE(item->property("summary").toString(), QStringLiteral("LOADING ADVANCED HISTORY"));
    // Calling the stored completion is the backend's answer. It takes effect at once, so no queued
    // delivery is needed before the next check.
    probe.backend->history_requests.back()(ScenarioLibrary::advanced_history());
    QVERIFY(item->property("hasHistory").toBool());
    call(item, "pickOffender", QStringLiteral("com.google.Chrome"));
    // back() is now the second request, the one for the picked offender; this one is answered with
    // a failure.
    probe.backend->history_requests.back()(std::unexpected(BackendRequestError{"no such offender"}));
    QVERIFY(item->property("hasError").toBool());
    // The probe exposes only whether there is an error, so the text is read from the model.
    QCOMPARE(probe.model->property("advancedHistoryError").toString(), QStringLiteral("no such offender"));

    const auto tooltip = item->property("tooltipTitle").toString();
    call(item, "dismissTooltip");
    // Another tooltip or none may follow; the test asks only that the dismissed title is gone.
    QVERIFY(item->property("tooltipTitle").toString() != tooltip);

    // The whole list is compared, so an extra, missing or reordered request fails. Dismissing the
    // tooltip adds no line. The start time 1765950000123456 is below 2^53, about 9.007e15, so a
    // QML number carries it without losing a digit.
    const std::vector<std::string> expected{
        "action " + action.id + " " + action.target_key + " 4242@1765950000123456",
        "command export_report",
        "action select_detail some.key",
        "refresh",
        "storage low",
        std::string("capture ") + (shown.settings.evidence_capture_enabled ? "false" : "true"),
        "action dismiss_detail " + initial.selected_detail->key,
        "history -",
        "history com.google.Chrome"};
    QCOMPARE(probe.backend->calls, expected);
    QCOMPARE(probe.backend->refresh_seconds, std::vector<double>{0.5});
    QCOMPARE(warnings.take(), QStringList{});
}

// Three bad arguments give three warnings, and nothing reaches the backend or stays pending.
void ViewModelQmlTest::unreadable_arguments_are_refused_with_a_warning() {
    auto probe = load(ScenarioLibrary::multi_row_suspect());
    QVERIFY(probe.item);
    // Created after the load, so that only the refused calls are counted.
    tembrix::test::WarningRecorder warnings;
    // The words are case-sensitive: "low" is accepted in the test above, "Low" is not.
    call(probe.item.get(), "chooseMode", QStringLiteral("Low"));
    // Called on the model directly, as the probe's own functions for commands and actions take no
    // argument.
    QMetaObject::invokeMethod(probe.model.get(), "sendCommand", Q_ARG(QString, QStringLiteral("reboot")));
    const QVariant not_an_action = QVariantMap{{QStringLiteral("id"), QStringLiteral("x")}};
    QMetaObject::invokeMethod(probe.model.get(), "dispatch", Q_ARG(QVariant, not_an_action));
    QCOMPARE(warnings.take().size(), 3);
    QVERIFY(probe.backend->calls.empty());
    QVERIFY(probe.model->pending_actions().empty());
    QVERIFY(probe.model->pending_commands().empty());
}

void ViewModelQmlTest::a_stopped_engine_shows_as_a_feedback_and_retry_reaches_the_backend() {
    tembrix::test::WarningRecorder warnings;
    auto probe = load(ScenarioLibrary::multi_row_suspect());
    QVERIFY(probe.item);
    auto* item = probe.item.get();
    // The probe turns a missing engine status into an empty string, so empty here means that there
    // is nothing to report.
    QCOMPARE(item->property("engineKind").toString(), QString());

    probe.backend->engine_ends({.cause = EngineExit::Cause::Signalled, .code = 9});
    QCOMPARE(item->property("engineKind").toString(), QStringLiteral("error"));
    QVERIFY2(item->property("engineMessage").toString().contains("killed by signal 9"),
             qPrintable(item->property("engineMessage").toString()));
    // After a kill the status offers no retry button; the label is empty.
    QCOMPARE(item->property("engineRetry").toString(), QString());

    // The engine's own end after the user quit it: no error look, and a way to start it again.
    probe.backend->engine_ends({.cause = EngineExit::Cause::Exited, .code = 0}, true);
    // The second stop replaces the first without a start in between, and by_user makes it a
    // warning.
    QCOMPARE(item->property("engineKind").toString(), QStringLiteral("warning"));
    QCOMPARE(item->property("engineRetry").toString(), QStringLiteral("Start engine"));
    call(item, "retryEngine");
    QCOMPARE(probe.backend->calls, std::vector<std::string>{"restart"});
    probe.backend->engine_starts();
    // The status is checked only after both the start and a new snapshot, which has to be
    // delivered from the queue first.
    probe.backend->publish(ScenarioLibrary::multi_row_suspect());
    deliver_queued();
    QCOMPARE(item->property("engineKind").toString(), QString());
    QCOMPARE(warnings.take(), QStringList{});
}

// The class is defined in this source file, so the moc output is included below it; without that
// its signals and slots code would not link.
TEMBRIX_QTEST_MAIN(ViewModelQmlTest)
#include "view_model_qml_test.moc"
