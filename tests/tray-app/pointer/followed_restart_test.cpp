// A program restarted from its open detail that comes back small and calm: below the footprint
// the engine samples programs from, with no finding and so no row. The detail follows the process
// started all the same: within seconds of it running, the detail names it and shows its figures,
// and a click with the real pointer resting on Copy copies the command naming it. The detail stays
// open when the pointer leaves.
#include <algorithm>

#include <QElapsedTimer>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"
#include "real_pointer.hpp"
#include "slowleak_scene.hpp"

using namespace tembrix::test;

namespace {

// Notes its pid beside itself; the first run holds 48 MB, a restarted one holds nothing more than
// the interpreter's own few megabytes.
constexpr const char* small_again_script = R"py(import os, time
here = os.path.dirname(os.path.abspath(__file__))
log = os.path.join(here, "pids.log")
again = os.path.exists(log)
with open(log, "a") as f:
    f.write(f"{os.getpid()}\n")
held = b"" if again else b"x" * (48 << 20)
while True:
    time.sleep(1)
)py";

}  // namespace

class FollowedRestartTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;

private slots:
    void init() { tembrix::test::start_slowleak(popover_, small_again_script); }

    void cleanup() { popover_.close(); }

    void the_detail_follows_a_restarted_program_that_is_no_row() {
        const std::string key = tembrix::test::open_slowleak_detail(popover_);
        if (QTest::currentTestFailed()) return;
        const auto lsof_chip = [&] { return popover_.copy_chip(QStringLiteral("lsof -p ")).first; };
        QTRY_VERIFY_WITH_TIMEOUT(lsof_chip(), long_wait_ms);
        tembrix::test::rest_pointer_on(popover_, lsof_chip);
        if (QTest::currentTestFailed()) return;

        popover_.restart_as_its_button_does(key);
        QElapsedTimer since_started;
        since_started.start();
        const QString fresh = popover_.pids().value(1);
        const QString command = QStringLiteral("lsof -p ") + fresh;

        const auto followed = [&] {
            const auto [shown_chip, shown] = popover_.copy_chip(QStringLiteral("lsof -p "));
            auto* state_line = find_named(popover_.item(), QStringLiteral("detail-program-state"));
            return shown_chip && shown == command && shown_chip->isEnabled() &&
                   !(state_line && state_line->isVisible());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(followed(), qPrintable(popover_.commands_shown().join(u'\n') + u'\n' +
                                                          popover_.banners()),
                                  long_wait_ms);
        // How soon is told, not held to here: a loaded machine samples and draws late.
        qInfo("the new process showed %lld ms after it ran", static_cast<long long>(since_started.elapsed()));
        const auto& detail = popover_.model().snapshot().selected_detail;
        QVERIFY(detail);
        QCOMPARE(detail->key, key);
        // Its figures are the new process's: a few megabytes, not the 48 MB of the one ended.
        const auto footprint = std::ranges::find(detail->diagnostics_block.metrics, std::string("Footprint"),
                                                 &tembrix::contract::DiagnosticMetric::label);
        QVERIFY2(footprint != detail->diagnostics_block.metrics.end(), "the detail shows no footprint");
        const QString shown = QString::fromStdString(footprint->value);
        const bool small = shown.endsWith(QStringLiteral(" KB")) ||
                           (shown.endsWith(QStringLiteral(" MB")) && shown.chopped(3).toDouble() < 20.0);
        QVERIFY2(small, qPrintable(QStringLiteral("Footprint ") + shown));
        // Calm and small: the program is no row.
        for (const auto& row : popover_.model().snapshot().rows) QVERIFY(row.key != key);

        // The chip under the resting pointer copies the command naming the new process.
        auto* chip = lsof_chip();
        QVERIFY(chip);
        popover_.wait_settled(chip);
        QVERIFY(move_real_pointer(screen_centre_of(chip)));
        QVERIFY(click_real_pointer());
        QTRY_VERIFY2_WITH_TIMEOUT(!popover_.clipboard().isEmpty(), qPrintable(popover_.banners()), long_wait_ms);
        QCOMPARE(popover_.clipboard(), QStringList{command});

        // The pointer leaves: the detail stays on the program, now as the engine shows it.
        QVERIFY(move_real_pointer({5, 1000}));
        QTRY_VERIFY_WITH_TIMEOUT(!popover_.root()->property("pointerResting").toBool(), long_wait_ms);
        popover_.wait_next_update(chip);
        popover_.wait_next_update(chip);
        QCOMPARE(popover_.shown_surface(), QStringLiteral("detail"));
        QVERIFY(popover_.model().snapshot().selected_detail);
        QCOMPARE(popover_.model().snapshot().selected_detail->key, key);
        QCOMPARE(popover_.copy_chip(QStringLiteral("lsof -p ")).second, command);
    }
};

TEMBRIX_QTEST_MAIN(FollowedRestartTest)
#include "followed_restart_test.moc"
