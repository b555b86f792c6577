// The refresh cadence kept in step with the snapshot: the engine's values are shown but never
// sent back, the user's choices are sent at once, a drag is not moved by a snapshot, and a
// refused choice gives way to the value in force.
#include "refresh_interval_sync.hpp"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>
#include "qt_test_main.hpp"

using tembrix::app_ui::refresh_cadence_text;
using tembrix::app_ui::RefreshIntervalSync;

namespace {

// One thing that happens to the window's cadence.
struct Step {
    // Snapshot stands for a value reported by the engine, Choose for one picked by the user; Press
    // and Release open and close a drag.
    enum Kind { Snapshot, Press, Release, Choose, StepUp, StepDown, Refused } kind;
    // The unit depends on the kind: milliseconds for Snapshot, seconds for Choose. The other kinds
    // leave it at 0 and the test loop never reads it.
    double value = 0;
};
using Steps = std::vector<Step>;

Step snapshot(double ms) { return {Step::Snapshot, ms}; }
Step choose(double seconds) { return {Step::Choose, seconds}; }
constexpr Step press{Step::Press};
constexpr Step release{Step::Release};
constexpr Step step_up{Step::StepUp};
constexpr Step step_down{Step::StepDown};
// The engine refused the cadence chosen.
constexpr Step refused{Step::Refused};

}  // namespace

// QVariant can carry the type through addColumn and QFETCH only once it is declared here, at
// global scope and ahead of the test class.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(std::vector<double>)

class RefreshIntervalSyncTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the steps, the value shown after the last one, and every request sent along
    // the way, in order.
    void sequences_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<std::vector<double>>("requests");

        // With no snapshot yet, the shown value is the default of 1 second.
        QTest::newRow("before any snapshot") << Steps{} << 1.0 << std::vector<double>{};
        QTest::newRow("first snapshot is shown, not sent") << Steps{snapshot(4000)} << 4.0 << std::vector<double>{};
        // 2062 ms must come out as 2.062, neither rounded to a half-second step nor sent back as a
        // request.
        QTest::newRow("off-grid engine value is never echoed")
            << Steps{snapshot(2300), snapshot(2062)} << 2.062 << std::vector<double>{};
        QTest::newRow("later snapshot replaces the value") << Steps{snapshot(1000), snapshot(2500)} << 2.5
                                                           << std::vector<double>{};
        QTest::newRow("each slider value is sent during the drag")
            << Steps{snapshot(1000), press, choose(1.5), choose(2.0), choose(2.5), choose(3.0), release} << 3.0
            << std::vector<double>{1.5, 2.0, 2.5, 3.0};
        // There is no release here, so the row ends in mid-drag: 7000 has arrived, yet 2.0 is
        // still shown.
        QTest::newRow("snapshot during a drag does not move the slider")
            << Steps{snapshot(1000), press, choose(2.0), snapshot(7000)} << 2.0 << std::vector<double>{2.0};
        QTest::newRow("letting go does not re-read the snapshot")
            << Steps{snapshot(1000), press, choose(2.0), snapshot(7000), release} << 2.0 << std::vector<double>{2.0};
        QTest::newRow("next snapshot after the drag is shown")
            << Steps{snapshot(1000), press, choose(2.0), snapshot(7000), release, snapshot(2000)} << 2.0
            << std::vector<double>{2.0};
        // The window's view model shows a choice in the snapshot at once, and the refusal's answer
        // brings the value in force back.
        QTest::newRow("a refusal during a drag shows the value in force on letting go")
            << Steps{snapshot(1000), press, choose(2.0), snapshot(2000), choose(2.5), snapshot(2500), snapshot(1000),
                     refused, release}
            << 1.0 << std::vector<double>{2.0, 2.5};
        // The step moves 1.0 to 1.5 and sends it; the refusal returns to the snapshot's 1.0
        // without sending that as a second request.
        QTest::newRow("a refusal outside a drag shows the value in force at once")
            << Steps{snapshot(1000), step_up, refused} << 1.0 << std::vector<double>{1.5};
        // The refusal arrives while the slider is held, so its return to 1.0 is put off until
        // release. The newer choice of 3.0 cancels that return, and letting go keeps 3.0.
        QTest::newRow("a choice after the refusal waits for its own answer")
            << Steps{snapshot(1000), press, choose(2.0), snapshot(2000), snapshot(1000), refused, choose(3.0), release}
            << 3.0 << std::vector<double>{2.0, 3.0};
        QTest::newRow("a refusal before any snapshot changes nothing") << Steps{refused} << 1.0 << std::vector<double>{};
        // The second 1000 equals the last snapshot, so it is no news and must not overwrite the
        // 3.0 just chosen.
        QTest::newRow("same snapshot value again changes nothing after a user choice")
            << Steps{snapshot(1000), choose(3.0), snapshot(1000)} << 3.0 << std::vector<double>{3.0};
        QTest::newRow("choosing the shown value sends nothing")
            << Steps{snapshot(2500), choose(2.5)} << 2.5 << std::vector<double>{};
        // 2.495 and 2.5 differ by 0.005: the display moves to 2.5, but no request goes out.
        QTest::newRow("a difference under 0.01 s is not sent")
            << Steps{snapshot(2495), choose(2.5)} << 2.5 << std::vector<double>{};
        // The boundary itself counts as a change. 2.49 has no exact binary form, so the computed
        // difference may miss 0.01 by a hair, which a bare comparison would have to survive.
        QTest::newRow("a difference of 0.01 s is sent") << Steps{snapshot(2490), choose(2.5)} << 2.5
                                                         << std::vector<double>{2.5};
        // The step is added to the value as it stands, 2.3 + 0.5 = 2.8, not snapped to 2.5 or 3.0.
        QTest::newRow("stepper goes up by half a second from an off-grid value")
            << Steps{snapshot(2300), step_up} << 2.8 << std::vector<double>{2.8};
        // 10.5 would be clamped back to 10.0, which is already shown, so nothing is sent.
        QTest::newRow("stepper stops at the top") << Steps{snapshot(10000), step_up} << 10.0 << std::vector<double>{};
        QTest::newRow("stepper stops at the bottom") << Steps{snapshot(500), step_down} << 0.5
                                                     << std::vector<double>{};
        // 0.7 - 0.5 = 0.2 lies under the minimum and becomes 0.5; that still differs from 0.7, so
        // it is sent.
        QTest::newRow("stepper down clamps to the bottom") << Steps{snapshot(700), step_down} << 0.5
                                                           << std::vector<double>{0.5};
        // A step counts as a finished choice, not as a drag, so the next differing snapshot is
        // shown at once.
        QTest::newRow("stepper leaves the drag state alone")
            << Steps{snapshot(1000), step_up, snapshot(4000)} << 4.0 << std::vector<double>{1.5};
        // NaN, a negative number and infinity each leave the last good value, 3.0, in place.
        QTest::newRow("values that are no interval are ignored")
            << Steps{snapshot(3000), snapshot(std::numeric_limits<double>::quiet_NaN()), snapshot(-1),
                     snapshot(std::numeric_limits<double>::infinity())}
            << 3.0 << std::vector<double>{};
        QTest::newRow("a chosen value that is no number is ignored")
            << Steps{snapshot(3000), choose(std::numeric_limits<double>::quiet_NaN())} << 3.0
            << std::vector<double>{};
    }

    void sequences() {
        QFETCH(Steps, steps);
        QFETCH(double, seconds);
        QFETCH(std::vector<double>, requests);

        RefreshIntervalSync sync;
        // The spy records only what is emitted after its construction, so it has to exist before
        // the first step runs.
        QSignalSpy spy(&sync, &RefreshIntervalSync::changeRequested);
        for (const auto& step : steps) {
            switch (step.kind) {
            case Step::Snapshot: sync.set_snapshot_interval_ms(step.value); break;
            case Step::Press: sync.set_adjusting(true); break;
            case Step::Release: sync.set_adjusting(false); break;
            case Step::Choose: sync.choose(step.value); break;
            case Step::StepUp: sync.stepUp(); break;
            case Step::StepDown: sync.stepDown(); break;
            // Outside a drag this takes effect at once; during one it waits for
            // set_adjusting(false).
            case Step::Refused: sync.showInForce(); break;
            }
        }
        QCOMPARE(sync.seconds(), seconds);
        std::vector<double> sent;
        for (const auto& arguments : spy) sent.push_back(arguments.at(0).toDouble());
        // The vectors are compared with ==, exactly and in order, whereas QCOMPARE on the two
        // plain doubles above allows a tiny relative difference.
        QCOMPARE(sent, requests);
    }

    void stepper_room_follows_the_value_data() {
        QTest::addColumn<double>("milliseconds");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("down");
        // 500 ms and 10000 ms are the ends of the range; at each end only the direction leading
        // back inside stays open.
        QTest::newRow("bottom") << 500.0 << true << false;
        QTest::newRow("middle") << 2500.0 << true << true;
        QTest::newRow("top") << 10000.0 << false << true;
    }

    void stepper_room_follows_the_value() {
        QFETCH(double, milliseconds);
        RefreshIntervalSync sync;
        sync.set_snapshot_interval_ms(milliseconds);
        // QTEST fetches the expected value from the named column itself, so up and down need no
        // QFETCH.
        QTEST(sync.can_step_up(), "up");
        QTEST(sync.can_step_down(), "down");
    }

    void cadence_text_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("half") << 2.5 << "2.5 s";
        QTest::newRow("whole") << 10.0 << "10.0 s";
        // Only the text is rounded to one decimal; the value behind it stays 2.062.
        QTest::newRow("off grid") << 2.062 << "2.1 s";
        QTest::newRow("smallest") << 0.5 << "0.5 s";
    }

    void cadence_text() {
        QFETCH(double, seconds);
        QTEST(refresh_cadence_text(seconds), "text");
    }
};

TEMBRIX_QTEST_MAIN(RefreshIntervalSyncTest)
#include "refresh_interval_sync_test.moc"
