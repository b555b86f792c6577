// What the popover shows while the pointer is over it: updates wait and the newest one comes when
// the pointer leaves; a person's own request shows what waits and lets its answer through.
#include <QSignalSpy>
#include <QtTest/QTest>

#include "snapshot_hold.hpp"
#include "qt_test_main.hpp"

using tembrix::app_ui::SnapshotHold;
using tembrix::app_ui::SnapshotHoldState;

namespace {

QVariantMap value(const QString& name) { return {{QStringLiteral("snapshot"), QVariantMap{{"name", name}}}}; }

QString name_of(const QVariantMap& shown) { return shown.value("snapshot").toMap().value("name").toString(); }

}  // namespace

class SnapshotHoldTest : public QObject {
    Q_OBJECT

private slots:
    // Each step is a value's name (the live side offers it), "in" or "out" (the pointer enters or
    // leaves) or "act" (a person's request); `shown` lists what is on screen after each step.
    void steps_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("holding");
        QTest::newRow("without the pointer every update shows")
            << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << false;
        QTest::newRow("the first value shows even under the pointer")
            << QStringList{"in", "a", "b"} << QStringList{"", "a", "a"} << true;
        QTest::newRow("under the pointer updates wait; the newest shows on leaving")
            << QStringList{"a", "in", "b", "c", "out", "d"} << QStringList{"a", "a", "a", "a", "c", "d"} << false;
        QTest::newRow("leaving with nothing waiting changes nothing")
            << QStringList{"a", "in", "out"} << QStringList{"a", "a", "a"} << false;
        QTest::newRow("a request shows what waits, then lets its answer through, then holds again")
            << QStringList{"a", "in", "b", "act", "c", "d"} << QStringList{"a", "a", "a", "b", "c", "c"} << true;
        QTest::newRow("a request with nothing waiting lets the answer through")
            << QStringList{"a", "in", "act", "b", "c", "out"} << QStringList{"a", "a", "a", "b", "b", "c"} << false;
        QTest::newRow("an update equal to the shown one neither waits nor spends the answer's pass")
            << QStringList{"a", "in", "act", "a", "b", "c"} << QStringList{"a", "a", "a", "a", "b", "b"} << true;
        QTest::newRow("an update back to the shown one drops the waiting one")
            << QStringList{"a", "in", "b", "a", "out"} << QStringList{"a", "a", "a", "a", "a"} << false;
        QTest::newRow("an answer's pass ends when the pointer leaves")
            << QStringList{"a", "in", "act", "out", "in", "b"} << QStringList{"a", "a", "a", "a", "a", "a"} << true;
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
            } else if (step == u"act") {
                next = state.user_acted();
            } else {
                next = state.offer(value(step));
            }
            if (next) on_screen = name_of(*next);
            QVERIFY2(on_screen == shown[index], qPrintable(QStringLiteral("after step %1 (%2): %3 shown, %4 expected")
                                                              .arg(index + 1)
                                                              .arg(step, on_screen, shown[index])));
        }
        QCOMPARE(state.holding(), holding);
    }

    // The QML object announces only real changes, so the root view re-lays itself out once per
    // update it shows.
    void the_object_signals_what_it_shows() {
        SnapshotHold hold;
        QSignalSpy shown(&hold, &SnapshotHold::shown_changed);
        QSignalSpy holding(&hold, &SnapshotHold::holding_changed);
        hold.set_incoming(value("a"));
        QCOMPARE(name_of(hold.shown()), QStringLiteral("a"));
        hold.set_pointer_inside(true);
        hold.set_incoming(value("b"));
        hold.set_incoming(value("b"));
        QCOMPARE(name_of(hold.shown()), QStringLiteral("a"));
        QCOMPARE(name_of(hold.incoming()), QStringLiteral("b"));
        QVERIFY(hold.holding());
        QCOMPARE(shown.count(), 1);
        QCOMPARE(holding.count(), 1);
        hold.set_pointer_inside(false);
        QCOMPARE(name_of(hold.shown()), QStringLiteral("b"));
        QVERIFY(!hold.holding());
        QCOMPARE(shown.count(), 2);
        QCOMPARE(holding.count(), 2);
    }
};

TEMBRIX_QTEST_MAIN(SnapshotHoldTest)
#include "snapshot_hold_test.moc"
