#include "detail_logic.hpp"
#include "detail_views_support.hpp"

#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include "app/qml_values.hpp"
#include "qt_test_main.hpp"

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

class DetailViewTest : public QObject {
    Q_OBJECT

private slots:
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
};

TEMBRIX_QTEST_MAIN(DetailViewTest)
#include "detail_view_test.moc"
