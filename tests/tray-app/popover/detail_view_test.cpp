// The detail view on its own: its layout, its disclosure, its clicks and its texts. Then the
// detail in the popover with the pointer resting on it while its program ends, restarts or
// grows: no control under the pointer moves by a pixel until the pointer leaves.
#include "detail_logic.hpp"
#include "detail_views_support.hpp"

#include <string>
#include <vector>

#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "qt_test_main.hpp"
#include "root_view_support.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::ViewHarness;
using tembrix::test::all_named;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {

ActionDescriptor action(std::string id, std::string label, std::string target = "com.example.app") {
    return {std::move(id), std::move(label), ActionStyle::Secondary, std::move(target)};
}

// A small detail whose every list is under the test's control.
DetailSnapshot small_detail(std::string key = "com.example.app") {
    DetailSnapshot detail;
    detail.key = std::move(key);
    detail.title = "Example App";
    detail.verdict_block = {"Probable leak", "High confidence", "Memory keeps climbing."};
    detail.why_block = {{"Grew 2 GB in 10 minutes", "No plateau"}};
    detail.act_block = {{action("restart", "Restart"), action("ignore", "Ignore")},
                        {{"pmap -x 42", "Region summary.", action("copy_command", "Copy")}},
                        false};
    detail.diagnostics_block = {{"pid 42", "/usr/bin/example"}, {"slope 3 MB/min"}, {{"Footprint", "2.1 GB"}, {"Rate", "3 MB/min"}}};
    return detail;
}

}  // namespace

namespace {

// Each wait on its own; the backend answers on the event loop and the machine may be loaded.
constexpr int motion_wait_ms = 10'000;
const std::string slowleak = "script:python:/home/u/job/slowleak.py";

// The popover with slowleak.py's detail open as the engine draws it: `pid` names its process in
// the suggested commands (the last one long enough to wrap over several lines), `size` is its
// footprint wherever the engine writes one, and `explanation` is the verdict's. The other rows
// are watched without a verdict, so no verdict tooltip shows.
PopoverSnapshot slowleak_detail(int pid, const std::string& size, const std::string& explanation) {
    PopoverSnapshot snapshot = ScenarioLibrary::suspect();
    for (auto& row : snapshot.rows) row.verdict = FindingVerdict::Normal;
    snapshot.summary_text = "All clear: 18 processes watched, baseline collection in progress for the newest ones";
    DetailSnapshot detail = ScenarioLibrary::detail(slowleak, FindingSeverity::Suspect);
    detail.title = "slowleak.py";
    detail.verdict_block.explanation = explanation;
    detail.why_block.reasons = {"Holds " + size + " after growing by " + size + " in five minutes.",
                                "Grew by " + size + " while idle.", "Peak " + size + "."};
    detail.timeline.resize(1);
    detail.timeline.front().detail = size + " footprint; +" + size + "/min over 15m; score 76.";
    detail.act_block.requires_destructive_confirmation = false;
    const auto copy = ActionDescriptor{"copy_command", "Copy", ActionStyle::Secondary, slowleak};
    const std::string p = std::to_string(pid);
    detail.act_block.next_commands = {
        {"lsof -p " + p, "Lists open files and sockets held by the process.", copy},
        {"pmap -x " + p, "Lists the process's memory mappings with their resident size.", copy},
        {"'/opt/tembrix/Backend/tembrix' wrap --capture-allocations --label slowleak -- /usr/bin/python3 "
         "/home/u/job/slowleak.py --pid-file /home/u/job/" + p + ".pid",
         "Relaunches this process under Tembrix wrap mode for stronger evidence.", copy}};
    detail.diagnostics_block.metrics = {{"Footprint", size}, {"Growth (15m)", "+" + size + "/min"}};
    snapshot.selected_detail = std::move(detail);
    return snapshot;
}

// The engine's next snapshot once slowleak.py has gone: no detail, a shorter summary, and a row
// that now has a verdict (its tooltip would come above the surface).
PopoverSnapshot slowleak_gone() {
    PopoverSnapshot snapshot = ScenarioLibrary::suspect();
    for (auto& row : snapshot.rows) row.verdict = FindingVerdict::Normal;
    snapshot.rows.front().verdict = FindingVerdict::Watch;
    snapshot.summary_text = "4 watch items";
    snapshot.selected_detail.reset();
    return snapshot;
}

const std::string three_lines =
    "Tembrix is ranking this process because the growth curve stayed persistent, steep, and hard to explain "
    "away, and it kept growing while the program was idle for most of the last fifteen minutes.";
const std::string one_line = "Watching since it started.";
const std::string two_lines = "Grew from 9.9 MB to 402.8 MB in the minutes after it started again, "
                              "faster than the process it replaced.";

QPointF centre_of(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)); }

