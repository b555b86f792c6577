// Double clicks with the real pointer on every control that asks a question about the program
// (Wrap & capture on the card and in the detail, Force Quit where the detail offers it), the
// second click 80, 150, 250 and 400 ms after the first, on an X screen of 1366x768 or 1024x700
// (the two that give the popover least room; CTest runs one program on each), the popover placed
// under the tray icon as the app places it, on the card and on the detail (with its diagnostics
// open, far taller than the window, and with a timeline). The question comes over the control, so
// the second click may land on one of its buttons: it must take none. The question stands where
// the person sees it, its buttons inside the screen; it stays open and nothing is done to the
// program; the person then cancels it with a click on Cancel, so one program serves every case.
// Last, a click on Confirm of the detail's question acts on the process it was about.
#include <signal.h>

#include <algorithm>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include "qt_test_main.hpp"
#include "real_engine_popover.hpp"
#include "real_pointer.hpp"
#include "shell/popover_window.hpp"

using namespace tembrix::test;

namespace {

// No grace after the engine starts and a short hold, so that the program is a suspect within
// seconds.
constexpr const char* quick_config = R"({"startup_grace_secs": 0, "suspect_hold_secs": 2})";

// The screens the test knows: those that give the popover least room.
const QList<QSize> known_screens{{1366, 768}, {1024, 700}};
constexpr int gaps_ms[] = {80, 150, 250, 400};

QRect screen_rect() { return QGuiApplication::primaryScreen()->geometry(); }

QString screen_name() {
    const QRect screen = screen_rect();
    return QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
}

// The tray icon at the right end of the tray panel (24 px) along the top edge, as on_x_display.sh
// starts it.
QRect tray_icon() {
    const QRect screen = screen_rect();
    return {screen.right() - 24, screen.top(), 24, 24};
}

// Where the pointer waits off the popover, which lies beside the icon at the screen's right.
QPoint away() { return {screen_rect().left() + 5, screen_rect().bottom() - 5}; }

// Where the controls that ask lie. The detail with its diagnostics open is far taller than the
// window; it has a timeline once the program was acted on: the Restart that brings it there is
// the one action that leaves it running.
struct Place {
    const char* name;
    const char* slot;
    bool detail;
    bool diagnostics;
    bool timeline;
};
constexpr Place places[] = {{"card", "liveSlot", false, false, false},
                            {"detail", "detailSlot", true, false, false},
                            {"detail with its diagnostics open", "detailSlot", true, true, false},
                            {"detail with a timeline", "detailSlot", true, true, true}};

// The buttons that carry an action: the card's, the rows' pills and the detail's chips.
const QStringList button_types{QStringLiteral("IncidentActionButton"), QStringLiteral("SupportingActionPill"),
                               QStringLiteral("DetailActionChip")};

bool is_button(const QQuickItem* item) {
    const QString type = QString::fromLatin1(item->metaObject()->className());
    return std::ranges::any_of(button_types, [&](const QString& name) { return type.startsWith(name + u'_'); });
}

// The card sends its step's id whatever the step does; for a program it would end and start
// again under the tracer, the engine asks first.
const QStringList asking_ids{QStringLiteral("request_force_quit"), QStringLiteral("request_wrap_capture"),
                             QStringLiteral("capture_stronger_evidence")};

bool runs(const QString& pid) { return !pid.isEmpty() && ::kill(static_cast<pid_t>(pid.toInt()), 0) == 0; }

}  // namespace

class QuestionClicksTest : public QObject {
    Q_OBJECT

private:
    RealEnginePopover popover_;
    std::string key_;

    // The enabled controls on show in `slot` that ask about the program.
    QList<QQuickItem*> asking_controls(const QString& slot) {
        // Controls a new snapshot replaced wait for deletion: they are no longer on screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<QQuickItem*> found;
        auto* area = find_named(popover_.item(), slot);
        if (!area || !area->isVisible()) return found;
        for (auto* item : all_named(area, QString())) {
            const QVariantMap action = item->property("action").toMap();
            if (!item->isVisible() || !item->isEnabled() || !is_button(item)) continue;
            if (!asking_ids.contains(action.value(QStringLiteral("id")).toString())) continue;
            if (action.value(QStringLiteral("targetKey")).toString().toStdString() != key_) continue;
            found << item;
        }
        return found;
    }

