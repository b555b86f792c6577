// A Restart from the open detail, then three Copy clicks on one spot with the real pointer
// resting there, as a person copies the command to look at the program they just restarted.
// Until the engine has the new process in a group the detail says the program is starting and
// its Copy is off: no frame shows a command naming the ended process. Then each click copies the
// command naming the new process.
#include <signal.h>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"
#include "real_pointer.hpp"
#include "slowleak_scene.hpp"

using namespace tembrix::test;

namespace {

bool runs(const QString& pid) { return ::kill(static_cast<pid_t>(pid.toInt()), 0) == 0; }

}  // namespace

class RestartCopyTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;

private slots:
    void init() { tembrix::test::start_slowleak(popover_, kRestartedScript); }

    void cleanup() { popover_.close(); }

    void copy_after_a_restart_copies_the_new_process() {
        const std::string key = tembrix::test::open_slowleak_detail(popover_);
        if (QTest::currentTestFailed()) return;
        const auto lsof_chip = [&] { return popover_.copy_chip(QStringLiteral("lsof -p ")).first; };
        QTRY_VERIFY_WITH_TIMEOUT(lsof_chip(), long_wait_ms);
        auto [chip, before] = popover_.copy_chip(QStringLiteral("lsof -p "));
        const QString ended = popover_.pids().value(0);
        QCOMPARE(before, QStringLiteral("lsof -p ") + ended);
        const QRectF chip_place = tembrix::test::rest_pointer_on(popover_, lsof_chip);
        if (QTest::currentTestFailed()) return;
        const TextHeights texts_before = text_heights(popover_.item());
        const tembrix::test::RestWatch rest(popover_.root());

        // Every frame from the Restart on (looked at just after it is shown): once the ended
        // process is gone, no frame names it; a frame that says the program is starting has its
        // Copy off.
        QStringList faults;
        bool starting_seen = false;
        const auto look = [&] {
            const QString texts = visible_texts(popover_.item()).join(u'\n');
            if (!runs(ended) && texts.contains(before) && faults.size() < 5) {
                faults << QStringLiteral("a frame shows \"%1\" (program state \"%2\", %3 answers)")
                              .arg(before, popover_.program_state(key))
                              .arg(popover_.banners().count(QStringLiteral("(answer)")));
            }
            auto* state_line = find_named(popover_.item(), QStringLiteral("detail-program-state"));
            if (!state_line || !state_line->isVisible()) return;
            if (!state_line->property("text").toString().endsWith(QStringLiteral(" is starting\u2026"))) return;
            starting_seen = true;
            const auto [shown_chip, command] = popover_.copy_chip(QString());
            if (shown_chip && shown_chip->isEnabled()) {
                faults << QStringLiteral("Copy is on while starting: ") + command;
            }
        };
        auto frames = std::make_unique<FrameWatch>(popover_.window(), look);

        popover_.restart_as_its_button_does(key);
        const QString fresh = popover_.pids().value(1);
        const QString after = QStringLiteral("lsof -p ") + fresh;

        // The new process joins its group: the row names it and its Copy is on again.
        const auto copy_ready = [&] {
            const auto [shown_chip, command] = popover_.copy_chip(QStringLiteral("lsof -p "));
            return shown_chip && command == after && shown_chip->isEnabled();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(copy_ready(), qPrintable(popover_.commands_shown().join(u'\n')), long_wait_ms);
        frames.reset();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QVERIFY2(starting_seen, "no frame said the program is starting");

        // The pointer has rested on the spot all along: the Copy under it, never moved, is the new
        // process's.
        chip = popover_.copy_chip(QStringLiteral("lsof -p ")).first;
        popover_.wait_next_update(chip);
        chip = popover_.copy_chip(QStringLiteral("lsof -p ")).first;
        QVERIFY(chip);
        const QRectF now = chip->mapRectToScene(chip->boundingRect());
        const TextHeights texts_now = text_heights(popover_.item());
        QVERIFY2(rest.kept(), "the popover's rest ended while the pointer lay still");
        QVERIFY2(now == chip_place, qPrintable(QStringLiteral("Copy moved from (%1, %2) to (%3, %4); texts whose "
                                                           "height changed:\n%5")
                                                .arg(chip_place.x())
                                                .arg(chip_place.y())
                                                .arg(now.x())
                                                .arg(now.y())
                                                .arg(grown_texts(texts_before, texts_now))));
        for (int copy = 1; copy <= 3; ++copy) {
            QVERIFY(click_real_pointer());
            // Copied, and answered: the chip is no longer marked pending.
            QTRY_VERIFY2_WITH_TIMEOUT(popover_.clipboard().size() == copy && popover_.model().pending_actions().empty(),
                                      qPrintable(popover_.banners()), long_wait_ms);
        }
        QCOMPARE(popover_.clipboard(), QStringList(3, after));
        const auto banner = popover_.model().visible_action_feedback();
        QVERIFY2(!banner || banner->title == "Command copied", qPrintable(popover_.banners()));
    }
};

TEMBRIX_QTEST_MAIN(RestartCopyTest)
#include "restart_copy_test.moc"
