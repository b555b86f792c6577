// What the pointer tests share: one program of theirs, slowleak, and the popover opened on the X
// display with its detail open, the pointer first away in a corner.
#pragma once

#include <string>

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

}  // namespace tembrix::test
