// What the pointer tests share: the pointer rested on a control, and one program of theirs, slowleak,
// with the popover opened on the X display, its detail open and the pointer first away in a corner.
#pragma once

#include <string>

#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include "real_engine_popover.hpp"
#include "real_pointer.hpp"

namespace tembrix::test {

// `script` written as slowleak and started.
inline void start_slowleak(RealEnginePopover& popover, const char* script) {
    popover.prepare();
    popover.write_script(QStringLiteral("slowleak"), script);
    popover.start_program(QStringLiteral("slowleak"));
}

// The popover opened at (300, 40) with slowleak's detail open; slowleak's key. The test has
// failed when the popover or the detail did not come.
inline std::string open_slowleak_detail(RealEnginePopover& popover) {
    const std::string key = popover.script_key(QStringLiteral("slowleak"));
    if (!move_real_pointer({5, 1000})) {
        QTest::qFail("the X pointer could not be moved", __FILE__, __LINE__);
        return key;
    }
    popover.open({300, 40}, Explanations::Read);
    if (QTest::currentTestFailed()) return key;
    popover.open_detail(key);
    return key;
}

// Rests the real pointer on the centre of the control `find` gives (looked up anew each time: an
// update can replace the rows) as a person does: moved there once the layout settled, and moved
// again when an update that came before the rest began moved the control from under it (only a
// resting pointer holds what is on screen). Its place is read once no layout waits to be redone:
// a column whose section just hid keeps its old places until the next frame, which a loaded
// machine can be slow to draw. The control's place under the resting pointer; the
// test has failed when the control went, the pointer could not be moved or the rest did not come.
template <typename Find>
QRectF rest_pointer_on(RealEnginePopover& popover, Find find) {
    constexpr int kTries = 5;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const QQuickItem* control = find();
        if (!control) break;
        popover.wait_settled(control);
        if (control = find(); !control) break;
        const QPoint spot = screen_centre_of(control);
        if (!move_real_pointer(spot)) {
            QTest::qFail("the X pointer could not be moved", __FILE__, __LINE__);
            return {};
        }
        const auto resting = [&] {
            return popover.root()->property("pointerResting").toBool() &&
                   !QQuickTest::qIsPolishScheduled(popover.item()->window());
        };
        if (!QTest::qWaitFor(resting, long_wait_ms)) {
            QTest::qFail("the popover never took the pointer for resting", __FILE__, __LINE__);
            return {};
        }
        if (control = find(); !control) break;
        if (screen_centre_of(control) == spot) return control->mapRectToScene(control->boundingRect());
    }
    QTest::qFail("the control went, or moved from under the pointer each time before the rest began", __FILE__,
                 __LINE__);
    return {};
}

}  // namespace tembrix::test
