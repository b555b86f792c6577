// The popover over the real engine, clicked with the pointer resting on a detail whose program
// goes away under it: a program restarted, then its Copy clicked three times; a program killed,
// then Back. Here on the offscreen platform with synthesized events; tests/tray-app/pointer/ has
// the same scenes on an X display with the server's own pointer.
#include <optional>

#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest/quicktest.h>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::test;

namespace {

QPoint centre_of(const QQuickItem* control) {
    return control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint();
}

// Rests the pointer on `control` and gives the spot under it once the rest has begun. Until then
// nothing holds the layout: a banner coming in moves the control from under the pointer, and the
// pointer goes to it again, as a person's would. None when the rest never came or the control
// kept moving.
std::optional<QPoint> rest_on(RealEnginePopover& popover, const QQuickItem* control) {
    constexpr int kTries = 5;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        popover.wait_settled(control);
        const QPoint spot = centre_of(control);
        QTest::mouseMove(&popover.window(), spot);
        const auto resting = [&] {
            return popover.root()->property("pointerResting").toBool() &&
                   !QQuickTest::qIsPolishScheduled(popover.item()->window());
        };
        if (!QTest::qWaitFor(resting, long_wait_ms)) return std::nullopt;
        if (centre_of(control) == spot) return spot;
    }
    return std::nullopt;
}

}  // namespace

class GoneProgramTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;
    std::string key_;

    // The popover with the script's detail open, the pointer outside it.
    void start() {
        popover_.open({300, 300});
        if (QTest::currentTestFailed()) return;
        QTest::mouseMove(&popover_.window(), QPoint(-50, -50));
        popover_.open_detail(key_);
    }

