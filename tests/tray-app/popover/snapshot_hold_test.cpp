// What the popover shows while the pointer is over it: updates are drawn in the layout on screen,
// with current figures, and the new layout comes when the pointer leaves. A click lets no new
// layout in: an action's answer is drawn in the shape on screen too, so that the controls under
// the pointer stay those of the program clicked; a request to see something else is answered
// whole, even when an unrelated poll came first.
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "app/popover_view_model.hpp"
#include "backend/scenario_library.hpp"
#include "popover_root_logic.hpp"
#include "snapshot_hold.hpp"
#include "qt_test_main.hpp"

using tembrix::app_ui::action_answer_in_shown_layout;
using tembrix::app_ui::in_shown_layout;
using Request = tembrix::app_ui::SnapshotHoldState::Request;
using tembrix::app_ui::SnapshotHold;
using tembrix::app_ui::SnapshotHoldState;

namespace {

// "a1 b2": rows a and b, in that order, whose figures read "1" and "2".
QVariantMap value(const QString& rows) {
    QVariantList list;
    for (const auto& row : rows.split(u' ', Qt::SkipEmptyParts)) {
        list.push_back(QVariantMap{{QStringLiteral("key"), row.left(1)}, {QStringLiteral("rate"), row.mid(1)}});
    }
    return {{QStringLiteral("snapshot"), QVariantMap{{QStringLiteral("rows"), list}}}};
}

QString rows_of(const QVariantMap& shown) {
    QStringList rows;
    for (const auto& row : shown.value("snapshot").toMap().value("rows").toList()) {
        rows.push_back(row.toMap().value("key").toString() + row.toMap().value("rate").toString());
    }
    return rows.join(u' ');
}

QVariant json(const char* text) { return QJsonDocument::fromJson(text).toVariant(); }

// A backend that publishes what the test hands it and takes every request without answering.
class PublishingBackend : public tembrix::app_ui::TembrixBackend {
public:
    explicit PublishingBackend(tembrix::app_ui::PopoverSnapshot initial) : current_(std::move(initial)) {}
    [[nodiscard]] const tembrix::app_ui::PopoverSnapshot& current_snapshot() const override { return current_; }
    void publish(tembrix::app_ui::PopoverSnapshot snapshot) {
        current_ = std::move(snapshot);
        emit snapshot_published(current_);
        QCoreApplication::sendPostedEvents();
    }
    void dispatch_action(std::string, std::string) override {}
    void dispatch_command(tembrix::app_ui::ShellCommand) override {}
    void fetch_advanced_history(std::optional<std::string>, AdvancedHistoryCompletion) override {}
    void update_refresh_interval(double) override {}
    void update_storage_mode(tembrix::app_ui::SettingsStorageMode) override {}
    void update_evidence_capture_enabled(bool) override {}

private:
    tembrix::app_ui::PopoverSnapshot current_;
};

// A publishing backend that keeps every button it is asked to dispatch.
class RecordingBackend final : public PublishingBackend {
public:
    using PublishingBackend::PublishingBackend;
    void dispatch_descriptor(const tembrix::app_ui::ActionDescriptor& action) override { sent.push_back(action); }
    std::vector<tembrix::app_ui::ActionDescriptor> sent;
};

// A snapshot whose open detail, of `key`, has one Recover button and one suggested command with
// its Copy for the process `instance` names, and names `started` and `replaced` (JSON texts: an
// instance or null). The command names the process's pid and start time.
QVariantMap detail_with(const QString& key, const QString& instance, const QString& started, const QString& replaced) {
    const QString text = QStringLiteral(R"({"snapshot": {"selectedDetail": {"key": "%1", "actBlock": {"actions": [
        {"id": "recover", "label": "Recover", "style": "primary", "targetKey": "%1", "instance": %2}],
        "nextCommands": [{"command": "", "explanation": "Lists open files", "action":
        {"id": "copy_next_command_0", "label": "Copy", "style": "secondary", "targetKey": "%1", "instance": %2}}]},
        "startedInstance": %3, "replacedInstance": %4}}})")
                             .arg(key, instance, started, replaced);
    QVariantMap value = QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap();
    QVariantMap snapshot = value.value("snapshot").toMap();
    QVariantMap detail = snapshot.value("selectedDetail").toMap();
    QVariantMap block = detail.value("actBlock").toMap();
    QVariantList commands = block.value("nextCommands").toList();
    QVariantMap command = commands.value(0).toMap();
    const QVariantMap process = QJsonDocument::fromJson(instance.toUtf8()).toVariant().toMap();
    command.insert("command", QStringLiteral("lsof -p %1 # %2").arg(process.value("pid").toString(),
                                                                  process.value("startTimeUs").toString()));
    commands[0] = command;
    block.insert("nextCommands", commands);
    detail.insert("actBlock", block);
    snapshot.insert("selectedDetail", detail);
    value.insert("snapshot", snapshot);
    return value;
}

QVariant detail_button_instance(const QVariantMap& value) {
    return value.value("snapshot").toMap().value("selectedDetail").toMap().value("actBlock").toMap().value("actions")
        .toList().value(0).toMap().value("instance");
}

// The open detail's suggested command: its text and its Copy.
QVariantMap detail_command(const QVariantMap& value) {
    return value.value("snapshot").toMap().value("selectedDetail").toMap().value("actBlock").toMap().value("nextCommands")
        .toList().value(0).toMap();
}

// The all-clear snapshot with the detail of `key` (titled `title`) open: its Recover and Restart,
// and the incident's Recover, aim at `process`; the detail names `started` as started in place of
// `replaced`; with `copy_row`, a next-command row naming `process` with its Copy.
tembrix::app_ui::PopoverSnapshot detail_open_on(const std::string& key, const std::string& title,
                                                tembrix::app_ui::ActionInstance process,
                                                std::optional<tembrix::app_ui::ActionInstance> started,
                                                std::optional<tembrix::app_ui::ActionInstance> replaced,
                                                bool copy_row = false) {
    using namespace tembrix::app_ui;
    auto snapshot = ScenarioLibrary::all_clear();
    snapshot.destructive_confirmation.reset();
    snapshot.action_feedback.reset();
    snapshot.incident.key = key;
    snapshot.incident.next_action = ActionDescriptor{"recover", "Recover", ActionStyle::Primary, key, process};
    DetailSnapshot detail;
    detail.key = key;
    detail.title = title;
    detail.act_block.actions = {ActionDescriptor{"recover", "Recover", ActionStyle::Primary, key, process},
                                ActionDescriptor{"restart", "Restart", ActionStyle::Warning, key, process}};
    if (copy_row) {
        detail.act_block.next_commands = {
            {"lsof -p " + std::to_string(process.pid), "Lists open files",
             ActionDescriptor{"copy_next_command_0", "Copy", ActionStyle::Secondary, key, process}}};
    }
    detail.started_instance = started;
    detail.replaced_instance = replaced;
    snapshot.selected_detail = detail;
    return snapshot;
}

