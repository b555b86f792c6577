// The X server's own pointer, moved and clicked with xdotool, so that hover and clicks reach the
// app through the server as a person's do (on the xcb platform; the DISPLAY of the test's).
// Synthesized events skip what a real pointer goes through: the enter and leave of the window,
// which hold the popover's snapshot, the hover of the items under the pointer, and the press
// landing on whatever is under the pointer when the server delivers it.
#pragma once

#include <QCursor>
#include <QDeadlineTimer>
#include <QPoint>
#include <QProcess>
#include <QQuickItem>
#include <QStringList>
#include <QSignalSpy>
#include <QtTest/QTest>

namespace tembrix::test {

// Runs xdotool with `arguments`; false (with a warning) when it fails or hangs.
inline bool run_xdotool(const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QStringLiteral("xdotool"), arguments);
    // Generous: only a hang is caught here.
    if (!tool.waitForFinished(30'000)) {
        qWarning("xdotool %s did not finish", qPrintable(arguments.join(u' ')));
        tool.kill();
        tool.waitForFinished();
        return false;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("xdotool %s failed (%d)", qPrintable(arguments.join(u' ')), tool.exitCode());
        return false;
    }
    return true;
}

// The centre of `item` on the screen.
inline QPoint screen_centre_of(const QQuickItem* item) {
    return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// Moves the pointer to `spot` on the screen and returns once the server has it there.
inline bool move_real_pointer(QPoint spot) {
    // `--sync` waits for the pointer to move, and would wait for ever when it is there already.
    if (QCursor::pos() == spot) return true;
    return run_xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(spot.x()),
                        QString::number(spot.y())});
}

// A press and release of the left button where the pointer is.
inline bool click_real_pointer() { return run_xdotool({QStringLiteral("click"), QStringLiteral("1")}); }

// Moves the pointer onto the centre of `item` and clicks there.
inline bool click_real_pointer_on(const QQuickItem* item) {
    return move_real_pointer(screen_centre_of(item)) && click_real_pointer();
}

// Clicks where the pointer rests, as a person does, and waits up to `bound_ms` for `done`; when it
// does not come, says whether `control` moved from `place` (the layout changed between the look
// and the click) or stayed and the click did nothing.
template <typename Done>
void click_where_resting(const QQuickItem* control, const QRectF& place, Done done, int bound_ms) {
    QVERIFY(click_real_pointer());
    QDeadlineTimer bound(bound_ms);
    while (!done() && !bound.hasExpired()) QTest::qWait(50);
    if (done()) return;
    const QRectF now = control->mapRectToScene(control->boundingRect());
    QVERIFY2(now == place, qPrintable(QStringLiteral("the click missed: the control moved from (%1, %2) to (%3, %4)")
                                          .arg(place.x())
                                          .arg(place.y())
                                          .arg(now.x())
                                          .arg(now.y())));
    QFAIL("the click on the control, which stayed in place, did nothing");
}

// Whether the popover's rest has lasted since this was made. A pointer lying still never ends it,
// whatever changes under it: with the rest, every hold on what is on screen would go.
class RestWatch {
public:
    // Made once the popover's root says the pointer rests on it.
    explicit RestWatch(QObject* popover_root) : changes_(popover_root, SIGNAL(pointerRestingChanged())) {}
    [[nodiscard]] bool kept() const { return changes_.count() == 0; }

private:
    QSignalSpy changes_;
};

}  // namespace tembrix::test
