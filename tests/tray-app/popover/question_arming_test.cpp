// A question's buttons take a click only when both its press and its release come 500 ms or more
// after the question stood fully shown; a question shown anew (another one, or the same after it
// was away) counts again from its showing. In the popover, the question stands where the person
// sees it, its buttons on the screen, however the content under it is scrolled.
#include "question_arming.hpp"

#include <algorithm>
#include <optional>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "qt_test_main.hpp"
#include "root_view_support.hpp"

using tembrix::app_ui::QuestionArming;
using tembrix::app_ui::question_takes_click;

using OptionalMs = std::optional<qint64>;

namespace {

constexpr int generous_ms = 10'000;

// A question as the overlay hands it in: what the confirmation does, to which program and, where
// it names one, to which of its processes.
QVariantMap question(const char* confirm_id, const char* key, const char* message = "m", int pid = 0) {
    QVariantMap confirm{{"id", confirm_id}, {"targetKey", key}};
    if (pid != 0) confirm.insert("instance", QVariantMap{{"pid", pid}, {"startTimeUs", 1'000'000}});
    return {{"title", "Confirm"},
            {"message", message},
            {"confirmAction", confirm},
            {"cancelAction", QVariantMap{{"id", "cancel"}, {"targetKey", key}}}};
}

}  // namespace
Q_DECLARE_METATYPE(OptionalMs)

class QuestionArmingTest : public QObject {
    Q_OBJECT

    QQmlEngine engine_;

private slots:
    void a_click_is_taken_once_both_its_ends_come_late_enough_data() {
        QTest::addColumn<OptionalMs>("shown");
        QTest::addColumn<qint64>("pressed");
        QTest::addColumn<qint64>("released");
        QTest::addColumn<bool>("taken");
        // A double click on the control that asked, its second click this long after the question
        // stood shown: never taken.
        for (const qint64 gap : {0, 80, 150, 250, 400, 499}) {
            QTest::addRow("second click %lld ms after", gap) << OptionalMs(1000) << 1000 + gap << 1000 + gap + 90 << false;
        }
        QTest::newRow("pressed early, released late") << OptionalMs(1000) << qint64(1300) << qint64(2000) << false;
        QTest::newRow("pressed before the question came") << OptionalMs(1000) << qint64(900) << qint64(1700) << false;
        QTest::newRow("both at the mark") << OptionalMs(1000) << qint64(1500) << qint64(1500) << true;
        QTest::newRow("both well after") << OptionalMs(1000) << qint64(2600) << qint64(2700) << true;
        QTest::newRow("a question not fully shown") << OptionalMs() << qint64(5000) << qint64(5100) << false;
    }

    void a_click_is_taken_once_both_its_ends_come_late_enough() {
        QFETCH(OptionalMs, shown);
        QFETCH(qint64, pressed);
        QFETCH(qint64, released);
        QFETCH(bool, taken);
        QCOMPARE(question_takes_click(shown, pressed, released), taken);
    }

    // The object the overlay uses counts from the moment it is told the question is settled, and
    // starts again for a question shown anew.
    void arming_counts_from_each_showing() {
        QuestionArming arming;
        arming.set_question(question("confirm_force_quit", "a"));
        arming.press();
        QVERIFY2(!arming.takesClick(), "a question not yet settled takes no click");

        QElapsedTimer since_settled;
        since_settled.start();
        arming.set_settled(true);
        QVERIFY(!arming.armed());
        arming.press();  // on its way when the question came: held back even once armed
        QTRY_VERIFY(arming.armed());
        QVERIFY(since_settled.elapsed() >= tembrix::app_ui::question_arming_ms);
        QVERIFY2(!arming.takesClick(), "a click pressed before the question was armed");
        QVERIFY2(!arming.takesClick(), "a release without its own press");
        arming.press();
        QVERIFY(arming.takesClick());

        // Each snapshot hands the same question in again, in a new copy: still the same showing.
        arming.set_question(question("confirm_force_quit", "a", "m again"));
        QVERIFY(arming.armed());

        // Another question in its place is another showing: about another program, or about
        // another process of the same program.
        for (const auto& other : {question("confirm_force_quit", "b"), question("confirm_force_quit", "b", "m", 41),
                                  question("confirm_force_quit", "b", "m", 42)}) {
            QSignalSpy armed_changes(&arming, &QuestionArming::armed_changed);
            arming.set_question(other);
            QVERIFY(!arming.armed());
            arming.press();
            QVERIFY(!arming.takesClick());
            QTRY_VERIFY(arming.armed());
            QCOMPARE(armed_changes.count(), 2);
        }

        // Gone (its window closed, or it is leaving) and back: counted again.
        arming.set_settled(false);
        QVERIFY(!arming.armed());
        arming.press();
        QVERIFY(!arming.takesClick());
        arming.set_settled(true);
        arming.press();
        QVERIFY(!arming.takesClick());
        QTRY_VERIFY(arming.armed());
    }