// The open detail's button at `index` as the hold shows it, and the pid of the process it aims at.
QVariantMap shown_detail_button(const SnapshotHold& hold, int index) {
    return hold.shown().value("snapshot").toMap().value("selectedDetail").toMap().value("actBlock").toMap()
        .value("actions").toList().value(index).toMap();
}
int instance_pid(const QVariantMap& button) { return button.value("instance").toMap().value("pid").toInt(); }

// The view model over `backend`, with the popover's hold taking every snapshot it publishes, as
// the root view feeds it.
struct HeldViewModel {
    explicit HeldViewModel(std::shared_ptr<tembrix::app_ui::TembrixBackend> backend)
        : model(std::move(backend), {}, std::make_shared<tembrix::app_ui::MemoryVerdictTooltipDismissalStore>(),
                std::chrono::seconds(10), std::chrono::seconds(4), std::make_shared<tembrix::app_ui::ManualScheduler>()) {
        QObject::connect(&model, &tembrix::app_ui::PopoverViewModel::snapshot_changed, &hold, [this] {
            hold.set_incoming({{QStringLiteral("snapshot"), model.property("snapshot")}});
        });
        QCoreApplication::sendPostedEvents();
    }
    // A click on a button the hold shows: the hold hears of it first, then the request goes out and
    // `live` answers it.
    void click(const QVariantMap& button, tembrix::app_ui::TembrixBackend& live) {
        hold.userActed(button.value("id").toString());
        model.dispatch(QVariant(button));
        emit live.request_answered();
        QCoreApplication::sendPostedEvents();
    }

    tembrix::app_ui::PopoverViewModel model;
    SnapshotHold hold;
};

}  // namespace