    // What the engine's card and rows stand for, for a failure's message.
    QString leads() const {
        const auto& snapshot = popover_.model().snapshot();
        QStringList rows;
        for (const auto& row : snapshot.rows) {
            rows << QStringLiteral("%1 (verdict %2, severity %3)")
                        .arg(QString::fromStdString(row.title))
                        .arg(static_cast<int>(row.verdict))
                        .arg(static_cast<int>(row.severity));
        }
        const QString asked = QStringLiteral("the view model %1 a question, the view %2")
                                  .arg(snapshot.destructive_confirmation ? QStringLiteral("has") : QStringLiteral("has no"),
                                       popover_.root()->property("confirmationShown").toBool() ? QStringLiteral("shows one")
                                                                                               : QStringLiteral("none"));
        return QStringLiteral("the engine's card is %1's; its detail is %2's; rows: %3; banners: %4; %5")
            .arg(QString::fromStdString(snapshot.incident.key.value_or("no program")),
                 QString::fromStdString(snapshot.selected_detail ? snapshot.selected_detail->key : "no program"),
                 rows.join(QStringLiteral(", ")), popover_.banners(), asked);
    }

    bool card_leads() {
        return popover_.model().snapshot().incident.key == key_ && !asking_controls(QStringLiteral("liveSlot")).isEmpty();
    }

    // Scrolls, as the scroll bar would, until `item` lies wholly in the popover's view.
    void scroll_to(QQuickItem* item) {
        auto* scroller = find_named(popover_.item(), QStringLiteral("popoverScroller"));
        QVERIFY(scroller);
        const QRectF place = item->mapRectToItem(scroller, item->boundingRect());
        const qreal y = scroller->property("contentY").toReal();
        if (place.top() < 0) {
            scroller->setProperty("contentY", y + place.top() - 8);
        } else if (place.bottom() > scroller->height()) {
            scroller->setProperty("contentY", y + place.bottom() - scroller->height() + 8);
        }
        popover_.wait_settled(item);
    }

    // One double click on `control`, the second click `gap` ms after the first: the question
    // comes and stands until its buttons would take a click, with nothing done meanwhile; then a
    // click on Cancel takes it back. False when the question asked on the card did not come and
    // nothing was done: the engine drops a card's question when its card stands for another
    // program at that moment (two programs of one verdict take turns on it), even while the
    // popover still shows the asking program's card under the resting pointer.
    bool double_click(QQuickItem* control, const QString& row, int gap, bool on_card) {
        bool shown = false;
        ask_and_cancel(control, row, gap, on_card, shown);
        return shown;
    }

    // Nothing was done to the program since `pids` were noted and the banners numbered `banners`;
    // `note` is a banner that may have come besides the engine's plain answers.
    void nothing_done(const QString& row, const QStringList& pids, qsizetype banners, const QString& note = {}) {
        QVERIFY2(runs(pids.value(pids.size() - 1)) && popover_.pids() == pids,
                 qPrintable(row + QStringLiteral(": the program was ended or started again")));
        QVERIFY2(popover_.program_state(key_).isEmpty(),
                 qPrintable(row + QStringLiteral(": the program shows as ") + popover_.program_state(key_)));
        // Banners shown since, but for the engine's plain answers.
        const QStringList since = popover_.banners().mid(banners).split(u'\n', Qt::SkipEmptyParts);
        const bool only_answers =
            std::ranges::all_of(since, [&](const QString& line) {
                return line == QStringLiteral("(answer)") || (!note.isEmpty() && line.endsWith(note));
            });
        QVERIFY2(only_answers, qPrintable(row + QStringLiteral(": a banner came:\n") + since.join(u'\n')));
    }

    // The question's Cancel and Confirm lie wholly inside the part of the window on the screen.
    void buttons_on_screen(QQuickItem* overlay, const QString& row) {
        const QRect shown = popover_.window().geometry().intersected(screen_rect());
        for (const auto* name : {"cancelArea", "confirmArea"}) {
            auto* area = find_named(overlay, QString::fromLatin1(name));
            QVERIFY(area);
            const QRectF place(area->mapToGlobal(QPointF(0, 0)), area->size());
            QVERIFY2(QRectF(shown).contains(place),
                     qPrintable(QStringLiteral("%1: %2 lies at y %3..%4; the window shows y %5..%6 of the %7 screen")
                                    .arg(row, QString::fromLatin1(name))
                                    .arg(place.top())
                                    .arg(place.bottom())
                                    .arg(shown.top())
                                    .arg(shown.bottom())
                                    .arg(screen_name())));
        }
    }