    // A Force Quit asked in a detail far taller than the window: in a short window scrolled to
    // either end, and in a window that runs past the screen's bottom edge (only its top part can
    // be seen). The question's buttons lie inside the window's part on the screen, and take a
    // click once armed.
    void a_question_stands_where_it_is_seen_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("below_screen");  // how much of the window lies past the screen's bottom
        QTest::addColumn<bool>("scrolled_to_end");
        QTest::addColumn<QString>("answer");
        QTest::newRow("short window at the top") << 400 << 0 << false << QStringLiteral("confirmArea");
        QTest::newRow("short window at the end") << 400 << 0 << true << QStringLiteral("cancelArea");
        QTest::newRow("window past the screen's edge") << 640 << 400 << false << QStringLiteral("confirmArea");
    }

    void a_question_stands_where_it_is_seen() {
        QFETCH(int, height);
        QFETCH(int, below_screen);
        QFETCH(bool, scrolled_to_end);
        QFETCH(QString, answer);
        tembrix::test::WarningRecorder warnings;
        const auto popover = tembrix::test::open_popover(engine_, tembrix::app_ui::ScenarioLibrary::detail_opened(), height);
        QVERIFY(popover->item());
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        popover->window.setPosition(screen.x() + 40, screen.bottom() + 1 - height + below_screen);
        QTRY_COMPARE_WITH_TIMEOUT(popover->surface(), QStringLiteral("detail"), generous_ms);
        auto* scroller = popover->named(QStringLiteral("popoverScroller"));
        QVERIFY(scroller);
        QTRY_VERIFY_WITH_TIMEOUT(scroller->property("contentHeight").toReal() > 1.5 * height, generous_ms);
        if (scrolled_to_end) {
            scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        }

        const auto& actions = popover->model->snapshot().selected_detail->act_block.actions;
        const auto force_quit = std::ranges::find(actions, std::string("request_force_quit"),
                                                  &tembrix::app_ui::ActionDescriptor::id);
        QVERIFY(force_quit != actions.end());
        QVERIFY(QMetaObject::invokeMethod(popover->named(QStringLiteral("detail-view")), "dispatchAction",
                                          Q_ARG(QVariant, tembrix::app_ui::to_qml(*force_quit))));
        auto* overlay = popover->named(QStringLiteral("confirmationOverlay"));
        QVERIFY(overlay);
        QTRY_VERIFY_WITH_TIMEOUT(overlay->property("armed").toBool(), generous_ms);

        // What the person sees of the window: its part on the screen.
        const QRect window_shown = popover->window.geometry().intersected(screen);
        for (const auto* name : {"cancelArea", "confirmArea", "confirmationCard"}) {
            auto* item = find_named(overlay, QString::fromLatin1(name));
            QVERIFY(item);
            const QRectF place(item->mapToGlobal(QPointF(0, 0)), item->size());
            QVERIFY2(QRectF(window_shown).contains(place),
                     qPrintable(QStringLiteral("%1 lies at %2..%3, the window shows %4..%5")
                                    .arg(QString::fromLatin1(name))
                                    .arg(place.top())
                                    .arg(place.bottom())
                                    .arg(window_shown.top())
                                    .arg(window_shown.bottom())));
        }

        const auto& question = *popover->model->snapshot().destructive_confirmation;
        const auto& chosen = answer == QStringLiteral("confirmArea") ? question.confirm_action : question.cancel_action;
        auto* button = find_named(overlay, answer);
        QTest::mouseClick(&popover->window, Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::find(popover->backend->actions, chosen.id + " " + chosen.target_key) !=
                                     popover->backend->actions.end(),
                                 generous_ms);
        QCOMPARE(warnings.take(), QStringList{});
    }
};

TEMBRIX_QTEST_MAIN(QuestionArmingTest)
#include "question_arming_test.moc"