// The Copy chip of the suggested command that starts with `prefix`, and that command as shown.
std::pair<QQuickItem*, QString> copy_chip(QQuickItem* root, const QString& prefix) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (auto* row : tembrix::test::all_named(root, QStringLiteral("next-command-row"))) {
        auto* line = tembrix::test::find_named(row, QStringLiteral("next-command-line"));
        const QString command = line ? line->property("text").toString() : QString();
        if (row->isVisible() && (prefix.isEmpty() ? command.isEmpty() : command.startsWith(prefix))) {
            return {tembrix::test::find_named(row, QStringLiteral("detail-action-chip")), command};
        }
    }
    return {nullptr, {}};
}

// The layout settled: nothing slides or animates, and `item` stays where it is across two looks,
// each after a frame is drawn (a frame lays out every item, whatever the pace of the window's
// updates on a loaded machine).
void wait_settled(tembrix::test::Popover& popover, QQuickItem* item) {
    (void)tembrix::test::settled_centre(popover.window, popover.item(), item, motion_wait_ms);
}

void scroll_to_end(tembrix::test::Popover& popover) {
    auto* scroller = popover.named(QStringLiteral("popoverScroller"));
    QVERIFY(scroller);
    const double end = scroller->property("contentHeight").toDouble() - scroller->height();
    QVERIFY(end > 0);
    scroller->setProperty("contentY", end);
}

}  // namespace

class DetailViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    void layout_data() {
        QTest::addColumn<bool>("timeline");
        QTest::addColumn<bool>("artifact");
        QTest::newRow("neither") << false << false;
        QTest::newRow("timeline only") << true << false;
        QTest::newRow("artifact only") << false << true;
        QTest::newRow("both") << true << true;
    }
    void layout() {
        QFETCH(bool, timeline);
        QFETCH(bool, artifact);
        auto detail = small_detail();
        detail.verdict_block.confidence_label = "high Confidence";
        if (timeline) detail.timeline = {{"watch", "Growth", "Up", TimelineTone::Watch}};
        if (artifact) detail.artifact_boundary = ArtifactBoundaryBlock{"t", "b", "r", {}, {}};
        const auto shown = detail_layout(detail);
        QCOMPARE(shown.shows_timeline, timeline);
        QCOMPARE(shown.shows_artifact_boundary, artifact);
        QCOMPARE(QString::fromStdString(shown.confidence_label), QStringLiteral("HIGH CONFIDENCE"));
        // Identity lines, then evidence lines, each in snapshot order.
        QCOMPARE(shown.diagnostics_lines, (std::vector<std::string>{"pid 42", "/usr/bin/example", "slope 3 MB/min"}));
    }

    void disclosure_state_after_a_snapshot_data() {
        QTest::addColumn<bool>("wasExpanded");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("expanded");
        QTest::newRow("same detail keeps it open") << true << "a" << "a" << true;
        QTest::newRow("same detail keeps it closed") << false << "a" << "a" << false;
        QTest::newRow("another detail starts closed") << true << "a" << "b" << false;
        QTest::newRow("detail gone") << true << "a" << "" << false;
    }
    void disclosure_state_after_a_snapshot() {
        QFETCH(bool, wasExpanded);
        QFETCH(QString, shown);
        QFETCH(QString, next);
        QFETCH(bool, expanded);
        QCOMPARE(DetailLogic::diagnosticsExpandedAfter(wasExpanded, shown, next), expanded);
    }

    void loads_with_every_scenario() {
        for (const auto& scenario : tembrix::test::every_scenario()) {
            const auto detail = tembrix::test::detail_of(scenario.snapshot);
            ViewHarness harness;
            const auto view = harness.load("DetailView", {{"detail", to_qml(detail)}});
            QVERIFY2(view != nullptr, scenario.name);
            auto* item = qobject_cast<QQuickItem*>(view.get());
            const auto texts = visible_texts(item);
            QVERIFY(texts.contains("Back to Suspects"));
            QVERIFY(texts.contains("DETAIL"));
            QVERIFY(texts.contains(QString::fromStdString(detail.title)));
            QVERIFY(texts.contains(QString::fromStdString(detail.verdict_block.confidence_label).toUpper()));
            QCOMPARE(find_named(item, "detail-timeline")->isVisible(), !detail.timeline.empty());
            QCOMPARE(find_named(item, "artifact-boundary-card")->isVisible(), detail.artifact_boundary.has_value());
            QCOMPARE(all_named(item, "detail-action-chips").front()->childItems().size() >= detail.act_block.actions.size(), true);
            QCOMPARE(all_named(item, "next-command-row").size(), int(detail.act_block.next_commands.size()));
            QVERIFY(!find_named(item, "detail-diagnostics-content")->isVisible());
            tembrix::test::verify_within(item, item);
            QVERIFY2(harness.warnings.take().isEmpty(), scenario.name);
        }
    }

    // The line naming the process the buttons act on heads the "ACT" card when the engine gives
    // one (a key with several instances), as plain text; a detail without one shows no line.
    void names_the_process_its_buttons_act_on() {
        ViewHarness harness;
        auto detail = small_detail();
        const auto view = harness.load("DetailView", {{"detail", to_qml(detail)}});
        auto* item = qobject_cast<QQuickItem*>(view.get());
        QVERIFY(!find_named(item, "detail-acts-on")->isVisible());

        detail.acts_on_line = "Acts on python3 g44.py <b>a</b> (pid 4242)";
        view->setProperty("detail", to_qml(detail));
        harness.settle();
        auto* line = find_named(item, "detail-acts-on");
        QVERIFY(line->isVisible());
        QCOMPARE(line->property("text").toString(), QStringLiteral("Acts on python3 g44.py <b>a</b> (pid 4242)"));
        QCOMPARE(line->property("textFormat").toInt(), 0);  // plain text
        auto* chips = find_named(item, "detail-action-chips");
        // Above the chips, once the card has laid the line out.
        QTRY_VERIFY(line->mapToItem(item, QPointF(0, line->height())).y() <= chips->mapToItem(item, QPointF(0, 0)).y());
        tembrix::test::verify_within(item, item);
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void empty_lists_keep_their_cards() {
        DetailSnapshot detail = small_detail();
        detail.why_block.reasons.clear();
        detail.act_block.actions.clear();
        detail.act_block.next_commands.clear();
        detail.diagnostics_block = {};
        ViewHarness harness;
        const auto view = harness.load("DetailView", {{"detail", to_qml(detail)}});
        auto* item = qobject_cast<QQuickItem*>(view.get());
        const auto texts = visible_texts(item);
        QVERIFY(texts.contains("WHY"));
        QVERIFY(texts.contains("ACT"));
        QVERIFY(texts.contains("DIAGNOSTICS"));
        QVERIFY(!texts.contains("TIMELINE"));
        harness.click(find_named(item, "detail-diagnostics-toggle"));
        QVERIFY(view->property("diagnosticsExpanded").toBool());
        QCOMPARE(all_named(item, "detail-diagnostics-line").size(), 0);
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void diagnostics_stay_open_across_snapshots_of_one_detail() {
        ViewHarness harness;
        auto detail = small_detail();
        const auto view = harness.load("DetailView", {{"detail", to_qml(detail)}});
        auto* item = qobject_cast<QQuickItem*>(view.get());
        auto* content = find_named(item, "detail-diagnostics-content");
        QVERIFY(!content->isVisible());
        harness.click(find_named(item, "detail-diagnostics-toggle"));
        QVERIFY(content->isVisible());
        QStringList lines;
        for (auto* line : all_named(item, "detail-diagnostics-line")) lines << line->property("text").toString();
        QCOMPARE(lines, (QStringList{"pid 42", "/usr/bin/example", "slope 3 MB/min"}));
        QCOMPARE(all_named(item, "detail-diagnostics-metric").size(), 2);

        detail.diagnostics_block.metrics.push_back({"Peak", "2.4 GB"});
        view->setProperty("detail", to_qml(detail));
        harness.settle();
        QVERIFY(content->isVisible());
        QCOMPARE(all_named(item, "detail-diagnostics-metric").size(), 3);

        view->setProperty("detail", to_qml(small_detail("com.example.other")));
        harness.settle();
        QVERIFY(!content->isVisible());
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void clicks_leave_as_signals_with_the_snapshot_action() {
        ViewHarness harness;
        const auto detail = small_detail();
        const auto view = harness.load("DetailView", {{"detail", to_qml(detail)},
                                                      {"pendingActions", QStringList{"ignore::com.example.app"}}});
        auto* item = qobject_cast<QQuickItem*>(view.get());
        QSignalSpy backs(view.get(), SIGNAL(back()));
        QSignalSpy dispatched(view.get(), SIGNAL(dispatchAction(QVariant)));
        harness.click(find_named(item, "detail-back"));
        QCOMPARE(backs.size(), 1);

        const auto chips = all_named(find_named(item, "detail-action-chips"), "detail-action-chip");
        QCOMPARE(chips.size(), 2);
        QVERIFY(chips[0]->isEnabled());
        QVERIFY(!chips[1]->isEnabled());
        QVERIFY(visible_texts(chips[1]).contains("Working"));
        harness.click(chips[1]);
        harness.click(chips[0]);
        harness.click(find_named(find_named(item, "next-command-row"), "detail-action-chip"));
        QCOMPARE(dispatched.size(), 2);
        QCOMPARE(from_qml(dispatched[0][0], read_action_descriptor), detail.act_block.actions[0]);
        QCOMPARE(from_qml(dispatched[1][0], read_action_descriptor), detail.act_block.next_commands[0].action);

        // A pending next command marks only its own chip.
        view->setProperty("pendingActions", QStringList{"copy_command::com.example.app"});
        QVERIFY(chips[1]->isEnabled());
        QVERIFY(!find_named(find_named(item, "next-command-row"), "detail-action-chip")->isEnabled());
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void engine_texts_are_plain_and_never_overflow() {
        const std::string markup = "<img src=x><b>" + std::string(480, 'q') + "</b>";
        const std::string word(500, 'z');
        DetailSnapshot detail = small_detail();
        detail.title = markup;
        detail.verdict_block = {word, word, markup};
        detail.why_block.reasons = {markup, word};
        detail.act_block.actions = {action("a", word), action("b", markup)};
        detail.act_block.next_commands = {{word, markup, action("c", word)}};
        detail.timeline = {{word, markup, word, TimelineTone::Outcome}};
        detail.diagnostics_block = {{word}, {markup}, {{word, word}}};
        detail.artifact_boundary = ArtifactBoundaryBlock{word, markup, word, {"/" + word}, {action("d", word)}};
        ViewHarness harness;
        const auto view = harness.load("DetailView", {{"detail", to_qml(detail)}});
        auto* item = qobject_cast<QQuickItem*>(view.get());
        harness.click(find_named(item, "detail-diagnostics-toggle"));
        harness.settle();
        tembrix::test::verify_within(item, item);
        const auto texts = visible_texts(item);
        QVERIFY(texts.contains(QString::fromStdString(markup)));
        for (auto* edit : all_named(item, "detail-diagnostics-line")) {
            QCOMPARE(edit->property("textFormat").toInt(), 0);  // plain text
        }
        QVERIFY(harness.warnings.take().isEmpty());
    }
    // The program of the open detail ends while the pointer rests on one of its controls (the
    // engine names it among the ended programs): the detail stays, says the program has ended and
    // turns its actions off, and neither a shorter
    // summary, nor the commands no longer shown, nor a verdict tooltip that comes moves the
    // control under the pointer or the window's height, also with the content scrolled to its
    // end. Once the pointer leaves, the popover takes the new layout.
    void an_ended_programs_detail_holds_still_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("hostHeight");
        QTest::newRow("Back, the whole popover in view") << "detail-back" << 0;
        QTest::newRow("the last Copy, a short screen scrolled to the end") << "copy" << 640;
    }
    void an_ended_programs_detail_holds_still() {
        QFETCH(QString, control);
        QFETCH(int, hostHeight);
        tembrix::test::WarningRecorder warnings;
        const auto popover = tembrix::test::open_popover(engine_, slowleak_detail(1001, "9.9 MB", three_lines), hostHeight);
        QVERIFY(popover->item());
        QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), QStringLiteral("detail"), motion_wait_ms);
        QQuickItem* target = control == u"copy" ? copy_chip(popover->item(), QStringLiteral("'/opt/tembrix")).first
                                                 : popover->named(control);
        QVERIFY(target);
        wait_settled(*popover, target);
        if (hostHeight > 0) scroll_to_end(*popover);
        wait_settled(*popover, target);
        const QPointF spot = centre_of(target);
        const int height_before = popover->window.height();
        QVERIFY(!popover->slot_shown(QStringLiteral("tooltipSlot")));
        QTest::mouseMove(&popover->window, spot.toPoint());

        PopoverSnapshot ended = slowleak_gone();
        ended.ended_program_keys = {slowleak};
        emit popover->backend->snapshot_published(ended);
        QTRY_COMPARE_WITH_TIMEOUT(
            popover->model->property("programStates").toMap().value(QString::fromStdString(slowleak)).toString(),
            QStringLiteral("ended"), motion_wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(popover->model->active_verdict_tooltip().has_value(), motion_wait_ms);
        auto* state_line = popover->named(QStringLiteral("detail-program-state"));
        QTRY_VERIFY_WITH_TIMEOUT(state_line && state_line->isVisible(), motion_wait_ms);
        QCOMPARE(state_line->property("text").toString(), QStringLiteral("slowleak.py has ended; its actions are off."));
        QVERIFY(!tembrix::test::visible_texts(popover->item()).join(u'\n').contains(QStringLiteral("1001")));
        wait_settled(*popover, target);
        QCOMPARE(centre_of(target), spot);
        QCOMPARE(popover->window.height(), height_before);
        QVERIFY(!popover->slot_shown(QStringLiteral("tooltipSlot")));

        // Back still closes the detail, at the spot it was.
        if (control == u"detail-back") {
            QTest::mouseClick(&popover->window, Qt::LeftButton, {}, spot.toPoint());
            QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), QStringLiteral("live"), motion_wait_ms);
        }
        pointer_leaves(*popover);
        QTRY_VERIFY_WITH_TIMEOUT(popover->slot_shown(QStringLiteral("tooltipSlot")), motion_wait_ms);
        QCOMPARE(warnings.take(), QStringList{});
    }

    // Restart with the pointer resting on a Copy chip: while the new process is starting, the
    // detail says so and its Copy is off; the new process's detail (first a one-line
    // explanation, then a longer one with grown figures) fills the room the ended one took, so
    // the chip stays to the pixel and acts on the new process. Once the pointer leaves, the
    // detail takes its own, shorter layout.
    void a_restarted_programs_copy_holds_still() {
        tembrix::test::WarningRecorder warnings;
        const auto popover = tembrix::test::open_popover(engine_, slowleak_detail(1001, "9.9 MB", three_lines));
        QVERIFY(popover->item());
        QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), QStringLiteral("detail"), motion_wait_ms);
        auto* chip = copy_chip(popover->item(), QStringLiteral("lsof -p 1001")).first;
        QVERIFY(chip);
        wait_settled(*popover, chip);
        const QPointF spot = centre_of(chip);
        const int height_before = popover->window.height();
        QTest::mouseMove(&popover->window, spot.toPoint());
        const auto state = [&] {
            return popover->model->property("programStates").toMap().value(QString::fromStdString(slowleak)).toString();
        };
        const auto copy_at_spot = [&](const QString& prefix) {
            auto* found = copy_chip(popover->item(), prefix).first;
            return found != nullptr && centre_of(found) == spot;
        };

        PopoverSnapshot starting = slowleak_gone();
        starting.rows.front().verdict = FindingVerdict::Normal;
        popover->backend->next_answer = starting;
        const QVariant restart = QVariantMap{{"id", "restart"}, {"label", "Restart"}, {"style", "warning"},
                                             {"targetKey", QString::fromStdString(slowleak)}};
        QVERIFY(QMetaObject::invokeMethod(popover->root.get(), "dispatch", Q_ARG(QVariant, restart)));
        QTRY_COMPARE_WITH_TIMEOUT(state(), QStringLiteral("starting"), motion_wait_ms);
        auto* state_line = popover->named(QStringLiteral("detail-program-state"));
        QTRY_VERIFY_WITH_TIMEOUT(state_line && state_line->isVisible(), motion_wait_ms);
        QCOMPARE(state_line->property("text").toString(), QStringLiteral("slowleak.py is starting\u2026"));
        // The chip under the pointer is off and names no process.
        QTRY_VERIFY_WITH_TIMEOUT(copy_at_spot(QString()), motion_wait_ms);
        QVERIFY(!copy_chip(popover->item(), QString()).first->isEnabled());
        QVERIFY(!tembrix::test::visible_texts(popover->item()).join(u'\n').contains(QStringLiteral("1001")));
        // The engine's answer to the Restart comes before its next updates.
        QTRY_VERIFY_WITH_TIMEOUT(popover->model->pending_actions().empty(), motion_wait_ms);

        // The engine has the new process in a group: first seen, then grown.
        for (const auto& [explanation, size] :
             std::vector<std::pair<std::string, std::string>>{{one_line, "9.9 MB"}, {two_lines, "1000.0 MB"}}) {
            emit popover->backend->snapshot_published(slowleak_detail(2002, size, explanation));
            QTRY_VERIFY_WITH_TIMEOUT(tembrix::test::visible_texts(popover->item()).contains(QString::fromStdString(explanation)),
                                     motion_wait_ms);
            QTRY_COMPARE_WITH_TIMEOUT(state(), QString(), motion_wait_ms);
            wait_settled(*popover, popover->named(QStringLiteral("detail-back")));
            QVERIFY(copy_at_spot(QStringLiteral("lsof -p 2002")));
            QCOMPARE(popover->window.height(), height_before);
        }
        QVERIFY(!popover->named(QStringLiteral("detail-program-state"))->isVisible());
        chip = copy_chip(popover->item(), QStringLiteral("lsof -p 2002")).first;
        QVERIFY(chip->isEnabled());
        QTest::mouseClick(&popover->window, Qt::LeftButton, {}, spot.toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(popover->backend->actions.size(), std::size_t{2}, motion_wait_ms);
        QCOMPARE(popover->backend->actions.back(), "copy_command " + slowleak);

        pointer_leaves(*popover);
        QTRY_VERIFY_WITH_TIMEOUT(popover->window.height() < height_before, motion_wait_ms);
        QCOMPARE(warnings.take(), QStringList{});
    }

    // The detail's program grows from 9.9 MB to 1000.0 MB while the pointer rests on its first
    // Copy: every figure follows (the explanation, reasons, timeline and metrics), and no control
    // of the popover moves, nor does the window's height change.
    void growing_figures_move_nothing_on_a_detail() {
        tembrix::test::WarningRecorder warnings;
        const auto popover = tembrix::test::open_popover(engine_, slowleak_detail(1001, "9.9 MB", two_lines));
        QQuickItem* chip = nullptr;
        const QList<QRectF> before = rest_on_first_copy(*popover, chip);
        QVERIFY(chip);
        const int height_before = popover->window.height();
        for (const char* size : {"98.0 MB", "402.8 MB", "1000.0 MB"}) {
            const std::string explanation = "Holds " + std::string(size) + ", " + size + " more than an hour ago.";
            emit popover->backend->snapshot_published(slowleak_detail(1001, size, explanation));
            QTRY_VERIFY2_WITH_TIMEOUT(
                tembrix::test::visible_texts(popover->item()).contains(QString::fromStdString(explanation)), size,
                motion_wait_ms);
            wait_settled(*popover, chip);
            QCOMPARE(tembrix::test::control_places(popover->item()), before);
            QCOMPARE(popover->window.height(), height_before);
        }
        QCOMPARE(warnings.take(), QStringList{});
    }

    // An explanation or a reason that turns longer while the pointer rests (a program started
    // again leaves its startup grace) waits as it was until the pointer leaves: it would push
    // the commands below it away from the pointer.
    void a_longer_explanation_or_reason_waits_for_the_pointer_to_leave() {
        tembrix::test::WarningRecorder warnings;
        const auto popover = tembrix::test::open_popover(engine_, slowleak_detail(1001, "9.9 MB", one_line));
        QQuickItem* chip = nullptr;
        const QList<QRectF> before = rest_on_first_copy(*popover, chip);
        QVERIFY(chip);

        auto longer = slowleak_detail(1001, "9.9 MB", two_lines);
        longer.selected_detail->why_block.reasons.front() = two_lines;
        emit popover->backend->snapshot_published(longer);
        const auto shown = [&] { return tembrix::test::visible_texts(popover->item()); };
        QTRY_VERIFY_WITH_TIMEOUT(popover->model->snapshot().selected_detail->verdict_block.explanation == two_lines,
                                 motion_wait_ms);
        wait_settled(*popover, chip);
        QVERIFY(!shown().contains(QString::fromStdString(two_lines)));
        QCOMPARE(tembrix::test::control_places(popover->item()), before);

        pointer_leaves(*popover);
        QTRY_COMPARE_WITH_TIMEOUT(shown().count(QString::fromStdString(two_lines)), 2, motion_wait_ms);
        QCOMPARE(warnings.take(), QStringList{});
    }

private:
    // The detail shown and settled, the pointer resting on its first Copy (`chip`, none when
    // the detail did not show); where the controls lie then.
    static QList<QRectF> rest_on_first_copy(tembrix::test::Popover& popover, QQuickItem*& chip) {
        if (!popover.item()) return {};
        if (!QTest::qWaitFor([&] { return popover.surface() == u"detail"; }, motion_wait_ms)) return {};
        auto* found = copy_chip(popover.item(), QStringLiteral("lsof -p")).first;
        if (!found) return {};
        wait_settled(popover, found);
        QTest::mouseMove(&popover.window, centre_of(found).toPoint());
        chip = found;
        return tembrix::test::control_places(popover.item());
    }

    QQmlEngine engine_;
};

TEMBRIX_QTEST_MAIN(DetailViewTest)
#include "detail_view_test.moc"