    void ask_and_cancel(QQuickItem* control, const QString& row, int gap, bool on_card, bool& shown) {
        scroll_to(control);
        if (QTest::currentTestFailed()) return;
        auto* overlay = find_named(popover_.item(), QStringLiteral("confirmationOverlay"));
        QVERIFY(overlay);
        QSignalSpy answered(overlay, SIGNAL(dispatchAction(QVariant)));
        const QStringList pids = popover_.pids();
        const qsizetype banners = popover_.banners().size();
        // What the view sent, for a failure's message.
        QStringList sent;
        QObject context;
        connect(&popover_.model(), &tembrix::app_ui::PopoverViewModel::pending_actions_changed, &context, [&] {
            for (const auto& action : popover_.model().pending_actions()) {
                if (!sent.contains(QString::fromStdString(action))) sent << QString::fromStdString(action);
            }
        });
        QVERIFY(move_real_pointer(screen_centre_of(control)));
        QVERIFY(run_xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                             QStringLiteral("--delay"), QString::number(gap), QStringLiteral("1")}));
        const auto asked = [&] { return popover_.root()->property("confirmationShown").toBool(); };
        // The engine answers within a few seconds even on a loaded machine.
        QDeadlineTimer question_wait(on_card ? 10'000 : long_wait_ms);
        while (!asked() && !question_wait.hasExpired()) QTest::qWait(50);
        if (!asked() && on_card) {
            // The card held under the pointer was no longer the engine's: the click is answered
            // with a note and nothing else.
            qInfo("%s: no question came (%s)", qPrintable(row), qPrintable(leads()));
            nothing_done(row, pids, banners, QStringLiteral("is no longer shown; nothing was done."));
            return;
        }
        QVERIFY2(asked(), qPrintable(row + QStringLiteral(": no question came; ") + leads() + QStringLiteral("; sent: ") +
                                     sent.join(QStringLiteral(", "))));
        // A click on the question's own Cancel at once is not taken either, though it lands on the
        // button: the question is not armed yet. (Cancel rather than Confirm: a click that came
        // late on a slow machine, and was rightly taken, only closes the question.)
        // Fully shown: its appear motion has ended, and its arming counts from here.
        auto* question_slot = find_named(popover_.item(), QStringLiteral("confirmationSlot"));
        QVERIFY(question_slot);
        QTRY_VERIFY_WITH_TIMEOUT(question_slot->property("settledIn").toBool(), long_wait_ms);
        QElapsedTimer since_asked;
        since_asked.start();
        auto* early = find_named(overlay, QStringLiteral("cancelArea"));
        QVERIFY(early);
        buttons_on_screen(overlay, row);
        if (QTest::currentTestFailed()) return;
        QSignalSpy early_clicked(early, SIGNAL(clicked(QQuickMouseEvent*)));
        QVERIFY(click_real_pointer_on(early));
        QDeadlineTimer click_wait(5'000);
        while (early_clicked.isEmpty() && !click_wait.hasExpired()) QTest::qWait(20);
        // The question arms 500 ms after it is fully shown; it was seen so a little after.
        const bool surely_early = since_asked.elapsed() < 350 && !overlay->property("armed").toBool();
        if (early_clicked.isEmpty()) {
            qInfo("%s: no click reached Cancel at once", qPrintable(row));
        } else {
            if (surely_early) {
                QVERIFY2(answered.isEmpty(), qPrintable(row + QStringLiteral(": a click at once on Cancel was taken")));
            } else if (!answered.isEmpty()) {
                qInfo("%s: the click on Cancel came %lld ms after the question, and was taken", qPrintable(row),
                      static_cast<long long>(since_asked.elapsed()));
                QTRY_VERIFY_WITH_TIMEOUT(!asked(), long_wait_ms);
                auto* leaving = find_named(popover_.item(), QStringLiteral("confirmationSlot"));
                QVERIFY(leaving);
                QTRY_VERIFY_WITH_TIMEOUT(!leaving->isVisible(), long_wait_ms);
                nothing_done(row, pids, banners);
                shown = true;
                return;
            }
        }
        // Once armed, a click the question was to take has been taken.
        QTRY_VERIFY2_WITH_TIMEOUT(overlay->property("armed").toBool(), qPrintable(row), long_wait_ms);
        QCoreApplication::processEvents();
        QVERIFY2(answered.isEmpty(), qPrintable(row + QStringLiteral(": the question took a click")));
        QVERIFY2(popover_.root()->property("confirmationShown").toBool(),
                 qPrintable(row + QStringLiteral(": the question closed")));
        nothing_done(row, pids, banners);
        if (QTest::currentTestFailed()) return;

        auto* cancel = find_named(overlay, QStringLiteral("cancelArea"));
        QVERIFY(cancel);
        // Where it came: nothing scrolls to bring it into view.
        buttons_on_screen(overlay, row);
        if (QTest::currentTestFailed()) return;
        QVERIFY(click_real_pointer_on(cancel));
        QTRY_VERIFY2_WITH_TIMEOUT(!popover_.root()->property("confirmationShown").toBool(),
                                  qPrintable(row + QStringLiteral(": Cancel did not close the question")), long_wait_ms);
        // Gone: while it leaves, the overlay still takes the clicks that come.
        auto* slot = find_named(popover_.item(), QStringLiteral("confirmationSlot"));
        QVERIFY(slot);
        QTRY_VERIFY_WITH_TIMEOUT(!slot->isVisible(), long_wait_ms);
        QCOMPARE(answered.size(), 1);
        QVERIFY2(runs(pids.value(pids.size() - 1)), qPrintable(row + QStringLiteral(": Cancel ended the program")));
        shown = true;
    }

    // Every control of `place` that asks, at every gap; adds to `questions` the cases whose
    // question came.
    void double_click_each(const Place& place, int& questions) {
        const QString slot = QString::fromLatin1(place.slot);
        const QString where = QStringLiteral("%1 %2").arg(screen_name(), QString::fromLatin1(place.name));
        const auto card_gone = [&] {
            if (place.detail || card_leads()) return false;
            qInfo("%s: %s; the card's remaining cases are left", qPrintable(where), qPrintable(leads()));
            return true;
        };
        if (card_gone()) return;
        QTRY_VERIFY2_WITH_TIMEOUT(!asking_controls(slot).isEmpty(), qPrintable(where + QStringLiteral(": no control asks")),
                                  long_wait_ms);
        const int count = static_cast<int>(asking_controls(slot).size());
        for (int i = 0; i < count; ++i) {
            for (const int gap : gaps_ms) {
                if (card_gone()) return;
                // Looked up again each time: a new snapshot may have rebuilt the controls.
                const auto controls = asking_controls(slot);
                QVERIFY2(i < controls.size(), qPrintable(where + QStringLiteral(": a control that asked went")));
                const QString label = controls[i]->property("action").toMap().value(QStringLiteral("label")).toString();
                if (double_click(controls[i], QStringLiteral("%1 %2, %3 ms").arg(where, label).arg(gap), gap,
                                 !place.detail)) {
                    ++questions;
                }
                if (QTest::currentTestFailed()) return;
            }
        }
    }

    // Restarts the program from its open detail as its button does, and waits until the detail
    // shows the new process with a timeline of what was done. The pointer is away meanwhile:
    // entries new to the open detail's timeline wait for it to leave the popover.
    void restart_for_a_timeline() {
        QVERIFY(move_real_pointer(away()));
        popover_.restart_as_its_button_does(key_);
        const auto timeline_shown = [&] {
            const auto& detail = popover_.model().snapshot().selected_detail;
            auto* timeline = find_named(popover_.item(), QStringLiteral("detail-timeline"));
            return detail && detail->key == key_ && !detail->timeline.empty() && timeline && timeline->isVisible() &&
                   popover_.program_state(key_).isEmpty();
        };
        QTRY_VERIFY2_WITH_TIMEOUT(timeline_shown(), qPrintable(popover_.banners()), long_wait_ms);
    }

    // Opens the detail's diagnostics, as their disclosure does, and waits until the content holds
    // them.
    void open_diagnostics() {
        auto* detail = find_named(popover_.item(), QStringLiteral("detail-view"));
        QVERIFY(detail);
        auto* scroller = find_named(popover_.item(), QStringLiteral("popoverScroller"));
        QVERIFY(scroller);
        if (detail->property("diagnosticsExpanded").toBool()) return;
        const qreal before = scroller->property("contentHeight").toReal();
        detail->setProperty("diagnosticsExpanded", true);
        QTRY_VERIFY_WITH_TIMEOUT(scroller->property("contentHeight").toReal() > before, long_wait_ms);
        popover_.wait_settled(detail);
    }

    // A click on Confirm, once the question is armed, of the first question the open detail asks:
    // the engine acts, and the process the question was about no longer runs.
    void confirm_in_the_detail() {
        QTRY_VERIFY_WITH_TIMEOUT(!asking_controls(QStringLiteral("detailSlot")).isEmpty(), long_wait_ms);
        auto* control = asking_controls(QStringLiteral("detailSlot")).value(0);
        const QString row = screen_name() + QStringLiteral(" detail, confirmed");
        scroll_to(control);
        if (QTest::currentTestFailed()) return;
        const QString pid = popover_.pids().value(popover_.pids().size() - 1);
        QVERIFY(click_real_pointer_on(control));
        QTRY_VERIFY2_WITH_TIMEOUT(popover_.root()->property("confirmationShown").toBool(),
                                  qPrintable(row + QStringLiteral(": no question came; ") + leads()), long_wait_ms);
        auto* overlay = find_named(popover_.item(), QStringLiteral("confirmationOverlay"));
        QVERIFY(overlay);
        QTRY_VERIFY2_WITH_TIMEOUT(overlay->property("armed").toBool(), qPrintable(row), long_wait_ms);
        buttons_on_screen(overlay, row);
        if (QTest::currentTestFailed()) return;
        auto* confirm = find_named(overlay, QStringLiteral("confirmArea"));
        QVERIFY(confirm);
        QVERIFY(click_real_pointer_on(confirm));
        QTRY_VERIFY2_WITH_TIMEOUT(!runs(pid), qPrintable(row + QStringLiteral(": the program still runs; ") +
                                                         popover_.banners()),
                                  long_wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!popover_.root()->property("confirmationShown").toBool(), long_wait_ms);
    }

private slots:
    void init() {
        popover_.prepare();
        QVERIFY(QDir().mkpath(popover_.path(QStringLiteral("home/.config/tembrix"))));
        QFile config(popover_.path(QStringLiteral("home/.config/tembrix/config.json")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(quick_config);
        config.close();
        // A suspect within seconds that keeps growing for as long as the test runs (one that stops
        // is soon no suspect), started again as well.
        popover_.write_script(QStringLiteral("slowleak"), growing_script(4, 1200).constData());
        popover_.start_program(QStringLiteral("slowleak"));
        key_ = popover_.script_key(QStringLiteral("slowleak"));
    }

    void cleanup() { popover_.close(); }

    void a_double_click_on_a_control_that_asks_takes_no_answer() {
        QVERIFY2(known_screens.contains(screen_rect().size()),
                 qPrintable(QStringLiteral("the X screen is %1: run the test through CTest, which gives it "
                                           "1366x768 or 1024x700")
                                .arg(screen_name())));
        QVERIFY(move_real_pointer(away()));
        // As the app places its popover under the tray icon.
        popover_.place_as([](QSize content) {
            const QScreen* screen = QGuiApplication::primaryScreen();
            return tembrix::app_ui::popover_geometry(tray_icon(), content, screen->geometry(),
                                                     screen->availableGeometry());
        });
        popover_.open({}, Explanations::Read);
        if (QTest::currentTestFailed()) return;
        // Frameless beside the icon and wholly on the screen, as the app's popover.
        QTRY_VERIFY2_WITH_TIMEOUT(screen_rect().contains(popover_.window().geometry()),
                                  qPrintable(QStringLiteral("the window lies at %1,%2 %3x%4")
                                                 .arg(popover_.window().x())
                                                 .arg(popover_.window().y())
                                                 .arg(popover_.window().width())
                                                 .arg(popover_.window().height())),
                                  long_wait_ms);

        // The card leads with the program once it is a suspect; another program of the machine
        // may lead it instead, and then only the detail is clicked.
        QDeadlineTimer lead_wait(long_wait_ms);
        while (!card_leads() && !lead_wait.hasExpired()) QTest::qWait(200);
        const bool card = card_leads();
        if (!card) qInfo("another program of the machine leads the card; only the detail is clicked");

        for (const Place& place : places) {
            if (!place.detail && !card) continue;
            if (place.detail && popover_.shown_surface() != u"detail") popover_.open_detail(key_);
            if (QTest::currentTestFailed()) return;
            if (place.diagnostics) open_diagnostics();
            if (QTest::currentTestFailed()) return;
            if (place.timeline) restart_for_a_timeline();
            if (QTest::currentTestFailed()) return;
            int questions = 0;
            if (place.detail || card_leads()) double_click_each(place, questions);
            if (QTest::currentTestFailed()) return;
            QVERIFY2(place.detail || questions > 0, "no question came on the card");
        }
        // Only the Restart started the program again, and it runs.
        QCOMPARE(popover_.pids().size(), 2);
        QVERIFY(runs(popover_.pids().value(1)));
        confirm_in_the_detail();
    }
};

TEMBRIX_QTEST_MAIN(QuestionClicksTest)
#include "question_clicks_test.moc"
