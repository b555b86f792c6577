// A question asked in the popover belongs to the popover as it was then: however the popover
// closes, the question is taken back (the engine is sent its cancel) and the popover opened again
// shows none.
#include <QQmlEngine>
#include <QtTest/QTest>

#include "../popover/root_view_support.hpp"
#include "backend/scenario_library.hpp"
#include "qt_test_main.hpp"
#include "shell/popover_window.hpp"

using namespace tembrix::app_ui;

class HiddenQuestionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the test of the same name and runs that test once for each
    // row, so every way of closing starts with a fresh model and popover.
    void a_closed_popover_takes_its_question_back_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("the tray icon") << QStringLiteral("icon");
        QTest::newRow("a click elsewhere or the menu") << QStringLiteral("hide");
    }

    void a_closed_popover_takes_its_question_back() {
        QFETCH(QString, how);
        std::ostringstream log;
        const PopoverSnapshot start = ScenarioLibrary::suspect();
        const std::string key = start.incident.key.value_or("");
        // An empty key would let the later comparison pass without showing that the cancel names
        // the right incident.
        QVERIFY(!key.empty());
        auto backend = std::make_shared<tembrix::test::RecordingBackend>(start, log);
        PopoverViewModel model(backend, VerdictTooltipCatalog{}, std::make_shared<MemoryVerdictTooltipDismissalStore>(),
                               std::chrono::seconds(10), std::chrono::seconds(4));
        // The popover's root properties are built from the model's address. Declared after the
        // model, the popover is destroyed first.
        PopoverWindow popover(popover_root_url(), popover_root_properties(&model));
        popover.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        const QRect icon(1000, 0, 24, 24);
        popover.show_anchored(icon);
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QVERIFY(popover.rootObject());

        model.dispatch(ActionDescriptor{"request_force_quit", "Force Quit", ActionStyle::Destructive, key});
        // The question reaches the QML root through the event loop, so this polls instead of
        // checking once. Closing before it shows would test nothing.
        QTRY_VERIFY(popover.rootObject()->property("confirmationShown").toBool());

        if (how == u"escape") {
            // The Escape key is sent only once the window is active, since key handling in QML
            // depends on focus.
            popover.requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(&popover));
            QTest::keyClick(&popover, Qt::Key_Escape);
        } else if (how == u"icon") {
            // The popover is already open, so the toggle closes it.
            popover.toggle_anchored(icon);
        } else {
            popover.hide();
        }
        QVERIFY(!popover.isVisible());
        // No event loop runs between the closing and these checks, so the view model must drop the
        // question and send the cancel as part of the closing itself.
        QVERIFY2(!model.snapshot().destructive_confirmation, "gone from the view at once");
        QCOMPARE(backend->actions.back(), "cancel_force_quit " + key);
        // The backend's own snapshot may clear later than the view's, hence the wait here and not
        // above.
        QTRY_VERIFY(!backend->current_snapshot().destructive_confirmation);

        popover.show_anchored(icon);
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        QVERIFY(!popover.rootObject()->property("confirmationShown").toBool());
        // Closed without a question, the popover sends nothing.
        const auto sent = backend->actions.size();
        // The count was taken after reopening, so a second cancel for the question already taken
        // back would make it grow.
        popover.hide();
        QCOMPARE(backend->actions.size(), sent);
    }
};

TEMBRIX_QTEST_MAIN(HiddenQuestionTest)
#include "hidden_question_test.moc"
