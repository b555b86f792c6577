// Double clicks with the real pointer on every control that asks a question (Wrap & capture on
// the card and in the detail, Force Quit where the detail offers it), the second click 80, 150,
// 250 and 400 ms after the first, in a popover as tall as it gets on 1366x768 and 1024x700
// screens. The question comes over the control, so the second click may land on one of its
// buttons: it must take none. The question stays open and nothing it asks is done; it is taken
// back between the double clicks, so one program serves them all.
#include <algorithm>

#include <QDeadlineTimer>
#include <QSignalSpy>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"
#include "real_pointer.hpp"

using namespace tembrix::test;

namespace {

// Notes its pid, then grows by 4 MiB twice a second up to 400 MiB and holds it: a suspect soon.
constexpr const char* growing_script = R"py(import os, time
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pids.log"), "a") as f:
    f.write(f"{os.getpid()}\n")
held = []
while True:
    if len(held) < 100:
        held.append(bytearray(b"\x01" * (4 << 20)))
    time.sleep(0.5)
)py";

// No grace after the engine starts and a short hold, so that the program is a suspect within a
// minute or so.
constexpr const char* quick_config = R"({"startup_grace_secs": 0, "suspect_hold_secs": 2})";

// The height the popover's window gets below the tray panel (24 px) of a screen of this height:
// less the gap of 4 under the icon and the margin of 8 above the screen's bottom edge.
struct Screen {
    const char* name;
    int room;
};
constexpr Screen screens[] = {{"1366x768", 768 - 24 - 4 - 8}, {"1024x700", 700 - 24 - 4 - 8}};
constexpr int gaps_ms[] = {80, 150, 250, 400};

// The buttons that carry an action: the card's, the rows' pills and the detail's chips.
const QStringList button_types{QStringLiteral("IncidentActionButton"), QStringLiteral("SupportingActionPill"),
                               QStringLiteral("DetailActionChip")};

bool is_button(const QQuickItem* item) {
    const QString type = QString::fromLatin1(item->metaObject()->className());
    return std::ranges::any_of(button_types, [&](const QString& name) { return type.startsWith(name + u'_'); });
}

const QStringList asking_ids{QStringLiteral("request_force_quit"), QStringLiteral("request_wrap_capture"),
                             QStringLiteral("capture_stronger_evidence")};

}  // namespace

class QuestionClicksTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;
    QObject context_;
    std::string key_;

    // The controls on show in `slot` that ask about the program (by their action).
    QList<QQuickItem*> asking_controls(const QString& slot) {
        QList<QQuickItem*> found;
        auto* area = find_named(popover_.item(), slot);
        if (!area) return found;
        for (auto* item : all_named(area, QString())) {
            const QVariantMap action = item->property("action").toMap();
            if (!item->isVisible() || !is_button(item) || !asking_ids.contains(action.value(QStringLiteral("id")).toString())) continue;
            if (action.value(QStringLiteral("targetKey")).toString().toStdString() != key_) continue;
            found << item;
        }
        return found;
    }

    // Scrolls, as a person would, until `control` lies wholly in the popover's view.
    void scroll_to(QQuickItem* control) {
        auto* scroller = find_named(popover_.item(), QStringLiteral("popoverScroller"));
        QVERIFY(scroller);
        const QRectF place = control->mapRectToItem(scroller, control->boundingRect());
        const qreal y = scroller->property("contentY").toReal();
        if (place.top() < 0) scroller->setProperty("contentY", y + place.top() - 8);
        else if (place.bottom() > scroller->height()) scroller->setProperty("contentY", y + place.bottom() - scroller->height() + 8);
    }

    // One double click on `control` with the second click `gap` ms after the first: the question
    // comes, stands until its buttons would take a click, and is still open with nothing sent.
    void double_click(QQuickItem* control, const QString& where, int gap) {
        const QString row = QStringLiteral("%1, %2 ms").arg(where).arg(gap);
        scroll_to(control);
        popover_.wait_settled(control);
        auto* overlay = find_named(popover_.item(), QStringLiteral("confirmationOverlay"));
        QVERIFY(overlay);
        QSignalSpy answered(overlay, SIGNAL(dispatchAction(QVariant)));
        QVERIFY(move_real_pointer(screen_centre_of(control)));
        QVERIFY(run_xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                             QStringLiteral("--delay"), QString::number(gap), QStringLiteral("1")}));
        QTRY_VERIFY2_WITH_TIMEOUT(popover_.root()->property("confirmationShown").toBool(), qPrintable(row),
                                  long_wait_ms);
        // Once armed, any click that was to be taken has been.
        QTRY_VERIFY2_WITH_TIMEOUT(overlay->property("armed").toBool(), qPrintable(row), long_wait_ms);
        QCoreApplication::processEvents();
        QVERIFY2(answered.isEmpty(), qPrintable(row + QStringLiteral(": the question took a click")));
        QVERIFY2(popover_.root()->property("confirmationShown").toBool(), qPrintable(row));
        const QString pid = popover_.pids().value(0);
        QVERIFY2(::kill(static_cast<pid_t>(pid.toInt()), 0) == 0, qPrintable(row + QStringLiteral(": the program ended")));
        QCOMPARE(popover_.pids().size(), 1);

        popover_.model().cancelQuestion();
        auto* slot = find_named(popover_.item(), QStringLiteral("confirmationSlot"));
        QTRY_VERIFY_WITH_TIMEOUT(!slot->isVisible(), long_wait_ms);
    }

    // Every asking control of `slot` at every gap.
    void double_click_each(const QString& slot, const QString& where) {
        const int count = asking_controls(slot).size();
        QVERIFY2(count > 0, qPrintable(where + QStringLiteral(": no control asks")));
        for (int i = 0; i < count; ++i) {
            for (const int gap : gaps_ms) {
                // Looked up again each time: a new snapshot may have rebuilt the controls.
                const auto controls = asking_controls(slot);
                QVERIFY(i < controls.size());
                const QString label = controls[i]->property("action").toMap().value(QStringLiteral("label")).toString();
                double_click(controls[i], where + u' ' + label, gap);
                if (QTest::currentTestFailed()) return;
            }
        }
    }

