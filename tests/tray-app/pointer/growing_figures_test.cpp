// The lead card's program grows in steps to about 1,000 MB while the real pointer rests on the
// card: its figures keep updating (the footprint goes from two or three digits to four), its
// stage and offered step may change, and no control or row moves by a pixel meanwhile. Every
// frame is looked at, not only the last.
#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"
#include "real_pointer.hpp"
#include "slowleak_scene.hpp"

using namespace tembrix::test;

namespace {

// Grows by 4 MiB twice a second until the file "go" beside it appears (the card leads with it by
// then), then by up to 100 MiB every two seconds until it holds exactly 1,000 MiB, wherever the
// slow growth had stopped.
constexpr const char* stepping_script = R"py(import os, time
here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "pids.log"), "a") as f:
    f.write(f"{os.getpid()}\n")
held, total = [], 0
while True:
    go = os.path.exists(os.path.join(here, "go"))
    step = min(100, 1000 - total) if go else 4
    if step > 0 and (go or total < 300):
        held.append(bytearray(b"\x01" * (step << 20)))
        total += step
    time.sleep(2 if go else 0.5)
)py";

// The memory the test needs beside what the machine runs already.
constexpr qint64 needed_available_kib = 3LL << 20;

qint64 available_kib() {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) return -1;
    const auto match = QRegularExpression(QStringLiteral("MemAvailable:\\s+(\\d+) kB"))
                           .match(QString::fromLatin1(meminfo.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// The resident memory of a process, in MiB; -1 when it cannot be read.
qint64 resident_mib(const QString& pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const auto match =
        QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() / 1024 : -1;
}

// The footprint the card shows, in MB; -1 when it shows none.
double shown_footprint_mb(const QQuickItem* root) {
    const QStringList texts = visible_texts(root);
    const auto label = texts.indexOf(QStringLiteral("FOOTPRINT"));
    if (label < 0 || label + 1 >= texts.size()) return -1;
    const auto match = QRegularExpression(QStringLiteral("^([\\d.,]+) (MB|GB)$")).match(texts[label + 1]);
    if (!match.hasMatch()) return -1;
    const double value = match.captured(1).remove(u',').toDouble();
    return match.captured(2) == u"GB" ? value * 1024 : value;
}

// What a person clicks or aims at: every button and click area, and the rows and sections
// between them.
bool is_control(const QQuickItem* item) {
    const QString name = item->objectName();
    return item->inherits("QQuickMouseArea") || item->inherits("QQuickAbstractButton") ||
           name.startsWith(QStringLiteral("supportingFindingRow:")) || name == u"supportingFindingsSection" ||
           name == u"nextActionRow" || name == u"footer-telemetry" || name == u"incidentSummaryCard";
}

// Each visible control's place in the scene, by its name, type and rank among the same.
QMap<QString, QRectF> control_places(QQuickItem* root) {
    QMap<QString, QRectF> places;
    QMap<QString, int> seen;
    for (auto* item : all_named(root, QString())) {
        if (!item->isVisible() || !is_control(item)) continue;
        const QString kind = item->objectName() + u'/' + QString::fromLatin1(item->metaObject()->className());
        places.insert(kind + u'#' + QString::number(seen[kind]++), item->mapRectToScene(item->boundingRect()));
    }
    return places;
}

QString moves_between(const QMap<QString, QRectF>& before, const QMap<QString, QRectF>& now) {
    QStringList moves;
    const auto describe = [](const QRectF& r) {
        return QStringLiteral("(%1, %2, %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!now.contains(it.key())) moves << it.key() + QStringLiteral(" went away");
        else if (now[it.key()] != it.value())
            moves << it.key() + u' ' + describe(it.value()) + QStringLiteral(" -> ") + describe(now[it.key()]);
    }
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!before.contains(it.key())) moves << it.key() + QStringLiteral(" came");
    }
    return moves.join(u'\n');
}

}  // namespace

class GrowingFiguresTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;

