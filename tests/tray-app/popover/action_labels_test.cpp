/*
 * Checks how an action's id and label become the title a person reads, and how an action is
 * matched with the marks of those still pending. Each title row goes through the C++ function and
 * through the value map QML hands to PopoverActions, so the two paths cannot drift apart
 * unnoticed. Pending marks are plain strings made of the id and the target.
 */
#include "action_labels.hpp"

#include <QStringList>
#include <QVariantMap>
#include <QtTest/QTest>
#include "qt_test_main.hpp"

using tembrix::app_ui::ActionDescriptor;
using tembrix::app_ui::ActionStyle;
using tembrix::app_ui::PopoverActions;
using tembrix::app_ui::action_display_label;

class ActionLabelsTest : public QObject {
    Q_OBJECT

private slots:
    void titles_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("title");
        QTest::newRow("inspect") << "select_detail" << "Open details" << "Inspect";
        QTest::newRow("restart") << "restart" << "Restart Safari" << "Restart";
        // For the id "recover" the label decides: "Quit" followed by a space gives Quit.
        // "QuitSafari" and "quit Safari" miss that exact prefix and give Recover.
        QTest::newRow("recover by quitting") << "recover" << "Quit Safari" << "Quit";
        QTest::newRow("recover other word") << "recover" << "Reload Safari" << "Recover";
        QTest::newRow("quit without a space") << "recover" << "QuitSafari" << "Recover";
        QTest::newRow("lower-case quit") << "recover" << "quit Safari" << "Recover";
        QTest::newRow("ignore") << "ignore" << "Ignore for now" << "Ignore";
        QTest::newRow("force quit whatever its label") << "request_force_quit" << "Force Quit" << "Shut Down";
        // Ids match by case, so "Restart" is not the known "restart" and its label comes back
        // unchanged.
        QTest::newRow("id differs in case") << "Restart" << "Restart it" << "Restart it";
        QTest::newRow("ignore in capitals") << "IGNORE" << "Mute" << "Mute";
        QTest::newRow("other id keeps its label") << "capture_evidence" << "Capture Evidence" << "Capture Evidence";
        QTest::newRow("other id, empty label") << "open_artifacts" << "" << "";
    }
    void titles() {
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(QString, title);
        const ActionDescriptor action{id.toStdString(), label.toStdString(), ActionStyle::Primary, "k"};
        QCOMPARE(QString::fromStdString(action_display_label(action)), title);
        QCOMPARE(PopoverActions::displayLabel(QVariantMap{{"id", id}, {"label", label}}), title);
    }

    void pending_marks_match_id_and_target() {
        const QVariantMap action{{"id", "restart"}, {"label", "Restart"}, {"style", "primary"}, {"targetKey", "app.a"}};
        QCOMPARE(PopoverActions::pendingKey(action), QStringLiteral("restart::app.a"));
        QVERIFY(PopoverActions::isPending(QStringList{"ignore::app.a", "restart::app.a"}, action));
        // The same id on another target must not mark this action: app.b is busy, app.a is not.
        QVERIFY(!PopoverActions::isPending(QStringList{"restart::app.b"}, action));
        QVERIFY(!PopoverActions::isPending(QVariant(), action));
    }
};

TEMBRIX_QTEST_MAIN(ActionLabelsTest)
#include "action_labels_test.moc"