class SnapshotHoldTest : public QObject {
    Q_OBJECT

private slots:
    // Each step is "in" or "out" (the pointer enters or leaves), "act" (a person's action goes
    // out), "see" (a request to see something else goes out), rows the live side offers (see
    // value()), or rows after "!" (the answer to a request); `shown` lists the rows on screen
    // after each step.
    void steps_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("holding");
        QTest::newRow("without the pointer every update shows whole")
            << QStringList{"a1", "a2 b1", "b3"} << QStringList{"a1", "a2 b1", "b3"} << false;
        QTest::newRow("the first value shows even under the pointer")
            << QStringList{"in", "a1 b1"} << QStringList{"", "a1 b1"} << false;
        QTest::newRow("under the pointer the rows keep their places while their figures update")
            << QStringList{"a1 b1", "in", "a2 b2", "b3 a3", "a4", "out"}
            << QStringList{"a1 b1", "a1 b1", "a2 b2", "a3 b3", "a4 b3", "a4"} << false;
        QTest::newRow("a new row waits for the pointer to leave")
            << QStringList{"a1", "in", "a2 c1", "a3 c2", "out"} << QStringList{"a1", "a1", "a2", "a3", "a3 c2"}
            << false;
        QTest::newRow("a request to see is answered whole after a poll that answers nothing")
            << QStringList{"a1", "in", "see", "a2 b1", "!b2 a3", "a4 b3", "a5 b4 c1"}
            << QStringList{"a1", "a1", "a1", "a2", "b2 a3", "b3 a4", "b4 a5"} << true;
        QTest::newRow("an answer equal to what is shown leaves no pass for the next poll")
            << QStringList{"a1", "in", "see", "!a1", "a2 b1"} << QStringList{"a1", "a1", "a1", "a1", "a2"} << true;
        QTest::newRow("a click lets no waiting layout in, and an action's answer keeps the shape")
            << QStringList{"a1", "in", "a2 b1", "act", "!b2 a3", "out"}
            << QStringList{"a1", "a1", "a2", "a2", "a3", "b2 a3"} << false;
        QTest::newRow("a request to see answered, the next action's answer keeps the shape again")
            << QStringList{"a1", "in", "see", "!b1 a2", "act", "!a3", "out"}
            << QStringList{"a1", "a1", "a1", "b1 a2", "b1 a2", "b1 a3", "a3"} << false;
        QTest::newRow("an update back to the shown layout drops the waiting one")
            << QStringList{"a1", "in", "a2 b1", "a3", "out"} << QStringList{"a1", "a1", "a2", "a3", "a3"} << false;
        QTest::newRow("leaving with nothing waiting changes nothing")
            << QStringList{"a1", "in", "out"} << QStringList{"a1", "a1", "a1"} << false;
    }
    void steps() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        QFETCH(bool, holding);
        QCOMPARE(steps.size(), shown.size());
        SnapshotHoldState state;
        QString on_screen;
        for (qsizetype index = 0; index < steps.size(); ++index) {
            const QString& step = steps[index];
            std::optional<QVariantMap> next;
            if (step == u"in" || step == u"out") {
                next = state.set_pointer_inside(step == u"in");
            } else if (step == u"act" || step == u"see") {
                state.user_acted(step == u"see" ? Request::Look : Request::Action);
            } else if (step.startsWith(u'!')) {
                state.answer_coming();
                next = state.offer(value(step.mid(1)));
            } else {
                next = state.offer(value(step));
            }
            if (next) on_screen = rows_of(*next);
            QVERIFY2(on_screen == shown[index], qPrintable(QStringLiteral("after step %1 (%2): %3 shown, %4 expected")
                                                              .arg(index + 1)
                                                              .arg(step, on_screen, shown[index])));
        }
        QCOMPARE(state.holding(), holding);
    }

    // An update drawn in the shape on screen: what would add, remove or move a line, an entry or
    // a button stays as shown; figures and texts in place are the update's.
    void updates_keep_the_shape_on_screen_data() {
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QVariant>("incoming");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("texts and figures in place are taken")
            << json(R"({"headroom": "6.1 GB", "fraction": 0.4, "lines": ["a", "b"]})")
            << json(R"({"headroom": "5.9 GB", "fraction": 0.5, "lines": ["c", "d"]})")
            << json(R"({"headroom": "5.9 GB", "fraction": 0.5, "lines": ["c", "d"]})");
        QTest::newRow("a line that appears or goes stays as shown")
            << json(R"({"impactLine": null, "causeLine": "grows", "headline": "x"})")
            << json(R"({"impactLine": "rising", "causeLine": null, "headline": "y"})")
            << json(R"({"impactLine": null, "causeLine": "grows", "headline": "y"})");
        QTest::newRow("a new timeline entry waits; the entries shown keep their texts")
            << json(R"({"timeline": [{"title": "Flagged"}], "metricLine": "1.0 GB"})")
            << json(R"({"timeline": [{"title": "Flagged"}, {"title": "Captured"}], "metricLine": "1.2 GB"})")
            << json(R"({"timeline": [{"title": "Flagged"}], "metricLine": "1.2 GB"})");
        QTest::newRow("the header's count stays with rows kept in place, and follows rows that are the update's")
            << json(R"({"systemState": {"scopeLabel": "2 families · 2 watched", "headroom": "6 GB"},
                        "rows": [{"key": "a", "rate": "1"}, {"key": "b", "rate": "1"}],
                        "next": {"systemState": {"scopeLabel": "2 families · 2 watched"},
                                 "rows": [{"key": "a", "rate": "1"}]}})")
            << json(R"({"systemState": {"scopeLabel": "1 family · 1 watched", "headroom": "5 GB"},
                        "rows": [{"key": "a", "rate": "2"}],
                        "next": {"systemState": {"scopeLabel": "1 family · 1 suspect"},
                                 "rows": [{"key": "a", "rate": "2"}]}})")
            << json(R"({"systemState": {"scopeLabel": "2 families · 2 watched", "headroom": "5 GB"},
                        "rows": [{"key": "a", "rate": "2"}, {"key": "b", "rate": "1"}],
                        "next": {"systemState": {"scopeLabel": "1 family · 1 suspect"},
                                 "rows": [{"key": "a", "rate": "2"}]}})");
        QTest::newRow("the card's stage, which picks the layout below it, stays as shown")
            << json(R"({"incident": {"key": "a", "stage": "suspicious", "stageLabel": "Suspicious"}})")
            << json(R"({"incident": {"key": "a", "stage": "normal", "stageLabel": "Normal"}})")
            << json(R"({"incident": {"key": "a", "stage": "suspicious", "stageLabel": "Suspicious"}})");
        QTest::newRow("a card whose offered step changes keeps its button with its sentence; its figures follow")
            << json(R"({"incident": {"key": "a", "stage": "strongSignal", "headline": "a grows",
                                     "nextAction": {"id": "wrap", "label": "Wrap & capture", "targetKey": "a"},
                                     "actionRationale": "Safe next move: wrap a", "metricLine": "45.7 MB footprint",
                                     "primaryMetrics": [{"label": "Footprint", "value": "45.7 MB"}]}})")
            << json(R"({"incident": {"key": "a", "stage": "strongSignal", "headline": "a holds",
                                     "nextAction": {"id": "inspect", "label": "Inspect", "targetKey": "a"},
                                     "actionRationale": "Try recovery after captured evidence", "metricLine": "51.7 MB footprint",
                                     "primaryMetrics": [{"label": "Footprint", "value": "51.7 MB"}]}})")
            << json(R"({"incident": {"key": "a", "stage": "strongSignal", "headline": "a grows",
                                     "nextAction": {"id": "wrap", "label": "Wrap & capture", "targetKey": "a"},
                                     "actionRationale": "Safe next move: wrap a", "metricLine": "51.7 MB footprint",
                                     "primaryMetrics": [{"label": "Footprint", "value": "51.7 MB"}]}})");
        QTest::newRow("a card whose stage changes keeps its headline beside its button; a gone tile is blank")
            << json(R"({"incident": {"key": "a", "stage": "suspicious", "headline": "a grows",
                                     "nextAction": {"id": "restart", "label": "Restart", "targetKey": "a"},
                                     "primaryMetrics": [{"label": "Footprint", "value": "98.0 MB"}]}})")
            << json(R"({"incident": {"key": "a", "stage": "actionTaken", "headline": "All clear", "nextAction": null,
                                     "primaryMetrics": [{"label": "Available", "value": "6.1 GB"}]}})")
            << json(R"({"incident": {"key": "a", "stage": "suspicious", "headline": "a grows",
                                     "nextAction": {"id": "restart", "label": "Restart", "targetKey": "a"},
                                     "primaryMetrics": [{"label": "Footprint", "value": ""}]}})");
        QTest::newRow("a wrapped run's capture changes the stage as a tile goes; the footprint follows, the gone tile blank")
            << json(R"({"incident": {"key": "a", "stage": "evidenceRunning", "headline": "a is running wrapped",
                                     "nextAction": {"id": "select_detail", "label": "Inspect evidence", "targetKey": "a"},
                                     "primaryMetrics": [{"label": "Footprint", "value": "45.6 MB"},
                                                        {"label": "Growth", "value": "+18.8 MB/min over 7s"},
                                                        {"label": "CPU", "value": "2.9%"}]}})")
            << json(R"({"incident": {"key": "a", "stage": "evidenceCaptured", "headline": "a has evidence",
                                     "nextAction": {"id": "recover", "label": "Recover", "targetKey": "a"},
                                     "primaryMetrics": [{"label": "Footprint", "value": "51.7 MB"},
                                                        {"label": "Growth", "value": "+18.5 MB/min over 26s"}]}})")
            << json(R"({"incident": {"key": "a", "stage": "evidenceRunning", "headline": "a is running wrapped",
                                     "nextAction": {"id": "select_detail", "label": "Inspect evidence", "targetKey": "a"},
                                     "primaryMetrics": [{"label": "Footprint", "value": "51.7 MB"},
                                                        {"label": "Growth", "value": "+18.5 MB/min over 26s"},
                                                        {"label": "CPU", "value": ""}]}})");
        QTest::newRow("a card whose label of the same step changes keeps the button it drew")
            << json(R"({"incident": {"key": "a", "nextAction": {"id": "wrap", "label": "Wrap & capture", "targetKey": "a"},
                                     "actionRationale": "x"}})")
            << json(R"({"incident": {"key": "a", "nextAction": {"id": "wrap", "label": "Wrap & capture again", "targetKey": "a"},
                                     "actionRationale": "y"}})")
            << json(R"({"incident": {"key": "a", "nextAction": {"id": "wrap", "label": "Wrap & capture", "targetKey": "a"},
                                     "actionRationale": "x"}})");
        QTest::newRow("a card whose program is gone stays whole")
            << json(R"({"incident": {"key": "a", "headline": "a grows"}})")
            << json(R"({"incident": {"key": null, "headline": "All clear"}})")
            << json(R"({"incident": {"key": "a", "headline": "a grows"}})");
        QTest::newRow("a card that stands for another program stays whole")
            << json(R"({"incident": {"key": "a", "headline": "a grows"}})")
            << json(R"({"incident": {"key": "b", "headline": "b grows"}})")
            << json(R"({"incident": {"key": "a", "headline": "a grows"}})");
        QTest::newRow("a button keeps its action under the pointer, its label current")
            << json(R"({"actions": [{"id": "capture", "label": "Capture evidence", "targetKey": "a"}]})")
            << json(R"({"actions": [{"id": "recover", "label": "Recover", "targetKey": "a"}]})")
            << json(R"({"actions": [{"id": "capture", "label": "Capture evidence", "targetKey": "a"}]})");
        // A button that ends or relaunches a program names the process it was drawn for: one that
        // names another process (a new copy under the key, or another copy that took the lead) is
        // another button, and the one shown stays, whatever else of it changed.
        QTest::newRow("a button that names another process stays as shown")
            << json(R"({"actions": [{"id": "recover", "label": "Recover", "targetKey": "a",
                                     "instance": {"pid": 41, "startTimeUs": 1765950000123456}}]})")
            << json(R"({"actions": [{"id": "recover", "label": "Recover now", "targetKey": "a",
                                     "instance": {"pid": 97, "startTimeUs": 1765950099000000}}]})")
            << json(R"({"actions": [{"id": "recover", "label": "Recover", "targetKey": "a",
                                     "instance": {"pid": 41, "startTimeUs": 1765950000123456}}]})");
        QTest::newRow("a pid taken again by a later process is another process")
            << json(R"({"action": {"id": "restart", "targetKey": "a", "instance": {"pid": 41, "startTimeUs": 5}}})")
            << json(R"({"action": {"id": "restart", "targetKey": "a", "instance": {"pid": 41, "startTimeUs": 9}}})")
            << json(R"({"action": {"id": "restart", "targetKey": "a", "instance": {"pid": 41, "startTimeUs": 5}}})");
        QTest::newRow("a button that names a process where it named none, or none where it named one, stays")
            << json(R"({"actions": [{"id": "recover", "targetKey": "a"},
                                    {"id": "restart", "targetKey": "a", "instance": {"pid": 41, "startTimeUs": 5}}]})")
            << json(R"({"actions": [{"id": "recover", "targetKey": "a", "instance": {"pid": 41, "startTimeUs": 5}},
                                    {"id": "restart", "targetKey": "a"}]})")
            << json(R"({"actions": [{"id": "recover", "targetKey": "a"},
                                    {"id": "restart", "targetKey": "a", "instance": {"pid": 41, "startTimeUs": 5}}]})");
        QTest::newRow("a button for the same process takes its current label")
            << json(R"({"action": {"id": "recover", "label": "Quit a · could free up to 1 GB", "targetKey": "a",
                                   "instance": {"pid": 41, "startTimeUs": 5}}})")
            << json(R"({"action": {"id": "recover", "label": "Quit a · could free up to 2 GB", "targetKey": "a",
                                   "instance": {"pid": 41, "startTimeUs": 5}}})")
            << json(R"({"action": {"id": "recover", "label": "Quit a · could free up to 2 GB", "targetKey": "a",
                                   "instance": {"pid": 41, "startTimeUs": 5}}})");
        QTest::newRow("a card whose button names another copy keeps its button and the sentence beside it")
            << json(R"({"incident": {"key": "a", "headline": "a grows", "actionRationale": "Recover a",
                                     "nextAction": {"id": "recover", "targetKey": "a",
                                                    "instance": {"pid": 41, "startTimeUs": 5}}}})")
            << json(R"({"incident": {"key": "a", "headline": "a is new", "actionRationale": "Recover the new a",
                                     "nextAction": {"id": "recover", "targetKey": "a",
                                                    "instance": {"pid": 97, "startTimeUs": 9}}}})")
            << json(R"({"incident": {"key": "a", "headline": "a grows", "actionRationale": "Recover a",
                                     "nextAction": {"id": "recover", "targetKey": "a",
                                                    "instance": {"pid": 41, "startTimeUs": 5}}}})");
        QTest::newRow("a row whose buttons name another copy keeps them; its figures follow")
            << json(R"({"rows": [{"key": "a", "rate": "1",
                                  "orderedActions": [{"id": "select_detail", "label": "Inspect", "targetKey": "a"},
                                                     {"id": "recover", "label": "Recover", "targetKey": "a",
                                                      "instance": {"pid": 41, "startTimeUs": 5}}]}]})")
            << json(R"({"rows": [{"key": "a", "rate": "2",
                                  "orderedActions": [{"id": "select_detail", "label": "Inspect", "targetKey": "a"},
                                                     {"id": "recover", "label": "Recover", "targetKey": "a",
                                                      "instance": {"pid": 97, "startTimeUs": 9}}]}]})")
            << json(R"({"rows": [{"key": "a", "rate": "2",
                                  "orderedActions": [{"id": "select_detail", "label": "Inspect", "targetKey": "a"},
                                                     {"id": "recover", "label": "Recover", "targetKey": "a",
                                                      "instance": {"pid": 41, "startTimeUs": 5}}]}]})");
        QTest::newRow("a sparkline's samples are taken whole")
            << json(R"({"samples": [1, 2, 3]})") << json(R"({"samples": [2, 3, 4, 5]})")
            << json(R"({"samples": [2, 3, 4, 5]})");
        QTest::newRow("keyed rows keep their order; a gone row stays; a new one waits")
            << json(R"({"rows": [{"key": "a", "rate": "1"}, {"key": "b", "rate": "1"}]})")
            << json(R"({"rows": [{"key": "c", "rate": "9"}, {"key": "a", "rate": "2"}]})")
            << json(R"({"rows": [{"key": "a", "rate": "2"}, {"key": "b", "rate": "1"}]})");
        QTest::newRow("the card's tiles follow their labels while a tile comes or goes; a gone one is blank")
            << json(R"({"primaryMetrics": [{"label": "Footprint", "value": "50.6 MB"}, {"label": "CPU", "value": "12%"},
                                           {"label": "Growth", "value": "+8.0 MB/min"}]})")
            << json(R"({"primaryMetrics": [{"label": "Footprint", "value": "98.0 MB"}, {"label": "Growth", "value": "+9.1 MB/min"},
                                           {"label": "Age", "value": "1m"}]})")
            << json(R"({"primaryMetrics": [{"label": "Footprint", "value": "98.0 MB"}, {"label": "CPU", "value": ""},
                                           {"label": "Growth", "value": "+9.1 MB/min"}]})");
        QTest::newRow("records whose labels repeat keep the shape on screen")
            << json(R"({"timeline": [{"label": "Action", "title": "Copied"}, {"label": "Action", "title": "Copied"}]})")
            << json(R"({"timeline": [{"label": "Action", "title": "Copied"}]})")
            << json(R"({"timeline": [{"label": "Action", "title": "Copied"}, {"label": "Action", "title": "Copied"}]})");
        QTest::newRow("the first rows wait while none are shown")
            << json(R"({"rows": []})") << json(R"({"rows": [{"key": "a", "rate": "1"}]})") << json(R"({"rows": []})");
    }
    void updates_keep_the_shape_on_screen() {
        QFETCH(QVariant, shown);
        QFETCH(QVariant, incoming);
        QFETCH(QVariant, expected);
        const QVariant merged = in_shown_layout(shown, incoming);
        QVERIFY2(merged == expected, QJsonDocument::fromVariant(merged).toJson(QJsonDocument::Compact).constData());
    }

    // A list held under the pointer is one update's: the one shown, or the new one whole. Lines
    // taken by their place from a list that lost its first line showed the last one twice; one
    // that gained a line at the top dropped the last one unseen.
    void a_held_list_is_one_updates_data() {
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QVariant>("incoming");
        QTest::addColumn<QVariant>("expected");
        const char* const reasons = R"({"whyLines": ["grew 300 MB in 10 min", "above its usual p90", "swap is rising"]})";
        QTest::newRow("reasons that lose their first line stay as shown")
            << json(reasons) << json(R"({"whyLines": ["above its usual p90", "swap is rising"]})") << json(reasons);
        QTest::newRow("reasons that gain a line at the top come whole while the card draws as many")
            << json(reasons)
            << json(R"({"whyLines": ["idle CPU", "grew 310 MB in 10 min", "above its usual p90", "swap is rising"]})")
            << json(R"({"whyLines": ["idle CPU", "grew 310 MB in 10 min", "above its usual p90", "swap is rising"]})");
        QTest::newRow("reasons that shift by one in the same count are the update's")
            << json(reasons) << json(R"({"whyLines": ["above its usual p90", "swap is rising", "idle CPU"]})")
            << json(R"({"whyLines": ["above its usual p90", "swap is rising", "idle CPU"]})");
        QTest::newRow("a detail's evidence that loses its last line stays as shown")
            << json(R"({"evidenceLines": ["pid 41", "RSS 1.4 GB"]})") << json(R"({"evidenceLines": ["pid 41"]})")
            << json(R"({"evidenceLines": ["pid 41", "RSS 1.4 GB"]})");
        const char* const timeline = R"({"timeline": [{"label": "Now", "title": "Grows", "detail": "+9.1 MB/min"},
                                                     {"label": "2m ago", "title": "Flagged", "detail": "score 61"}]})";
        QTest::newRow("a timeline that gains an entry at the top stays as shown")
            << json(timeline)
            << json(R"({"timeline": [{"label": "Now", "title": "Restarted", "detail": "pid 77"},
                                     {"label": "1m ago", "title": "Grows", "detail": "+9.4 MB/min"},
                                     {"label": "2m ago", "title": "Flagged", "detail": "score 61"}]})")
            << json(timeline);
        QTest::newRow("a timeline that loses an entry stays as shown")
            << json(timeline) << json(R"({"timeline": [{"label": "Now", "title": "Grows", "detail": "+9.8 MB/min"}]})")
            << json(timeline);
        QTest::newRow("a timeline of the same entries is the update's, in the order shown")
            << json(timeline)
            << json(R"({"timeline": [{"label": "2m ago", "title": "Flagged", "detail": "score 64"},
                                     {"label": "Now", "title": "Grows", "detail": "+9.8 MB/min"}]})")
            << json(R"({"timeline": [{"label": "Now", "title": "Grows", "detail": "+9.8 MB/min"},
                                     {"label": "2m ago", "title": "Flagged", "detail": "score 64"}]})");
    }
    void a_held_list_is_one_updates() {
        QFETCH(QVariant, shown);
        QFETCH(QVariant, incoming);
        QFETCH(QVariant, expected);
        const QVariant merged = in_shown_layout(shown, incoming);
        QVERIFY2(merged == expected, QJsonDocument::fromVariant(merged).toJson(QJsonDocument::Compact).constData());
    }

    // A program restarted (or relaunched under the tracer) while the pointer rests on its card:
    // the card keeps the stage and button it drew, and every figure of it is one instance's, from
    // one reading: the new one's, or the old one's whole while a list of lines changes its length. The old card showed the new process's tiles beside the old
    // one's trend, amount and estimate, and an age tile of 2m that later read 1m.
    void a_relaunched_card_shows_one_instance() {
        const QVariant old_instance = json(R"({"incident": {"key": "fastleak", "stage": "strongSignal",
            "headline": "fastleak is the lead memory suspect",
            "nextAction": {"id": "capture_stronger_evidence", "label": "Wrap & capture", "style": "primary",
                           "targetKey": "fastleak"},
            "actionRationale": "Safe next move: relaunch fastleak under wrap mode",
            "primaryMetrics": [{"label": "Footprint", "value": "193.5 MB"},
                               {"label": "Growth", "value": "+60.2 MB/min over 2m"}, {"label": "Age", "value": "2m"}],
            "metricLine": "193.5 MB footprint · +60.2 MB/min over 2m · age 2m",
            "changeLine": "Changed: 2m trend +60.2 MB/min; about +120.3 MB over 2m; ~5.1h until RAM full",
            "causeLine": "Cause: fastleak; trending +60.2 MB/min over 2m",
            "impactLine": "Impact: 193.5 MB is 4% of used memory",
            "contextLines": ["age: 2m", "peak: 193.5 MB · background: 1 process"],
            "confidenceLabel": "High confidence · score 81"}})");
        const QVariant new_instance = json(R"({"incident": {"key": "fastleak", "stage": "evidenceRunning",
            "headline": "fastleak is running wrapped",
            "nextAction": {"id": "select_detail", "label": "Inspect evidence", "style": "secondary",
                           "targetKey": "fastleak"},
            "actionRationale": "Safe next move: inspect wrapped evidence",
            "primaryMetrics": [{"label": "Footprint", "value": "3.3 MB"},
                               {"label": "Growth", "value": "+1182.1 MB/min over 1m"}],
            "metricLine": "3.3 MB footprint · +1182.1 MB/min over 1m",
            "changeLine": "Changed: wrapped probe launched; evidence artifact pending; current trend +1182.1 MB/min",
            "causeLine": "Cause: fastleak; trending +1182.1 MB/min over 1m",
            "impactLine": "Impact: 3.3 MB is 0% of used memory",
            "contextLines": ["peak: 3.3 MB · background: 1 process", "wrapped probe active"],
            "confidenceLabel": "Medium confidence · score 40"}})");
        const QVariantMap merged = in_shown_layout(old_instance, new_instance).toMap().value("incident").toMap();
        const QVariantMap before = old_instance.toMap().value("incident").toMap();
        const QVariantMap after = new_instance.toMap().value("incident").toMap();
        for (const char* name : {"stage", "headline", "nextAction", "actionRationale"}) {
            QVERIFY2(merged.value(name) == before.value(name), name);
        }
        for (const char* name : {"metricLine", "changeLine", "causeLine", "impactLine", "contextLines", "confidenceLabel"}) {
            QVERIFY2(merged.value(name) == after.value(name), name);
        }
        QCOMPARE(merged.value("primaryMetrics"),
                 json(R"([{"label": "Footprint", "value": "3.3 MB"}, {"label": "Growth", "value": "+1182.1 MB/min over 1m"},
                          {"label": "Age", "value": ""}])"));

        // A list of lines one line short comes whole with the other figures while the card
        // draws as many tiles and facts: "swap" is never shown twice, nor a line dropped unseen.
        QVariantMap shorter = after;
        shorter.insert("whyLines", QStringList{"above its usual p90", "swap is rising"});
        QVariantMap shown_why = before;
        shown_why.insert("whyLines", QStringList{"grew 300 MB in 10 min", "above its usual p90", "swap is rising"});
        const QVariantMap followed =
            in_shown_layout(QVariantMap{{"incident", shown_why}}, QVariantMap{{"incident", shorter}})
                .toMap().value("incident").toMap();
        for (const char* name : {"whyLines", "metricLine", "changeLine", "contextLines", "confidenceLabel"}) {
            QVERIFY2(followed.value(name) == shorter.value(name), name);
        }

        // A reading that would draw a fact row fewer (no cause line) cannot stand in the shown
        // card: then no figure follows, tiles included, and the card keeps the old reading whole.
        QVariantMap fewer = after;
        fewer.remove("causeLine");
        const QVariantMap kept =
            in_shown_layout(old_instance, QVariantMap{{"incident", fewer}}).toMap().value("incident").toMap();
        for (const char* name : {"primaryMetrics", "metricLine", "changeLine", "causeLine", "impactLine",
                                 "contextLines", "confidenceLabel"}) {
            QVERIFY2(kept.value(name) == before.value(name), name);
        }
    }

    // The answer to an action, as drawn while the pointer rests: the card and rows of the programs
    // on screen stay (so a second click on the spot reaches the same program), with their figures
    // current; a confirmation the action opens or closes does so at once.
    void an_actions_answer_keeps_the_programs_under_the_pointer_data() {
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QVariant>("incoming");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("the recovered program's card stays where the next lead's would come")
            << json(R"({"snapshot": {"incident": {"key": "a", "nextAction": {"id": "recover", "targetKey": "a"}},
                                     "rows": [{"key": "a", "rate": "1"}, {"key": "b", "rate": "1"}]}})")
            << json(R"({"snapshot": {"incident": {"key": "b", "nextAction": {"id": "recover", "targetKey": "b"}},
                                     "rows": [{"key": "b", "rate": "2"}]}})")
            << json(R"({"snapshot": {"incident": {"key": "a", "nextAction": {"id": "recover", "targetKey": "a"}},
                                     "rows": [{"key": "a", "rate": "1"}, {"key": "b", "rate": "2"}]}})");
        QTest::newRow("a confirmation opens at once")
            << json(R"({"snapshot": {"destructiveConfirmation": null, "summary": "x"}})")
            << json(R"({"snapshot": {"destructiveConfirmation": {"title": "Force quit a?"}, "summary": "y"}})")
            << json(R"({"snapshot": {"destructiveConfirmation": {"title": "Force quit a?"}, "summary": "y"}})");
        QTest::newRow("a confirmation closes at once")
            << json(R"({"snapshot": {"destructiveConfirmation": {"title": "Force quit a?"}}})")
            << json(R"({"snapshot": {}})") << json(R"({"snapshot": {}})");
    }
    void an_actions_answer_keeps_the_programs_under_the_pointer() {
        QFETCH(QVariant, shown);
        QFETCH(QVariant, incoming);
        QFETCH(QVariant, expected);
        const QVariant merged = action_answer_in_shown_layout(shown.toMap(), incoming.toMap());
        QVERIFY2(merged == expected, QJsonDocument::fromVariant(merged).toJson(QJsonDocument::Compact).constData());
    }

    // The answer to a Copy adds an entry to the open detail's timeline, which stands above its
    // actions: with the pointer resting it waits, so a second Copy lands on the same button, and
    // comes when the pointer leaves. The rest of the answer shows at once; an answer that opens
    // another detail shows whole.
    void an_answer_adds_no_timeline_entry_above_the_actions() {
        const auto detail = [](const char* key, std::initializer_list<const char*> entries, const char* feedback) {
            QVariantList timeline;
            for (const auto* entry : entries) timeline.push_back(QVariantMap{{QStringLiteral("title"), entry}});
            return QVariantMap{{QStringLiteral("snapshot"),
                                QVariantMap{{QStringLiteral("actionFeedback"), feedback},
                                            {QStringLiteral("selectedDetail"),
                                             QVariantMap{{QStringLiteral("key"), key},
                                                         {QStringLiteral("timeline"), timeline}}}}}};
        };
        const auto entries = [](const QVariantMap& shown) {
            QStringList titles;
            const auto detail = shown.value("snapshot").toMap().value("selectedDetail").toMap();
            for (const auto& entry : detail.value("timeline").toList()) titles.push_back(entry.toMap().value("title").toString());
            return detail.value("key").toString() + ":" + titles.join(u',');
        };
        const auto feedback = [](const QVariantMap& shown) {
            return shown.value("snapshot").toMap().value("actionFeedback").toString();
        };
        SnapshotHoldState state;
        (void)state.offer(detail("a", {"Flagged"}, ""));
        (void)state.set_pointer_inside(true);
        state.user_acted(Request::Action);
        state.answer_coming();
        auto next = state.offer(detail("a", {"Flagged", "Copied"}, "Copied 1"));
        QVERIFY(next);
        QCOMPARE(entries(*next), QStringLiteral("a:Flagged"));
        QCOMPARE(feedback(*next), QStringLiteral("Copied 1"));
        QVERIFY(state.holding());
        state.user_acted(Request::Action);
        state.answer_coming();
        next = state.offer(detail("a", {"Flagged", "Copied", "Copied"}, "Copied 2"));
        QCOMPARE(entries(*next), QStringLiteral("a:Flagged"));
        QCOMPARE(feedback(*next), QStringLiteral("Copied 2"));
        next = state.set_pointer_inside(false);
        QVERIFY(next);
        QCOMPARE(entries(*next), QStringLiteral("a:Flagged,Copied,Copied"));

        (void)state.set_pointer_inside(true);
        state.user_acted(Request::Look);
        state.answer_coming();
        next = state.offer(detail("b", {"Flagged", "Watched"}, ""));
        QCOMPARE(entries(*next), QStringLiteral("b:Flagged,Watched"));
        QVERIFY(!state.holding());
    }

    // The view model and the hold joined as the root view joins them. A card held under a resting
    // pointer whose program ended stays off, with the button of the process it showed, when a new
    // copy of the program shows under its key; once the pointer leaves, the new copy is shown with
    // its own button, on.
    void a_held_card_whose_program_ended_stays_off_for_a_new_copy() {
        using namespace tembrix::app_ui;
        const std::string k = "/opt/bin/slowleak";
        const auto card_of = [&](std::optional<ActionInstance> instance) {
            auto snapshot = ScenarioLibrary::all_clear();
            snapshot.selected_detail.reset();
            snapshot.destructive_confirmation.reset();
            snapshot.action_feedback.reset();
            snapshot.incident.key = k;
            snapshot.incident.next_action = ActionDescriptor{"recover", "Recover", ActionStyle::Primary, k, instance};
            return snapshot;
        };
        const ActionInstance ended{.pid = 41, .start_time_us = 1765950000123456};
        const ActionInstance copy{.pid = 97, .start_time_us = 1765950099000000};
        auto gone = card_of(std::nullopt);
        gone.incident.key.reset();
        gone.incident.next_action.reset();
        gone.ended_program_keys = {k};

        const auto backend = std::make_shared<PublishingBackend>(card_of(ended));
        HeldViewModel held(backend);
        PopoverViewModel& model = held.model;
        SnapshotHold& hold = held.hold;
        const auto card = [&] { return hold.shown().value("snapshot").toMap().value("incident").toMap(); };
        const auto button_pid = [&] { return card().value("nextAction").toMap().value("instance").toMap().value("pid"); };
        const auto state = [&] {
            return PopoverRootLogic::programState(model.property("programStates"), card().value("key").toString());
        };
        QCOMPARE(button_pid().toInt(), 41);
        QCOMPARE(state(), QString());

        hold.set_pointer_inside(true);
        model.setProperty("pointerResting", true);
        backend->publish(gone);
        QCOMPARE(card().value("key").toString(), QString::fromStdString(k));
        QCOMPARE(state(), QStringLiteral("ended"));
        backend->publish(card_of(copy));
        QCOMPARE(button_pid().toInt(), 41);
        QCOMPARE(state(), QStringLiteral("ended"));
        QVERIFY(hold.holding());

        hold.set_pointer_inside(false);
        model.setProperty("pointerResting", false);
        QCOMPARE(button_pid().toInt(), 97);
        QCOMPARE(state(), QString());
    }

    // The view model and the hold joined as the root view joins them. Restart from an open detail
    // under a resting pointer, then Recover from the same detail: once the detail follows the
    // process the Restart started, its held buttons act on that process, so the Recover goes to
    // it, while the card's held button stays with the process it was drawn for. A process the
    // engine does not name as started (another copy taking the lead) leaves the detail's
    // buttons as held.
    void a_held_detail_acts_on_the_process_its_restart_started() {
        using namespace tembrix::app_ui;
        const std::string k = "/opt/bin/slowleak";
        const ActionInstance ended{.pid = 41, .start_time_us = 1765950000123456};
        const ActionInstance started{.pid = 97, .start_time_us = 1765950099000000};
        const ActionInstance other_copy{.pid = 120, .start_time_us = 1765950120000000};
        const auto shown_as = [&](ActionInstance process, std::optional<ActionInstance> named_started,
                                  std::optional<ActionInstance> named_replaced) {
            return detail_open_on(k, "slowleak", process, named_started, named_replaced, true);
        };

        const auto backend = std::make_shared<RecordingBackend>(shown_as(ended, std::nullopt, std::nullopt));
        HeldViewModel held(backend);
        PopoverViewModel& model = held.model;
        SnapshotHold& hold = held.hold;
        const auto shown_snapshot = [&] { return hold.shown().value("snapshot").toMap(); };
        const auto detail_button = [&](int index) { return shown_detail_button(hold, index); };
        TembrixBackend& live = *backend;
        const auto click = [&](const QVariantMap& button) { held.click(button, live); };

        hold.set_pointer_inside(true);
        model.setProperty("pointerResting", true);
        click(detail_button(1));
        QCOMPARE(backend->sent.back().id, "restart");
        backend->publish(shown_as(started, started, ended));
        // The suggested command moves with its Copy: the row shows the started process's command
        // and its Copy is for that process.
        const auto copy_row = [&] {
            return shown_snapshot().value("selectedDetail").toMap().value("actBlock").toMap().value("nextCommands")
                .toList().value(0).toMap();
        };
        QCOMPARE(copy_row().value("command").toString(), QStringLiteral("lsof -p 97"));
        QCOMPARE(instance_pid(copy_row().value("action").toMap()), 97);
        QCOMPARE(instance_pid(detail_button(0)), 97);
        QCOMPARE(instance_pid(detail_button(1)), 97);
        QCOMPARE(instance_pid(shown_snapshot().value("incident").toMap().value("nextAction").toMap()), 41);

        click(copy_row().value("action").toMap());
        QCOMPARE(backend->sent.back().id, "copy_next_command_0");
        QVERIFY(backend->sent.back().instance);
        QCOMPARE(*backend->sent.back().instance, started);

        click(detail_button(0));
        QCOMPARE(backend->sent.back().id, "recover");
        QVERIFY(backend->sent.back().instance);
        QCOMPARE(*backend->sent.back().instance, started);

        // Another copy taking the lead is not the process the person aimed at: the row stays
        // whole, its command with its Copy.
        backend->publish(shown_as(other_copy, std::nullopt, std::nullopt));
        QCOMPARE(instance_pid(detail_button(0)), 97);
        QCOMPARE(copy_row().value("command").toString(), QStringLiteral("lsof -p 97"));
        QCOMPARE(instance_pid(copy_row().value("action").toMap()), 97);
    }

    // A button held in the open detail takes the process an action started only in place of its
    // own process, by pid and start time; a start time of 0 knows only a pid, which another
    // process may hold since, and matches nothing.
    void a_held_detail_button_follows_only_the_process_started_in_place_of_its_own_data() {
        QTest::addColumn<QString>("held");      // the held button's process
        QTest::addColumn<QString>("replaced");  // the process the incoming detail names as replaced
        QTest::addColumn<QString>("key");       // the incoming detail's key
        QTest::addColumn<int>("pid");           // the held button's pid afterwards
        const QString ended = QStringLiteral(R"({"pid": 41, "startTimeUs": 1765950000123456})");
        QTest::newRow("the very process the action replaced") << ended << ended << "k" << 97;
        QTest::newRow("another copy of the program")
            << ended << R"({"pid": 42, "startTimeUs": 1765950000200000})" << "k" << 41;
        QTest::newRow("the same pid started at another time")
            << ended << R"({"pid": 41, "startTimeUs": 1765950000123457})" << "k" << 41;
        QTest::newRow("a start time of 0 on both sides")
            << R"({"pid": 41, "startTimeUs": 0})" << R"({"pid": 41, "startTimeUs": 0})" << "k" << 41;
        QTest::newRow("no process named as replaced") << ended << "null" << "k" << 41;
        QTest::newRow("a detail of another program") << ended << ended << "other" << 41;
    }
    void a_held_detail_button_follows_only_the_process_started_in_place_of_its_own() {
        QFETCH(QString, held);
        QFETCH(QString, replaced);
        QFETCH(QString, key);
        QFETCH(int, pid);
        const QString started = QStringLiteral(R"({"pid": 97, "startTimeUs": 1765950099000000})");
        SnapshotHoldState hold;
        (void)hold.offer(detail_with("k", held, "null", "null"));
        (void)hold.set_pointer_inside(true);
        const auto shown = hold.offer(detail_with(key, started, started, replaced));
        const QVariantMap now = shown ? *shown : detail_with("k", held, "null", "null");
        QCOMPARE(detail_button_instance(now).toMap().value("pid").toInt(), pid);
        // The suggested command goes with its Copy, and with the buttons: the row shows the command
        // of the process its Copy is for.
        const QVariantMap command = detail_command(now);
        const QVariantMap copy_for = command.value("action").toMap().value("instance").toMap();
        QCOMPARE(copy_for.value("pid").toInt(), pid);
        QCOMPARE(command.value("command").toString(), QStringLiteral("lsof -p %1 # %2").arg(copy_for.value("pid").toString(),
                                                                                         copy_for.value("startTimeUs").toString()));
    }

    // Two programs under one key with different words (python3 grow.py a, python3 grow.py b). A
    // Restart of b started b2 in place of b; the person opened the detail while a led and rests the
    // pointer on it; then b2 takes the lead. The engine names b2 as started in place of b, so the
    // held detail's buttons stay with a: its Recover aims at a, never at b2. Once the pointer
    // leaves, the detail shows b2's buttons.
    void a_held_detail_keeps_its_process_when_a_restarted_copy_takes_the_lead() {
        using namespace tembrix::app_ui;
        const std::string k = "script:python:/home/u/grow.py";
        const ActionInstance a{.pid = 501, .start_time_us = 1765950001000000};
        const ActionInstance b{.pid = 502, .start_time_us = 1765950002000000};
        const ActionInstance b2{.pid = 503, .start_time_us = 1765950050000000};
        const auto led_by = [&](ActionInstance lead, std::optional<ActionInstance> started,
                                std::optional<ActionInstance> replaced) {
            return detail_open_on(k, "grow.py", lead, started, replaced);
        };
        const auto backend = std::make_shared<RecordingBackend>(led_by(a, std::nullopt, std::nullopt));
        HeldViewModel held(backend);
        SnapshotHold& hold = held.hold;
        const auto detail_button = [&](int index) { return shown_detail_button(hold, index); };

        hold.set_pointer_inside(true);
        held.model.setProperty("pointerResting", true);
        backend->publish(led_by(b2, b2, b));
        QCOMPARE(instance_pid(detail_button(0)), a.pid);
        QCOMPARE(instance_pid(detail_button(1)), a.pid);

        hold.userActed(QStringLiteral("recover"));
        held.model.dispatch(QVariant(detail_button(0)));
        QCoreApplication::sendPostedEvents();
        QVERIFY(!backend->sent.empty());
        QCOMPARE(backend->sent.back().id, "recover");
        QVERIFY(backend->sent.back().instance);
        QCOMPARE(*backend->sent.back().instance, a);

        hold.set_pointer_inside(false);
        held.model.setProperty("pointerResting", false);
        QCOMPARE(instance_pid(detail_button(0)), b2.pid);
    }

    // Two copies under one key, python3 g44.py a and python3 g44.py b. The detail, opened while a
    // led, restarts a under a resting pointer: a comes back as a′ while b leads the key and the
    // card. The engine's detail stays on a′, and so does the held one: its buttons and its line
    // name a′, its Recover goes to a′, and none of its buttons ever aims at b, also once the
    // pointer has left. The card's button is b's.
    void a_held_detail_stays_on_its_restarted_process_while_another_copy_leads() {
        using namespace tembrix::app_ui;
        const std::string k = "script:python:/home/u/g44.py";
        const ActionInstance a{.pid = 41, .start_time_us = 1765950000123456};
        const ActionInstance b{.pid = 52, .start_time_us = 1765950001000000};
        const ActionInstance a2{.pid = 97, .start_time_us = 1765950099000000};
        const auto detail_on = [&](ActionInstance process, std::optional<ActionInstance> started,
                                   std::optional<ActionInstance> replaced, ActionInstance lead) {
            auto snapshot = detail_open_on(k, "g44.py", process, started, replaced, true);
            snapshot.incident.next_action->instance = lead;
            snapshot.selected_detail->acts_on_line = "Acts on python3 g44.py a (pid " + std::to_string(process.pid) + ")";
            return snapshot;
        };
        const auto backend = std::make_shared<RecordingBackend>(detail_on(a, std::nullopt, std::nullopt, a));
        HeldViewModel held(backend);
        PopoverViewModel& model = held.model;
        SnapshotHold& hold = held.hold;
        TembrixBackend& live = *backend;
        const auto shown_detail = [&] { return hold.shown().value("snapshot").toMap().value("selectedDetail").toMap(); };
        const auto detail_pids = [&] {
            QSet<int> pids;
            for (int index = 0; index < 2; ++index) pids.insert(instance_pid(shown_detail_button(hold, index)));
            return pids;
        };
        const auto click = [&](const QVariantMap& button) { held.click(button, live); };

        hold.set_pointer_inside(true);
        model.setProperty("pointerResting", true);
        click(shown_detail_button(hold, 1));
        QCOMPARE(backend->sent.back().id, "restart");
        backend->publish(detail_on(a2, a2, a, b));
        QCOMPARE(detail_pids(), (QSet<int>{a2.pid}));
        QCOMPARE(shown_detail().value("actsOnLine").toString(), QStringLiteral("Acts on python3 g44.py a (pid 97)"));

        click(shown_detail_button(hold, 0));
        QCOMPARE(backend->sent.back().id, "recover");
        QVERIFY(backend->sent.back().instance);
        QCOMPARE(*backend->sent.back().instance, a2);

        hold.set_pointer_inside(false);
        model.setProperty("pointerResting", false);
        backend->publish(detail_on(a2, a2, a, b));
        QCOMPARE(detail_pids(), (QSet<int>{a2.pid}));
        QCOMPARE(instance_pid(hold.shown().value("snapshot").toMap().value("incident").toMap().value("nextAction").toMap()),
                 b.pid);
    }

    // The QML object announces only real changes, so the root view re-lays itself out once per
    // update it shows; the answer's mark comes through its own property.
    void the_object_signals_what_it_shows() {
        SnapshotHold hold;
        QSignalSpy shown(&hold, &SnapshotHold::shown_changed);
        QSignalSpy holding(&hold, &SnapshotHold::holding_changed);
        hold.set_incoming(value("a1"));
        QCOMPARE(rows_of(hold.shown()), QStringLiteral("a1"));
        hold.set_pointer_inside(true);
        hold.set_incoming(value("a2 b1"));
        hold.set_incoming(value("a2 b1"));
        QCOMPARE(rows_of(hold.shown()), QStringLiteral("a2"));
        QCOMPARE(rows_of(hold.incoming()), QStringLiteral("a2 b1"));
        QVERIFY(hold.holding());
        QCOMPARE(shown.count(), 2);
        QCOMPARE(holding.count(), 1);
        // An action's answer keeps the shape; the answer to opening a detail comes whole.
        hold.userActed(QStringLiteral("recover"));
        QCOMPARE(rows_of(hold.shown()), QStringLiteral("a2"));
        hold.set_answer_serial(1);
        hold.set_incoming(value("b1 a3"));
        QCOMPARE(rows_of(hold.shown()), QStringLiteral("a3"));
        QVERIFY(hold.holding());
        hold.userActed(QStringLiteral("select_detail"));
        hold.set_answer_serial(2);
        hold.set_incoming(value("b2 a3"));
        QCOMPARE(rows_of(hold.shown()), QStringLiteral("b2 a3"));
        QVERIFY(!hold.holding());
        QCOMPARE(shown.count(), 4);
        QCOMPARE(holding.count(), 2);
        // The same serial again announces no answer.
        hold.set_answer_serial(2);
        hold.set_incoming(value("a4 b3 c1"));
        QCOMPARE(rows_of(hold.shown()), QStringLiteral("b3 a4"));
        hold.set_pointer_inside(false);
        QCOMPARE(rows_of(hold.shown()), QStringLiteral("a4 b3 c1"));
    }
};

TEMBRIX_QTEST_MAIN(SnapshotHoldTest)
#include "snapshot_hold_test.moc"
