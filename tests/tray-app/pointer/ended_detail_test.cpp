// The program of the open detail is killed while the real pointer rests on Back: the detail stays
// on screen (nothing moves under the pointer) and says the program has ended, its actions off;
// a click where the pointer rests closes it.
#include <QDeadlineTimer>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"
#include "real_pointer.hpp"
#include "slowleak_scene.hpp"

using namespace tembrix::test;

namespace {

// Notes its pid beside itself and holds its memory still.
constexpr const char* steady_script = R"py(import os, time
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pids.log"), "a") as f:
    f.write(f"{os.getpid()}\n")
held = b"x" * (48 << 20)
while True:
    time.sleep(1)
)py";

}  // namespace

class EndedDetailTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;

private slots:
    void init() { tembrix::test::start_slowleak(popover_, steady_script); }

    void cleanup() { popover_.close(); }

    void back_closes_a_detail_whose_program_ended() {
        const std::string key = tembrix::test::open_slowleak_detail(popover_);
        if (QTest::currentTestFailed()) return;
        const auto find_back = [&] { return find_named(popover_.item(), QStringLiteral("detail-back")); };
        const QRectF back_place = tembrix::test::rest_pointer_on(popover_, find_back);
        if (QTest::currentTestFailed()) return;
        auto* back = find_back();
        QVERIFY(back);
        const TextHeights texts_before = text_heights(popover_.item());
        const tembrix::test::RestWatch rest(popover_.root());

        popover_.end_programs();
        QTRY_VERIFY_WITH_TIMEOUT(!popover_.model().snapshot().selected_detail, long_wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(popover_.program_state(key), QStringLiteral("ended"), long_wait_ms);
        QCOMPARE(popover_.shown_surface(), QStringLiteral("detail"));
        auto* state_line = find_named(popover_.item(), QStringLiteral("detail-program-state"));
        QTRY_VERIFY_WITH_TIMEOUT(state_line && state_line->isVisible(), long_wait_ms);
        const QString title = popover_.root()
                                  ->property("snapshot")
                                  .toMap()
                                  .value(QStringLiteral("selectedDetail"))
                                  .toMap()
                                  .value(QStringLiteral("title"))
                                  .toString();
        QVERIFY(title.contains(QStringLiteral("slowleak")));
        QCOMPARE(state_line->property("text").toString(), title + QStringLiteral(" has ended; its actions are off."));

        // The click goes where the pointer has rested all along, as a person's does.
        popover_.wait_next_update(back);
        const QRectF now = back->mapRectToScene(back->boundingRect());
        const TextHeights texts_now = text_heights(popover_.item());
        QVERIFY2(rest.kept(), "the popover's rest ended while the pointer lay still");
        QVERIFY2(now == back_place, qPrintable(QStringLiteral("Back moved from (%1, %2) to (%3, %4); texts whose "
                                                           "height changed:\n%5")
                                                .arg(back_place.x())
                                                .arg(back_place.y())
                                                .arg(now.x())
                                                .arg(now.y())
                                                .arg(grown_texts(texts_before, texts_now))));
        click_where_resting(back, now, [&] { return popover_.shown_surface() == u"live"; }, long_wait_ms);
    }
};

TEMBRIX_QTEST_MAIN(EndedDetailTest)
#include "ended_detail_test.moc"