private slots:
    void init() {
        popover_.prepare();
        QVERIFY(QDir().mkpath(popover_.path(QStringLiteral("home/.config/tembrix"))));
        QFile config(popover_.path(QStringLiteral("home/.config/tembrix/config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(quick_config);
        config.close();
        popover_.write_script(QStringLiteral("slowleak"), growing_script);
        popover_.start_program(QStringLiteral("slowleak"));
        key_ = popover_.script_key(QStringLiteral("slowleak"));
    }

    void cleanup() { popover_.close(); }

    void a_double_click_on_a_control_that_asks_takes_no_answer() {
        QVERIFY(move_real_pointer({5, 1000}));
        popover_.open({300, 40}, Explanations::Read);
        if (QTest::currentTestFailed()) return;
        // The window as tall as the screen lets it be; taller content scrolls.
        int room = screens[0].room;
        const auto cap = [&] {
            QQuickItem* item = popover_.item();
            item->setHeight(qMin<qreal>(item->implicitHeight(), room));
            popover_.window().resize(448, qMax(1, qCeil(item->height())));
        };
        connect(popover_.item(), &QQuickItem::implicitHeightChanged, &context_, cap);

        // The card leads with the program once it is a suspect: its step asks before it relaunches.
        const auto card_asks = [&] {
            return popover_.model().snapshot().incident.key == key_ && !asking_controls(QStringLiteral("liveSlot")).isEmpty();
        };
        QDeadlineTimer lead_wait(4 * long_wait_ms);
        while (!card_asks() && !lead_wait.hasExpired()) QTest::qWait(200);
        const bool card_leads = card_asks();
        if (!card_leads) qInfo("another program of the machine leads the card; only the detail is clicked");

        for (const Screen& screen : screens) {
            room = screen.room;
            cap();
            if (card_leads && popover_.shown_surface() == u"live") {
                double_click_each(QStringLiteral("liveSlot"), QStringLiteral("%1 card").arg(screen.name));
                if (QTest::currentTestFailed()) return;
            }
            popover_.open_detail(key_);
            if (QTest::currentTestFailed()) return;
            QTRY_VERIFY_WITH_TIMEOUT(!asking_controls(QStringLiteral("detailSlot")).isEmpty(), long_wait_ms);
            double_click_each(QStringLiteral("detailSlot"), QStringLiteral("%1 detail").arg(screen.name));
            if (QTest::currentTestFailed()) return;
            popover_.model().closeDetail();
            QTRY_COMPARE_WITH_TIMEOUT(popover_.shown_surface(), QStringLiteral("live"), long_wait_ms);
        }
    }
};

TEMBRIX_QTEST_MAIN(QuestionClicksTest)
#include "question_clicks_test.moc"
