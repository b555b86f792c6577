// The popover's banners and overlays: the verdict tooltip, the action feedback banner, the
// relief plan strip, the recent findings and the destructive confirmation.
#include "banner_logic.hpp"
#include "banner_room.hpp"
#include "pointer_presence.hpp"

#include <optional>
#include <vector>

#include <QEnterEvent>
#include <QMouseEvent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest/QTest>

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "models/detail.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"

// The QML modules are linked in statically, so nothing else refers to their plugin classes; these
// imports make the linker keep them, and the engine can then find the modules' types.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::WarningRecorder;
using tembrix::test::all_named;
using tembrix::test::create_component;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {


// The texts are derived from the key, so a test can tell which candidate was drawn: key "b" gives
// "b title" and "b detail".
ReliefCandidateSnapshot candidate(const std::string& key, bool recommended, ActionDescriptor action) {
    return {key, key + " title", "1.2 GB", key + " detail", recommended, std::move(action)};
}

// The headline "Free 2 GB now" is what the strip test looks for on screen; urgency and candidates
// are the parts a caller chooses.
ReliefPlanSnapshot plan(std::vector<ReliefCandidateSnapshot> candidates, ReliefUrgencyTone urgency = ReliefUrgencyTone::ActNow) {
    return {urgency, "Free 2 GB now", "summary", "pressure", "target", "reclaim", 1, std::move(candidates)};
}

// The three differ in id, label, style and target, so comparing a dispatched descriptor with one
// of them shows that the right candidate's action was sent.
const ActionDescriptor inspect{"select_detail", "Open details", ActionStyle::Primary, "app.a"};
const ActionDescriptor quit_b{"recover", "Quit Beta", ActionStyle::Warning, "app.b"};
const ActionDescriptor restart_c{"restart", "Restart Gamma", ActionStyle::Destructive, "app.c"};

// Callers vary just the two texts whose length or emptiness matters; the fixed title and posture
// are looked for on screen by the tooltip test.
QVariantMap tooltip(const QString& meaning, const QString& wrong) {
    return {{"id", "probable"}, {"title", "Probable leak"}, {"meaning", meaning}, {"wrong", wrong}, {"posture", "Capture first."}};
}

}  // namespace

// Qt Test stores the cells of a data table by meta type, so types used with addColumn() and
// QFETCH() are declared here.
Q_DECLARE_METATYPE(ActionFeedbackKind)
Q_DECLARE_METATYPE(FeedbackLook)
Q_DECLARE_METATYPE(ReliefPlanSnapshot)

class BannersTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row as well as before each plain test, so a QML warning from one row
    // can't fail the next.
    void init() { warnings_.emplace(); }
    void cleanup() { warnings_.reset(); }

    // Runs once, before the first init(), so warnings_ is still empty here and must not be
    // dereferenced.
    void initTestCase() {
        stage_.show();
    }

    // Each step: "in"/"out" (the pointer), "+"/"-" (the banner wanted or not); after each, where
    // the banner stands: "flow" (its place, taking room), "float" (over the top, no room),
    // "room" (gone, its room kept) or "none".
    void banner_rooms_data() {
        // The lists run in parallel: places[i] is the state after steps[i]. A row needs one place
        // for each step, because banner_rooms() indexes both with the same i.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("places");
        QTest::newRow("without the pointer a banner takes and gives up its room")
            << QStringList{"+", "-"} << QStringList{"flow", "none"};
        // Taking room now would push the content under the pointer aside, so the banner lies over
        // it until "out" lets it move into the flow.
        QTest::newRow("one that arrives under the pointer floats, and takes its place when it leaves")
            << QStringList{"in", "+", "out"} << QStringList{"none", "float", "flow"};
        // Removing the banner at "-" would pull the content up under the pointer, so its empty
        // room stays and is given up at "out".
        QTest::newRow("one that goes under the pointer leaves its room until it leaves")
            << QStringList{"+", "in", "-", "out"} << QStringList{"flow", "flow", "room", "none"};
        // Unlike a banner that arrives with no room waiting, the second "+" goes straight into the
        // flow: the room is already there, so nothing moves.
        QTest::newRow("a new one takes the room the last one left")
            << QStringList{"+", "in", "-", "+", "-", "out"} << QStringList{"flow", "flow", "room", "flow", "room", "none"};
        // It never took any room, so at "-" there is none to keep, even though the pointer is
        // still inside.
        QTest::newRow("a floating one that goes leaves nothing")
            << QStringList{"in", "+", "-", "out"} << QStringList{"none", "float", "none", "none"};
    }
    void banner_rooms() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, places);
        // A fresh state for each row starts with the pointer outside and no banner wanted; the
        // rows rely on that start.
        BannerRoomState room;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            if (steps[i] == u"in" || steps[i] == u"out") {
                room.set_pointer_inside(steps[i] == u"in");
            } else {
                room.set_wanted(steps[i] == u"+");
            }
            const auto& place = room.place();
            // The first flag that is set names the place, so in_flow wins over overlaid, and
            // overlaid over keeps_room.
            const QString shown = place.in_flow ? "flow" : place.overlaid ? "float" : place.keeps_room ? "room" : "none";
            QVERIFY2(shown == places[i], qPrintable(QString("after step %1 (%2): %3").arg(i + 1).arg(steps[i], shown)));
        }
    }

    // Each step: "in"/"out" (the pointer), a number (the part's own height), "drawn" (what it
    // takes now is on screen) or "for <subject>" (it stands for another); after each, the room.
    void held_rooms_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<double>>("rooms");
        QTest::newRow("without the pointer the room follows the part")
            << QStringList{"80", "drawn", "40", "120"} << QList<double>{80, 80, 40, 120};
        // With 80 held, neither 40 nor 60 lowers the room, and drawing the smaller part does not
        // lower the hold either. At "out" the room drops to the latest height, 60.
        QTest::newRow("under the pointer a part that shrinks keeps its room until the pointer leaves")
            << QStringList{"80", "in", "40", "drawn", "60", "out"} << QList<double>{80, 80, 80, 80, 80, 60};
        // 120 exceeds the held 80 and is taken at once; "drawn" then makes 120 the new hold, so
        // the later 40 still leaves 120.
        QTest::newRow("a part that grows takes its room at once and keeps it")
            << QStringList{"80", "in", "120", "drawn", "40", "drawn"} << QList<double>{80, 80, 120, 120, 120, 120};
        // 96 gets its room while it is the current height, but no "drawn" follows it, so the hold
        // is still 80. At 72 the room therefore falls back to 80 and not to 96.
        QTest::newRow("a height met on the way to the drawn one is not kept")
            << QStringList{"80", "in", "96", "72", "drawn", "64"} << QList<double>{80, 80, 96, 80, 80, 80};
        // The 120 was drawn before the pointer came in and had already shrunk to 40, so the hold
        // is 40: the later 30 keeps 40, and the old 120 does not return.
        QTest::newRow("the hold starts from the room taken when the pointer comes in")
            << QStringList{"120", "drawn", "40", "in", "30", "drawn"} << QList<double>{120, 120, 40, 40, 40, 40};
        // Subject "a" holds 200 although its height is down to 120. Changing to "b" drops that
        // hold and starts from the current 120, so 60 then keeps 120 until "out" releases it to
        // 60.
        QTest::newRow("another subject starts from the room it takes then")
            << QStringList{"in", "200", "drawn", "120", "drawn", "for b", "60", "drawn", "out"}
            << QList<double>{0, 200, 200, 200, 200, 120, 120, 120, 60};
        // The step "nan" parses to a real NaN. It and a negative height both count as 0, so the
        // hold at "in" starts from 0 and 50 is then growth, taken at once.
        QTest::newRow("a height not laid out takes no room")
            << QStringList{"nan", "-5", "in", "50"} << QList<double>{0, 0, 0, 50};
    }
    void held_rooms() {
        QFETCH(QStringList, steps);
        QFETCH(QList<double>, rooms);
        // The loop indexes rooms with the index of steps, so a row of uneven length must stop
        // here.
        QCOMPARE(steps.size(), rooms.size());
        HeldRoomState room;
        // The subject is set before the first step so that "for b" is a change of subject and not
        // the first one given.
        room.set_subject(QStringLiteral("a"));
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString& step = steps[i];
            if (step == u"in" || step == u"out") {
                room.set_holding(step == u"in");
            } else if (step == u"drawn") {
                room.settle();
            } else if (step.startsWith(u"for ")) {
                room.set_subject(step.mid(4));
            } else {
                room.set_natural(step.toDouble());
            }
            // Exact comparison works because the heights are whole numbers that pass through
            // without arithmetic.
            QVERIFY2(room.room() == rooms[i],
                     qPrintable(QString("after step %1 (%2): %3").arg(i + 1).arg(step).arg(room.room())));
        }
    }

    // The QML type counts a height as drawn once the change that brought it has run its course.
    void held_room_settles_after_the_change() {
        HeldRoom room;
        QSignalSpy changed(&room, &HeldRoom::room_changed);
        room.set_natural(80);
        room.set_holding(true);
        // 96 and 72 arrive without the event loop running in between, so they count as one change:
        // 96 is never taken as drawn, and the room returns to the held 80.
        room.set_natural(96);
        room.set_natural(72);
        QCOMPARE(room.room(), 80.0);
        // Settling is put off until the current change is over, so the event loop has to run
        // before 72 counts as drawn. The hold stays at 80 because 72 is smaller.
        QCoreApplication::processEvents();
        room.set_natural(64);
        QCOMPARE(room.room(), 80.0);
        room.set_holding(false);
        QCOMPARE(room.room(), 64.0);
        // The room went 0 to 80, 80 to 96, 96 back to 80, and 80 to 64 on release. Turning the
        // hold on, settling, and the height 64 while held changed nothing and must not signal.
        QCOMPARE(changed.size(), 4);
    }

    // The pointer is over the popover from when the window system says it came in (or moved
    // within the window) until it says it left, the window hides, or the item goes to another
    // window; the hover of whatever item lies under the pointer plays no part.
    void pointer_presence_follows_the_window() {
        // The windows are declared first so that they outlive the item placed in them, and the
        // item outlives the presence that watches it.
        QQuickWindow first;
        QQuickWindow second;
        // These bounds decide which of the moves below count as inside: x from 0 to 199 and y from
        // 0 to 99.
        first.resize(200, 100);
        QQuickItem item;
        item.setParentItem(first.contentItem());
        PointerPresence presence;
        presence.set_item(&item);
        QSignalSpy changes(&presence, &PointerPresence::inside_changed);
        // sendEvent() delivers at once and does not take ownership, so a temporary event will do
        // and inside() can be read on the next line without running the event loop.
        const auto tell = [](QQuickWindow& window, QEvent&& event) { QCoreApplication::sendEvent(&window, &event); };
        // One point serves as both local and global position, and no button is reported as held,
        // so the position against the window's bounds is what decides.
        const auto move = [&](QQuickWindow& window, QPointF to) {
            tell(window, QMouseEvent(QEvent::MouseMove, to, to, Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        };

        QVERIFY(!presence.inside());
        tell(first, QEnterEvent({10, 10}, {10, 10}, {10, 10}));
        QVERIFY(presence.inside());
        // A control that takes hover turning up under the pointer tells the window nothing.
        QQuickItem control(&item);
        control.setSize({200, 100});
        control.setAcceptHoverEvents(true);
        move(first, {50, 50});
        QVERIFY(presence.inside());
        // The one change is the enter event; neither the new control nor the move within the
        // window may signal again.
        QCOMPARE(changes.count(), 1);
        // Dragged out with a button held, then back.
        move(first, {-10, 50});
        QVERIFY(!presence.inside());
        // The last whole point inside a 200 by 100 window, which pins the far edge; one step
        // further would be outside.
        move(first, {199, 99});
        QVERIFY(presence.inside());
        tell(first, QEvent(QEvent::Leave));
        QVERIFY(!presence.inside());
        // Brings the pointer back in, so that the hide event has a presence to end.
        move(first, {1, 1});
        tell(first, QEvent(QEvent::Hide));
        QVERIFY(!presence.inside());

        // Moved to another window: that window's word counts, the first's no longer.
        move(first, {1, 1});
        QVERIFY(presence.inside());
        // Changing the parent moves the item to the second window. Presence must end with that
        // change itself, as neither window sends an event about it.
        item.setParentItem(second.contentItem());
        QVERIFY(!presence.inside());
        move(first, {1, 1});
        QVERIFY(!presence.inside());
        // The second window needs a size before the point {10, 10} can lie inside it.
        second.resize(200, 100);
        tell(second, QEnterEvent({10, 10}, {10, 10}, {10, 10}));
        QVERIFY(presence.inside());
        // Letting go of the item ends the presence even though the second window never reported a
        // leave.
        presence.set_item(nullptr);
        QVERIFY(!presence.inside());
    }

    void feedback_looks_data() {
        QTest::addColumn<ActionFeedbackKind>("kind");
        QTest::addColumn<FeedbackLook>("look");
        QTest::newRow("success") << ActionFeedbackKind::Success << FeedbackLook{"allClearText", 0.10, 0.34};
        QTest::newRow("warning is a little stronger") << ActionFeedbackKind::Warning << FeedbackLook{"suspectText", 0.11, 0.34};
        QTest::newRow("error") << ActionFeedbackKind::Error << FeedbackLook{"criticalText", 0.10, 0.34};
    }
    void feedback_looks() {
        QFETCH(ActionFeedbackKind, kind);
        QFETCH(FeedbackLook, look);
        QCOMPARE(feedback_look(kind), look);
        // The same look is checked again through the map that QML receives, so the C++ value and
        // its QML form can't drift apart in tint or fill.
        const auto map = BannerLogic::feedbackLook(to_qml(ActionFeedbackSnapshot{"f1", kind, "t", "m"}));
        QCOMPARE(map["tintToken"].toString(), QString::fromUtf8(look.tint_token));
        QCOMPARE(map["fillOpacity"].toDouble(), look.fill_opacity);
        // Only a failure stays until seen, and so can be dismissed.
        QCOMPARE(map["dismissible"].toBool(), kind == ActionFeedbackKind::Error);
    }

    void unreadable_feedback_is_never_shown_as_success() {
        // "great" names no known kind. Falling back to the failure tint keeps a malformed map from
        // passing for a success, whose tint is allClearText.
        QCOMPARE(BannerLogic::feedbackLook(QVariantMap{{"kind", "great"}})["tintToken"].toString(), "criticalText");
    }

    // Urgency and severity share one set of tint names: ActNow and Suspect, for instance, both
    // give suspectText.
    void tints_by_urgency_and_severity() {
        QCOMPARE(relief_tint_token(ReliefUrgencyTone::Advisory), "watchText");
        QCOMPARE(relief_tint_token(ReliefUrgencyTone::ActNow), "suspectText");
        QCOMPARE(relief_tint_token(ReliefUrgencyTone::Critical), "criticalText");
        QCOMPARE(severity_tint_token(FindingSeverity::AllClear), "allClearText");
        QCOMPARE(severity_tint_token(FindingSeverity::Watch), "watchText");
        QCOMPARE(severity_tint_token(FindingSeverity::Suspect), "suspectText");
        QCOMPARE(severity_tint_token(FindingSeverity::Critical), "criticalText");
    }

    void relief_candidate_choice_data() {
        // The rule across the rows: the first recommended candidate wins, otherwise the first in
        // the list, and an empty plan yields none.
        QTest::addColumn<ReliefPlanSnapshot>("relief");
        QTest::addColumn<QString>("chosen");  // empty: no strip
        QTest::newRow("none recommended takes the first")
            << plan({candidate("a", false, inspect), candidate("b", false, quit_b)}) << "a";
        QTest::newRow("a recommended third")
            << plan({candidate("a", false, inspect), candidate("b", false, quit_b), candidate("c", true, restart_c)}) << "c";
        QTest::newRow("first recommended of several")
            << plan({candidate("a", false, inspect), candidate("b", true, quit_b), candidate("c", true, restart_c)}) << "b";
        QTest::newRow("empty plan") << plan({}) << "";
    }
    void relief_candidate_choice() {
        QFETCH(ReliefPlanSnapshot, relief);
        QFETCH(QString, chosen);
        const auto picked = primary_relief_candidate(relief);
        // A missing pick becomes a null QString, which compares equal to the empty text that marks
        // "no strip" in the table.
        QCOMPARE(picked ? QString::fromStdString(picked->key) : QString(), chosen);
        const auto strip = BannerLogic::reliefStrip(to_qml(relief));
        QCOMPARE(strip["visible"].toBool(), !chosen.isEmpty());
        // The detail carries the key, so "b detail" shows that the strip drew the same candidate
        // that the C++ choice returned.
        if (!chosen.isEmpty()) QCOMPARE(strip["detail"].toString(), chosen + " detail");
    }

    // An empty text keeps its line, so the labels stay at fixed positions; the next test relies on
    // index 0 being the meaning.
    void tooltip_lines_keep_empty_texts() {
        const auto lines = BannerLogic::tooltipLines(tooltip("It grows.", ""));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].toMap()["label"].toString(), "MEANS");
        QCOMPARE(lines[1].toMap()["label"].toString(), "FALSE POSITIVE");
        QCOMPARE(lines[1].toMap()["text"].toString(), "");
        QCOMPARE(lines[2].toMap()["label"].toString(), "POSTURE");
    }

    void tooltip_shows_every_line_and_dismisses() {
        auto* view = load("VerdictOnboardingTooltip", {{"tooltip", tooltip(QString(500, u'x') + " end", "")}});
        QVERIFY(view);
        view->setWidth(416);
        const auto texts = visible_texts(view);
        for (const char* expected : {"Probable leak", "Dismiss", "MEANS", "FALSE POSITIVE", "POSTURE", "Capture first."}) {
            QVERIFY2(texts.contains(expected), expected);
        }
        // The long meaning wraps in full and grows the card.
        const auto line_texts = all_named(view, "tooltipLineText");
        QCOMPARE(line_texts.size(), 3);
        // The width was set after loading and the text may be laid out again later, so the check
        // polls while the event loop runs.
        QTRY_VERIFY(line_texts[0]->property("lineCount").toInt() > 1);
        QVERIFY(!line_texts[0]->property("truncated").toBool());
        QVERIFY(view->height() > line_texts[0]->height());
        // The signal is declared in QML and has no C++ member to point at, so the spy takes it by
        // its signature.
        QSignalSpy dismissed(view, SIGNAL(dismiss()));
        click(find_named(view, "dismissArea"));
        QCOMPARE(dismissed.count(), 1);
        QVERIFY(warnings_->take().isEmpty());
    }

    void feedback_banner_shows_plain_texts() {
        // The title looks like markup and must appear on screen exactly as written; the message is
        // long enough to need wrapping at a width of 416.
        auto* view = load("ActionFeedbackBanner",
                          {{"feedback", to_qml(ActionFeedbackSnapshot{"f9", ActionFeedbackKind::Warning, "<img src=x>",
                                                                      std::string(500, 'm')})}});
        QVERIFY(view);
        view->setWidth(416);
        QVERIFY(visible_texts(view).contains("<img src=x>"));
        // The feedback's id is for telling one message from another and must not be drawn.
        QVERIFY(!visible_texts(view).contains("f9"));
        auto* message = find_named(view, "feedbackMessage");
        QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
        QTRY_VERIFY(message->property("lineCount").toInt() > 1);
        // Maps the message's right edge into the banner's coordinates, so margins and nested
        // parents are counted too.
        QVERIFY(message->mapToItem(view, QPointF(message->width(), 0)).x() <= view->width());
        QVERIFY(warnings_->take().isEmpty());
    }

    void a_failure_banner_offers_dismiss() {
        auto* view = load("ActionFeedbackBanner",
                          {{"feedback", to_qml(ActionFeedbackSnapshot{"f1", ActionFeedbackKind::Error, "Copy failed",
                                                                      std::string(300, 'm')})}});
        QVERIFY(view);
        view->setWidth(416);
        QSignalSpy dismissed(view, SIGNAL(dismissed()));
        auto* button = find_named(view, "feedbackDismissButton");
        QVERIFY(button && button->isVisible());
        // The texts wrap short of the button.
        auto* title = find_named(view, "feedbackTitle");
        QVERIFY(title->mapToItem(view, QPointF(title->width(), 0)).x() <= button->mapToItem(view, QPointF(0, 0)).x());
        click(find_named(view, "feedbackDismissArea"));
        QCOMPARE(dismissed.count(), 1);
        // The same view is given a success, so the button has to follow the feedback property and
        // not just its first value.
        view->setProperty("feedback", to_qml(ActionFeedbackSnapshot{"f2", ActionFeedbackKind::Success, "Copied", "m"}));
        QVERIFY(!button->isVisible());
        QVERIFY(warnings_->take().isEmpty());
    }

    void relief_strip_dispatches_its_candidate_and_shows_pending() {
        const auto relief = plan({candidate("a", false, inspect), candidate("b", true, quit_b)});
        auto* view = load("ReliefPlanStrip", {{"relief", to_qml(relief)}});
        QVERIFY(view);
        view->setWidth(416);
        const auto texts = visible_texts(view);
        QVERIFY(texts.contains("Free 2 GB now"));
        QVERIFY(texts.contains("b detail"));
        // The action's label is "Quit Beta", yet the button shows the shorter "Quit"; the
        // candidate's own title is not drawn at all.
        QVERIFY(texts.contains("Quit"));
        QVERIFY(!texts.contains("b title"));
        QSignalSpy dispatched(view, SIGNAL(dispatchAction(QVariant)));
        auto* area = find_named(view, "actionButtonArea");
        click(area);
        QCOMPARE(dispatched.count(), 1);
        QCOMPARE(from_qml(dispatched.at(0).at(0), read_action_descriptor), quit_b);

        // A pending entry joins the action's id and target with "::", so quit_b becomes
        // "recover::app.b". It must match for the button to show its working state.
        view->setProperty("pendingActions", QStringList{"recover::app.b"});
        QVERIFY(visible_texts(view).contains("Working"));
        QCOMPARE(find_named(view, "reliefActionButton")->opacity(), 0.9);
        click(area);
        // The count stays at 1: while its action is pending, the button swallows the click, so the
        // action can't be sent twice.
        QCOMPARE(dispatched.count(), 1);
        QVERIFY(warnings_->take().isEmpty());
    }

    void relief_strip_without_candidate_draws_nothing() {
        auto* view = load("ReliefPlanStrip", {{"relief", to_qml(plan({}))}});
        QVERIFY(view);
        QVERIFY(!view->isVisible());
        // Hiding alone is not enough: a parent that sizes itself by implicit height would still
        // leave a gap for the strip.
        QCOMPARE(view->implicitHeight(), 0.0);
        QVERIFY(warnings_->take().isEmpty());
    }

    void relief_strip_long_texts_stay_inside() {
        const std::string long_text(500, 'R');
        // The label, headline and detail are all overlong at once, so a text that pushes another
        // out of the strip would show up here.
        auto relief = plan({candidate("a", true, {"custom", long_text, ActionStyle::Primary, "a"})});
        relief.headline = long_text;
        relief.candidates[0].detail = long_text + " " + long_text;
        auto* view = load("ReliefPlanStrip", {{"relief", to_qml(relief)}});
        QVERIFY(view);
        view->setWidth(416);
        // The empty name matches items of any name, so the loop also covers texts that have no
        // object name.
        for (auto* text : all_named(view, {})) {
            if (!text->inherits("QQuickText")) continue;
            // The right margin is 10 and half a pixel is allowed for rounding, so at a width of
            // 416 no text may end beyond 406.5.
            QTRY_VERIFY2(text->mapToItem(view, QPointF(text->width(), 0)).x() <= view->width() - 10 + 0.5,
                         qPrintable(text->objectName()));
            // The headline and the candidate's detail wrap to every line they need; the
            // button's label keeps to its capsule.
            if (text->objectName() == "reliefHeadline" || text->objectName() == "reliefDetail") {
                QVERIFY2(!text->property("truncated").toBool(), qPrintable(text->objectName()));
            } else {
                QVERIFY(text->property("lineCount").toInt() <= 2);
            }
        }
        QVERIFY(warnings_->take().isEmpty());
    }

    void recent_findings_load_with_every_scenario() {
        for (const auto* snapshot : {&ScenarioLibrary::all_clear(), &ScenarioLibrary::suspect(),
                                     &ScenarioLibrary::multi_row_suspect(), &ScenarioLibrary::detail_opened()}) {
            auto* view = load("RecentFindingsSection", {{"recentFindings", to_qml_list(snapshot->recent_findings)}});
            QVERIFY(view);
            const auto texts = visible_texts(view);
            QVERIFY(texts.contains("KEEP AN EYE ON THESE"));
            QCOMPARE(all_named(view, "recentFindingRow").size(), qsizetype(snapshot->recent_findings.size()));
            for (const auto& finding : snapshot->recent_findings) {
                QVERIFY(texts.contains(QString::fromStdString(finding.title)));
                // The status is drawn in lower case while the title is drawn as given, so just
                // this one is converted before the lookup.
                QVERIFY(texts.contains(QString::fromStdString(finding.status_label).toLower()));
            }
            // Checked inside the loop, so a warning is reported for the scenario that caused it.
            QVERIFY(warnings_->take().isEmpty());
        }
    }

    void recent_rows_lower_case_status_and_cut_long_titles() {
        // The title starts with a tag to show that it is kept as plain text. Title and explanation
        // are equally long, because one must be cut to a single line and the other must not.
        const std::vector<RecentFindingSnapshot> findings{
            {"k", "<b>" + std::string(500, 'T'), "PROBABLE LEAK", std::string(500, 'e'), "2m ago", FindingSeverity::Critical}};
        auto* view = load("RecentFindingsSection", {{"recentFindings", to_qml_list(findings)}});
        QVERIFY(view);
        QVERIFY(visible_texts(view).contains("probable leak"));
        auto* title = find_named(view, "recentTitle");
        QTRY_VERIFY(title->property("truncated").toBool());
        QCOMPARE(title->property("lineCount").toInt(), 1);
        QVERIFY(title->property("text").toString().startsWith("<b>"));
        // The explanation wraps to as many lines as it needs: it is read whole.
        QVERIFY(!find_named(view, "recentExplanation")->property("truncated").toBool());
        QVERIFY(warnings_->take().isEmpty());
    }

    void empty_recent_findings_draw_the_heading_alone() {
        auto* view = load("RecentFindingsSection", {{"recentFindings", QVariantList{}}});
        QVERIFY(view);
        // Comparing the whole list, and not just looking for the heading, also rules out an empty
        // row or a placeholder text.
        QCOMPARE(visible_texts(view), QStringList{"KEEP AN EYE ON THESE"});
        QVERIFY(warnings_->take().isEmpty());
    }

    void confirmation_sends_each_button_its_own_action() {
        const ActionDescriptor confirm{"force_quit", "Force Quit " + std::string(300, 'Q'), ActionStyle::Destructive, "app.a"};
        const ActionDescriptor cancel{"cancel_force_quit", "Cancel", ActionStyle::Secondary, "app.a"};
        const DestructiveConfirmationSnapshot confirmation{"Force quit <b>Alpha</b>?", std::string(500, 'w'), confirm, cancel};
        auto* view = load("ConfirmationOverlay", {{"confirmation", to_qml(confirmation)}});
        QVERIFY(view);
        view->setSize(QSizeF(448, 600));
        QVERIFY(visible_texts(view).contains("Force quit <b>Alpha</b>?"));
        auto* card = find_named(view, "confirmationCard");
        // The card keeps its width of 280 even though the overlay is 448 wide and the confirm
        // label has over 300 letters; long texts have to make it taller instead.
        QCOMPARE(card->width(), 280.0);
        QVERIFY(card->height() > 200);
        QSignalSpy dispatched(view, SIGNAL(dispatchAction(QVariant)));
        // Just shown, the question takes no click on either button: the click was aimed at
        // whatever lay there before it came.
        QVERIFY(!view->property("armed").toBool());
        click(find_named(view, "cancelArea"));
        click(find_named(view, "confirmArea"));
        QCOMPARE(dispatched.count(), 0);
        // The overlay arms itself some time after it is shown, so the test waits for the property
        // before it repeats the same two clicks.
        QTRY_VERIFY(view->property("armed").toBool());
        click(find_named(view, "cancelArea"));
        click(find_named(view, "confirmArea"));
        // Both clicks reach the same view: sending an action neither closes nor disarms the
        // overlay by itself.
        QCOMPARE(dispatched.count(), 2);
        QCOMPARE(from_qml(dispatched.at(0).at(0), read_action_descriptor), cancel);
        QCOMPARE(from_qml(dispatched.at(1).at(0), read_action_descriptor), confirm);
        // The scrim takes clicks without sending anything.
        QTest::mouseClick(&stage_.window(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(dispatched.count(), 2);
        QVERIFY(warnings_->take().isEmpty());
    }

    // The engine's question before "Wrap & capture" ends the program and starts it again under
    // the tracer: the card says so, and only its confirm button sends the capture.
    void wrap_and_capture_confirmation_names_the_end_and_the_relaunch() {
        const ActionDescriptor confirm{"confirm_wrap_capture", "End & relaunch", ActionStyle::Destructive, "script:a"};
        const ActionDescriptor cancel{"cancel_wrap_capture", "Cancel", ActionStyle::Secondary, "script:a"};
        const std::string message = "Wrap & capture ends leaky.pl and starts it again under the allocation tracer "
                                    "(heaptrack) to record its allocations. Anything it has not saved is lost.";
        const DestructiveConfirmationSnapshot confirmation{"Confirm wrap & capture", message, confirm, cancel};
        auto* view = load("ConfirmationOverlay", {{"confirmation", to_qml(confirmation)}});
        QVERIFY(view);
        view->setSize(QSizeF(448, 600));
        const QStringList texts = visible_texts(view);
        for (const char* shown : {"Confirm wrap & capture", "End & relaunch", "Cancel"}) QVERIFY2(texts.contains(shown), shown);
        QVERIFY(texts.contains(QString::fromStdString(message)));
        QVERIFY(!find_named(view, "confirmationMessage")->property("truncated").toBool());
        QSignalSpy dispatched(view, SIGNAL(dispatchAction(QVariant)));
        // A click before the overlay is armed is ignored, so without this wait the confirm below
        // would send nothing.
        QTRY_VERIFY(view->property("armed").toBool());
        click(find_named(view, "confirmArea"));
        QCOMPARE(dispatched.count(), 1);
        QCOMPARE(from_qml(dispatched.at(0).at(0), read_action_descriptor), confirm);
        QVERIFY(warnings_->take().isEmpty());
    }

private:
    // Overload resolution picks the to_qml() for the record type, and the order is kept, so row i
    // on screen is record i.
    template <typename Record>
    static QVariantList to_qml_list(const std::vector<Record>& records) {
        QVariantList list;
        for (const auto& record : records) list.push_back(to_qml(record));
        return list;
    }

    // Clicks through the window at the item's centre, so the event goes to whatever lies on top
    // there, as a real click would. A null item fails the test, but QVERIFY returns from this
    // helper alone and the caller carries on.
    static void click(QQuickItem* item) {
        QVERIFY(item != nullptr);
        const auto centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre);
    }

    // The result can be null when loading fails, so the tests check it before touching the view.
    QQuickItem* load(const QString& type, const QVariantMap& properties) { return stage_.load(type, properties); }

    // Made for each test function: Qt Test installs its own message handler when its run starts,
    // which would replace a recorder made with the test object.
    std::optional<WarningRecorder> warnings_;
    // Lives for the whole run, unlike warnings_: initTestCase() shows it once and the tests load
    // their views into it.
    tembrix::test::SingleViewStage stage_{800};
};

TEMBRIX_QTEST_MAIN(BannersTest)
#include "banners_test.moc"
