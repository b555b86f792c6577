// The popover over the real engine, with the pointer resting on an open detail: Restart from the
// detail, then Recover from the same detail. Once the detail names the process the Restart
// started, its Recover acts on that process and ends it; it never answers that the program has
// ended and nothing was done while the new process runs. Here on the offscreen platform with
// synthesized events.
#include <signal.h>

#include <QFile>
#include <QProcess>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"

using namespace tembrix::test;

namespace {

QPoint relaunch_spot_of(const QQuickItem* control) {
    return control->mapToScene(QPointF(control->width() / 2, control->height() / 2)).toPoint();
}

// The visible, enabled detail chip labelled `label`.
QQuickItem* enabled_chip_labelled(QQuickItem* root, const QString& label) {
    for (auto* chip : all_named(root, QStringLiteral("detail-action-chip"))) {
        auto* text = find_named(chip, QStringLiteral("chipLabel"));
        if (chip->isVisible() && chip->isEnabled() && text && text->property("text").toString() == label) return chip;
    }
    return nullptr;
}

// Whether the process runs: it is there and no zombie waiting to be reaped.
bool process_runs(const QString& pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

}  // namespace

class RelaunchedDetailTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;

private slots:
    void init() {
        popover_.prepare();
        popover_.write_script(QStringLiteral("slowleak"), growing_script(2, 400).constData());
        // Started apart from this test, as from a desktop launcher: a program whose parent waits
        // for it is not restarted behind that parent's back. The fixture ends it by the pid it notes.
        QVERIFY(QProcess::startDetached(QStringLiteral("/usr/bin/python3"),
                                        {popover_.script_path(QStringLiteral("slowleak"))},
                                        popover_.path(QStringLiteral("job"))));
    }

    void cleanup() { popover_.close(); }

    void recover_after_a_restart_ends_the_process_it_started() {
        const std::string key = popover_.script_key(QStringLiteral("slowleak"));
        popover_.open({300, 300}, Explanations::Read);
        if (QTest::currentTestFailed()) return;
        QTest::mouseMove(&popover_.window(), QPoint(-50, -50));
        popover_.open_detail(key);
        if (QTest::currentTestFailed()) return;
        // The detail offers Recover once the engine holds the program for a suspect.
        const auto recover = [&] { return enabled_chip_labelled(popover_.item(), QStringLiteral("Recover")); };
        QTRY_VERIFY2_WITH_TIMEOUT(recover(), qPrintable(visible_texts(popover_.item()).join(QStringLiteral(" | "))),
                                  2 * long_wait_ms);
        popover_.wait_settled(recover());
        QTest::mouseMove(&popover_.window(), relaunch_spot_of(recover()));
        QTRY_VERIFY_WITH_TIMEOUT(popover_.root()->property("pointerResting").toBool(), long_wait_ms);

        popover_.restart_as_its_button_does(key);
        const QString first = popover_.pids().value(0);
        const QString fresh = popover_.pids().value(1);
        QTRY_VERIFY2_WITH_TIMEOUT(!process_runs(first), qPrintable(popover_.banners()), long_wait_ms);
        // The detail follows the process started: its commands name it, its Recover is on again.
        QTRY_COMPARE_WITH_TIMEOUT(popover_.copy_chip(QStringLiteral("lsof -p ")).second,
                                  QStringLiteral("lsof -p ") + fresh, long_wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(recover(), long_wait_ms);
        QVERIFY(popover_.root()->property("pointerResting").toBool());
        popover_.wait_settled(recover());
        const QPoint spot = relaunch_spot_of(recover());
        QTest::mouseMove(&popover_.window(), spot);
        QTest::mouseClick(&popover_.window(), Qt::LeftButton, {}, spot);

        QTRY_VERIFY2_WITH_TIMEOUT(!process_runs(fresh), qPrintable(popover_.banners()), long_wait_ms);
        QVERIFY2(!popover_.banners().contains(QStringLiteral("nothing was done")), qPrintable(popover_.banners()));
    }
};

TEMBRIX_QTEST_MAIN(RelaunchedDetailTest)
#include "relaunched_detail_test.moc"