private slots:
    void init() {
        const qint64 available = available_kib();
        if (available >= 0 && available < needed_available_kib) {
            QSKIP(qPrintable(QStringLiteral("the machine has %1 MiB available; the growing program takes 1,000 MiB "
                                            "and the test wants 3 GiB free")
                                 .arg(available / 1024)));
        }
        popover_.prepare();
        popover_.write_script(QStringLiteral("stepper"), stepping_script);
        popover_.start_program(QStringLiteral("stepper"));
    }

    void cleanup() { popover_.close(); }

    void no_control_moves_while_the_figures_grow() {
        const std::string key = popover_.script_key(QStringLiteral("stepper"));
        QVERIFY(move_real_pointer({5, 1000}));
        popover_.open({300, 40}, Explanations::Read);
        if (QTest::currentTestFailed()) return;
        // The card, leading with the program where the machine's other programs let it: on a
        // shared machine another program may hold the lead, and the layout must hold still all
        // the same.
        const auto leads = [&] {
            return popover_.model().snapshot().incident.key == key && shown_footprint_mb(popover_.item()) > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(find_named(popover_.item(), QStringLiteral("headline")), long_wait_ms);
        QDeadlineTimer lead_wait(long_wait_ms);
        while (!leads() && !lead_wait.hasExpired()) QTest::qWait(100);
        const bool led = leads();
        if (!led) qInfo("another program leads the card; the popover is checked with it");
        tembrix::test::rest_pointer_on(popover_, [&] { return find_named(popover_.item(), QStringLiteral("headline")); });
        if (QTest::currentTestFailed()) return;
        const tembrix::test::RestWatch rest(popover_.root());

        const auto first = control_places(popover_.item());
        const auto first_texts = text_heights(popover_.item());
        const double first_footprint = shown_footprint_mb(popover_.item());
        QVERIFY(!first.isEmpty());
        QStringList faults;
        int frames = 0;
        const auto look = [&] {
            ++frames;
            const QString moves = moves_between(first, control_places(popover_.item()));
            if (moves.isEmpty()) return;
            const QString grown = grown_texts(first_texts, text_heights(popover_.item()));
            if (faults.size() < 2) {
                faults << QStringLiteral("at %1 MB:\n%2\ntexts whose height changed:\n%3")
                              .arg(shown_footprint_mb(popover_.item()))
                              .arg(moves, grown);
            }
        };
        auto watching = std::make_unique<FrameWatch>(popover_.window(), look);
        QFile go(popover_.path(QStringLiteral("job/go")));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();

        // The program reaches its 1,000 MiB, and the engine samples it there a few times, the
        // pointer resting all along.
        const QString pid = popover_.pids().value(0);
        QTRY_VERIFY_WITH_TIMEOUT(resident_mib(pid) >= 1000, 2 * long_wait_ms);
        int updates = 0;
        {
            const QObject counting;
            connect(&popover_.model(), &tembrix::app_ui::PopoverViewModel::snapshot_changed, &counting,
                    [&updates] { ++updates; });
            QTRY_VERIFY_WITH_TIMEOUT(updates >= 5, long_wait_ms);
        }
        watching.reset();
        QVERIFY2(rest.kept(), "the popover's rest ended while the pointer lay still");
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("from %1 MB on, over %2 frames:\n")
                                                  .arg(first_footprint)
                                                  .arg(frames) +
                                              faults.join(u'\n')));
        // Held still, the figures still follow the program (its footprint counts a little less
        // than all it has resident), while the engine's card is still the program's: a card that
        // now stands for another program is held as it was, figures included.
        if (led && popover_.model().snapshot().incident.key == key) {
            QVERIFY2(shown_footprint_mb(popover_.item()) >= 900,
                     qPrintable(visible_texts(popover_.item()).join(u'|')));
        }
    }
};

TEMBRIX_QTEST_MAIN(GrowingFiguresTest)
#include "growing_figures_test.moc"
