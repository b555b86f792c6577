// A question's buttons take a click only when both its press and its release come 500 ms or more
// after the question stood fully shown; a question shown anew (another one, or the same after it
// was away) counts again from its showing.
#include "question_arming.hpp"

#include <optional>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "qt_test_main.hpp"

using tembrix::app_ui::QuestionArming;
using tembrix::app_ui::question_takes_click;

using OptionalMs = std::optional<qint64>;

namespace {

// A question as the overlay hands it in: what the confirmation does, to which program.
QVariantMap question(const char* confirm_id, const char* key, const char* message = "m") {
    return {{"title", "Confirm"},
            {"message", message},
            {"confirmAction", QVariantMap{{"id", confirm_id}, {"targetKey", key}}},
            {"cancelAction", QVariantMap{{"id", "cancel"}, {"targetKey", key}}}};
}

}  // namespace
Q_DECLARE_METATYPE(OptionalMs)

class QuestionArmingTest : public QObject {
    Q_OBJECT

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

        // Another question in its place is another showing.
        QSignalSpy armed_changes(&arming, &QuestionArming::armed_changed);
        arming.set_question(question("confirm_force_quit", "b"));
        QVERIFY(!arming.armed());
        arming.press();
        QVERIFY(!arming.takesClick());
        QTRY_VERIFY(arming.armed());
        QCOMPARE(armed_changes.count(), 2);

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
};

TEMBRIX_QTEST_MAIN(QuestionArmingTest)
#include "question_arming_test.moc"