private slots:
    void init() {
        popover_.prepare();
        popover_.write_script(QStringLiteral("slowleak"), kRestartedScript);
        key_ = popover_.script_key(QStringLiteral("slowleak"));
        popover_.start_program(QStringLiteral("slowleak"));
    }

    void cleanup() { popover_.close(); }

    // Restart, then three Copy clicks on one spot with the pointer resting: while the new
    // process is not in a group, the detail says it is starting and its Copy is off (it would
    // name the ended process); then the command shown and each copy name the new process.
    void copy_after_a_restart_copies_the_new_process() {
        start();
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY2_WITH_TIMEOUT(popover_.copy_chip(QStringLiteral("lsof -p ")).first,
                                  qPrintable(popover_.commands_shown().join(u'\n')), long_wait_ms);
        auto [chip, before] = popover_.copy_chip(QStringLiteral("lsof -p "));
        QCOMPARE(before, QStringLiteral("lsof -p ") + popover_.pids().value(0));
        popover_.wait_settled(chip);
        const QPoint spot = centre_of(chip);
        QTest::mouseMove(&popover_.window(), spot);

        popover_.restart_as_its_button_does(key_);
        const QString fresh = popover_.pids().value(1);
        QTRY_COMPARE_WITH_TIMEOUT(popover_.program_state(key_), QStringLiteral("starting"), long_wait_ms);
        auto* state_line = find_named(popover_.item(), QStringLiteral("detail-program-state"));
        QVERIFY(state_line && state_line->isVisible());
        QVERIFY(state_line->property("text").toString().endsWith(QStringLiteral(" is starting\u2026")));
        // The rows stay, their commands blank: the first one's Copy is off.
        const auto [held_chip, held_command] = popover_.copy_chip(QString());
        QVERIFY(held_chip && !held_chip->isEnabled());
        QVERIFY(held_command.isEmpty());
        QVERIFY(!visible_texts(popover_.item()).join(u'\n').contains(before));

        // The new process joins its group: the same rows, now naming it.
        QTRY_COMPARE_WITH_TIMEOUT(popover_.copy_chip(QStringLiteral("lsof -p ")).second,
                                  QStringLiteral("lsof -p ") + fresh, long_wait_ms);
        // The row is drawn anew for the new command, its Copy on again. (The texts of the new
        // process above it may take more lines than the ended one's; the pointer follows the
        // chip, still over the popover.)
        chip = popover_.copy_chip(QStringLiteral("lsof -p ")).first;
        QVERIFY(chip);
        QTRY_VERIFY_WITH_TIMEOUT(chip->isEnabled(), long_wait_ms);
        for (int copy = 1; copy <= 3; ++copy) {
            // Each update draws the rows anew: the chip is looked up just before the click, once
            // the rows drawn anew have their places (until then they lie on one another).
            chip = popover_.copy_chip(QStringLiteral("lsof -p ")).first;
            QVERIFY(chip && chip->isEnabled());
            popover_.wait_settled(chip);
            const QPoint copy_spot = centre_of(chip);
            QTest::mouseMove(&popover_.window(), copy_spot);
            QTest::mouseClick(&popover_.window(), Qt::LeftButton, {}, copy_spot);
            // Copied, and answered: the chip is no longer marked pending.
            QTRY_VERIFY2_WITH_TIMEOUT(popover_.clipboard().size() == copy &&
                                          popover_.model().pending_actions().empty(),
                                      qPrintable(popover_.banners()), long_wait_ms);
        }
        QCOMPARE(popover_.clipboard(),
                 QStringList(3, QStringLiteral("lsof -p ") + fresh));
        const auto banner = popover_.model().visible_action_feedback();
        QVERIFY(!banner || banner->title == "Command copied");
    }

    // The program of the open detail is killed with the pointer resting on Back: the detail
    // stays on screen (nothing moves under the pointer) and says the program has ended, its
    // actions off; Back closes it. So too when the engine was killed and replaced first: the next
    // engine is asked for the detail, and it is that engine that tells the program ended.
    void back_closes_a_detail_whose_program_ended_data() {
        QTest::addColumn<bool>("engine_replaced");
        QTest::newRow("the same engine throughout") << false;
        QTest::newRow("the engine replaced before") << true;
    }
    void back_closes_a_detail_whose_program_ended() {
        QFETCH(bool, engine_replaced);
        start();
        if (QTest::currentTestFailed()) return;
        auto* back = find_named(popover_.item(), QStringLiteral("detail-back"));
        QVERIFY(back);
        const std::optional<QPoint> rested = rest_on(popover_, back);
        QVERIFY2(rested, "the pointer never rested on Back where it stood");
        const QPoint spot = *rested;
        if (engine_replaced) {
            const qint64 first = popover_.engine_pid();
            popover_.kill_engine();
            QTRY_VERIFY_WITH_TIMEOUT(popover_.engine_pid() > 0 && popover_.engine_pid() != first, long_wait_ms);
            QTRY_VERIFY_WITH_TIMEOUT(popover_.model().engine_status().state == tembrix::app_ui::EngineState::Running,
                                     long_wait_ms);
            // The next engine has the detail open: its figures follow the program again.
            QTRY_VERIFY_WITH_TIMEOUT(popover_.model().snapshot().selected_detail, long_wait_ms);
            QCOMPARE(popover_.model().snapshot().selected_detail->key, key_);
            QVERIFY(popover_.program_state(key_).isEmpty());
        }

        popover_.end_programs();
        QTRY_VERIFY_WITH_TIMEOUT(!popover_.model().snapshot().selected_detail, long_wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(popover_.program_state(key_), QStringLiteral("ended"), long_wait_ms);
        QCOMPARE(popover_.shown_surface(), QStringLiteral("detail"));
        auto* state_line = find_named(popover_.item(), QStringLiteral("detail-program-state"));
        QTRY_VERIFY_WITH_TIMEOUT(state_line && state_line->isVisible(), long_wait_ms);
        const QString title =
            popover_.root()->property("snapshot").toMap().value("selectedDetail").toMap().value("title").toString();
        QVERIFY(title.contains(QStringLiteral("slowleak")));
        QCOMPARE(state_line->property("text").toString(), title + QStringLiteral(" has ended; its actions are off."));
        // Nothing moved under the pointer: the click goes where Back was before the program ended.
        popover_.wait_settled(back);
        QCOMPARE(centre_of(back), spot);
        QTest::mouseClick(&popover_.window(), Qt::LeftButton, {}, spot);
        QTRY_COMPARE_WITH_TIMEOUT(popover_.shown_surface(), QStringLiteral("live"), long_wait_ms);
    }
};

TEMBRIX_QTEST_MAIN(GoneProgramTest)
#include "gone_program_test.moc"
