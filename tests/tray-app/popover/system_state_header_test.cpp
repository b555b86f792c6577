// The system state header and the summary strip: their tone looks, the used-memory bar, the
// critical attention that plays once per appearance or change into critical, and both views
// loaded with every fixture scenario.
#include "header_logic.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest/QTest>

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"

// Refers to the statically linked QML plugins so that the linker keeps them.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::WarningRecorder;
using tembrix::test::create_component;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {

// Holds a reference, so listing the scenarios copies no snapshot, but each snapshot must outlive
// the list. The name is a plain C string because QVERIFY2 takes it as the failure message.
struct Scenario {
    const char* name;
    const PopoverSnapshot& snapshot;
};

std::vector<Scenario> scenarios() {
    return {{"all clear", ScenarioLibrary::all_clear()},
            {"suspect", ScenarioLibrary::suspect()},
            {"multi-row suspect", ScenarioLibrary::multi_row_suspect()},
            {"detail opened", ScenarioLibrary::detail_opened()}};
}

// Goes through to_qml instead of building the map by hand, so the views and HeaderLogic get the
// key names and the null for a non-finite fraction that the real conversion produces.
QVariantMap system_state(const std::string& pressure, const std::string& headroom, const std::string& scope,
                         double fraction) {
    return to_qml(SystemStateSnapshot{pressure, headroom, scope, fraction}).toMap();
}

}  // namespace

// Lets the tables below carry these types inside a QVariant; the macros have to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(SnapshotTone)
Q_DECLARE_METATYPE(TonePillLook)
Q_DECLARE_METATYPE(SummaryStripLook)

class SystemStateHeaderTest : public QObject {
    Q_OBJECT

private slots:
    void init() { warnings_.emplace(); }
    // Nothing is checked here: each test that loads a view must take the warnings itself before it
    // ends, or they go unnoticed.
    void cleanup() { warnings_.reset(); }

    void tone_colours_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("token");
        QTest::newRow("all clear") << "allClear" << "allClearText";
        QTest::newRow("watch") << "watch" << "watchText";
        QTest::newRow("suspect") << "suspect" << "suspectText";
        QTest::newRow("critical") << "critical" << "criticalText";
        // Words are matched with their case, so "Critical" is not "critical" and falls back to the
        // calm colour.
        QTest::newRow("unknown word reads as all clear") << "Critical" << "allClearText";
    }
    void tone_colours() {
        QFETCH(QString, word);
        QFETCH(QString, token);
        QCOMPARE(HeaderLogic::toneToken(word), token);
    }

    // A reading from before a late reply or a stop is called the last one; while no engine
    // watches, the header rates nothing: no tone colour, no critical look, no pressure named.
    void a_reading_that_is_not_the_machine_now_data() {
        // The tone column is what the snapshot says, shownTone what the header may still show of
        // it. "last" changes only the eyebrow and keeps tone and pressure; "unwatched" also
        // empties the tone and replaces the pill text, whatever the tone was.
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("eyebrow");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("shownTone");
        QTest::addColumn<QString>("token");
        QTest::newRow("current") << "current" << "critical" << "SYSTEM STATE" << "HIGH PRESSURE" << "critical"
                                 << "criticalText";
        QTest::newRow("last, an engine watches") << "last" << "allClear" << "LAST READING" << "HIGH PRESSURE"
                                                 << "allClear" << "allClearText";
        QTest::newRow("unwatched, all clear") << "unwatched" << "allClear" << "LAST READING" << "NOT WATCHED" << ""
                                              << "mutedText";
        QTest::newRow("unwatched, critical") << "unwatched" << "critical" << "LAST READING" << "NOT WATCHED" << ""
                                             << "mutedText";
        QTest::newRow("no word reads as current") << "" << "watch" << "SYSTEM STATE" << "HIGH PRESSURE" << "watch"
                                                  << "watchText";
    }
    void a_reading_that_is_not_the_machine_now() {
        QFETCH(QString, reading);
        QFETCH(QString, tone);
        QFETCH(QString, eyebrow);
        QFETCH(QString, pill);
        QFETCH(QString, shownTone);
        QFETCH(QString, token);
        QCOMPARE(HeaderLogic::eyebrowFor(reading), eyebrow);
        QCOMPARE(HeaderLogic::pillText(QStringLiteral("High pressure"), reading), pill);
        // The colour is looked up from the shown tone, not from the snapshot's. For an unwatched
        // critical reading the path is "critical", then an empty tone, then mutedText; skipping
        // the middle step would give criticalText.
        const QString shown = HeaderLogic::shownTone(tone, reading);
        QCOMPARE(shown, shownTone);
        QCOMPARE(HeaderLogic::toneToken(shown), token);
        // No tone draws the calm looks, and plays no attention.
        if (shown.isEmpty()) {
            // The empty tone shares its looks with allClear but not its colour, which is mutedText
            // instead of allClearText. Both are asked with the flag on, the phase in which a
            // critical look would be strongest.
            QCOMPARE(HeaderLogic::pillLook(shown, true), HeaderLogic::pillLook(QStringLiteral("allClear"), true));
            QCOMPARE(HeaderLogic::stripLook(shown, true), HeaderLogic::stripLook(QStringLiteral("allClear"), true));
            // The attention machine works on tones, not words, so the empty word has to turn into
            // a tone that does not animate on appearing.
            CriticalAttentionMachine machine;
            QVERIFY(!machine.appear(tone_of_word(shown.toStdString())).animate);
        }
    }

    // The header of a reading kept from before the stop, as drawn.
    void the_header_of_an_unwatched_reading() {
        // The tone is given empty, the form HeaderLogic::shownTone returns for an unwatched
        // reading.
        auto* item = load("SystemStateHeader", {{"systemState", system_state("Normal pressure", "8.0 GB available of 32.0 GB",
                                                                           "1 process family · no suspects", 0.75)},
                                                {"tone", QString()},
                                                {"reading", "unwatched"}});
        QVERIFY(item);
        const auto texts = visible_texts(item);
        QVERIFY2(texts.contains("LAST READING") && texts.contains("NOT WATCHED"), qPrintable(texts.join('|')));
        // The label passed in is "Normal pressure" and the pill normally shows it in capitals, so
        // the search ignores case to catch either form. The memory figures, unlike the rating,
        // must still be shown.
        QVERIFY2(!texts.join('|').contains("PRESSURE", Qt::CaseInsensitive), qPrintable(texts.join('|')));
        QVERIFY2(texts.contains("8.0 GB available of 32.0 GB"), qPrintable(texts.join('|')));
        // The scope is plain secondary text, so an equal colour shows that the pill label carries
        // no tone.
        QCOMPARE(find_named(item, "pressureLabel")->property("color").value<QColor>(),
                 find_named(item, "scopeLabel")->property("color").value<QColor>());
        QVERIFY(warnings_->take().isEmpty());
    }

    void bar_fraction_data() {
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("shown");
        // Finite values are clamped to 0 to 1, so 1.7 fills the bar. Positive infinity is not
        // treated as a very large value: like NaN it means there is no usable reading and leaves
        // the bar empty.
        QTest::newRow("half") << 0.5 << 0.5;
        QTest::newRow("full") << 1.0 << 1.0;
        QTest::newRow("above one fills the bar") << 1.7 << 1.0;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("negative") << -0.2 << 0.0;
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0.0;
        QTest::newRow("positive infinity") << std::numeric_limits<double>::infinity() << 0.0;
        QTest::newRow("negative infinity") << -std::numeric_limits<double>::infinity() << 0.0;
    }
    // Checks the C++ function and, for finite values, the wrapper QML calls, so the two cannot
    // drift apart. QCOMPARE's tolerance is relative, so an expected 0.0 is met only by exactly
    // zero.
    void bar_fraction() {
        QFETCH(double, used);
        QFETCH(double, shown);
        QCOMPARE(shown_memory_fraction(used), shown);
        // The engine writes null where the fraction is not a number; QML passes that on.
        if (std::isfinite(used)) QCOMPARE(HeaderLogic::shownFraction(system_state("", "", "", used)), shown);
    }

    // A null, a text and a value that is no map at all each end as an empty bar, so a view without
    // a system state still has a number to draw with.
    void bar_fraction_of_odd_values() {
        QCOMPARE(HeaderLogic::shownFraction(QVariantMap{{"usedMemoryFraction", QVariant()}}), 0.0);
        QCOMPARE(HeaderLogic::shownFraction(QVariantMap{{"usedMemoryFraction", "lots"}}), 0.0);
        QCOMPARE(HeaderLogic::shownFraction(QVariant()), 0.0);
    }

    void pill_looks_data() {
        QTest::addColumn<SnapshotTone>("tone");
        QTest::addColumn<bool>("on");
        QTest::addColumn<TonePillLook>("look");
        // Below critical the flag makes no difference: the loops pair three tones with both phases
        // and expect this one look in all six rows.
        const TonePillLook calm{0.1, 0, 0, 1, 0};
        for (const auto tone : {SnapshotTone::AllClear, SnapshotTone::Watch, SnapshotTone::Suspect}) {
            for (const bool on : {false, true}) {
                QTest::addRow("%s %s", to_string(tone).data(), on ? "on" : "off") << tone << on << calm;
            }
        }
        // The resting critical look is already different from the calm one. The fourth number is
        // the pill's scale: 0.98 at rest and 1.04 when on, the value the attention test reads from
        // the drawn pill, against 1 for calm tones.
        QTest::newRow("critical off") << SnapshotTone::Critical << false << TonePillLook{0.1, 0.08, 4, 0.98, 0.5};
        QTest::newRow("critical on") << SnapshotTone::Critical << true << TonePillLook{0.2, 0.24, 14, 1.04, -0.5};
    }
    void pill_looks() {
        QFETCH(SnapshotTone, tone);
        QFETCH(bool, on);
        QFETCH(TonePillLook, look);
        QCOMPARE(tone_pill_look(tone, on), look);
    }

    void strip_looks_data() {
        QTest::addColumn<SnapshotTone>("tone");
        QTest::addColumn<bool>("on");
        QTest::addColumn<SummaryStripLook>("look");
        // Calm tones share this look whether the flag is on or off, which the rows show by mixing
        // both. Critical switches the token to criticalText in both phases, so the strip stays
        // recognisable once its attention has dropped.
        const SummaryStripLook calm{0.04, "insetStroke", 0.9, 0, 0};
        QTest::newRow("all clear, on") << SnapshotTone::AllClear << true << calm;
        QTest::newRow("watch") << SnapshotTone::Watch << false << calm;
        QTest::newRow("suspect, on") << SnapshotTone::Suspect << true << calm;
        QTest::newRow("critical off") << SnapshotTone::Critical << false << SummaryStripLook{0.08, "criticalText", 0.24, 0, 0};
        QTest::newRow("critical on") << SnapshotTone::Critical << true << SummaryStripLook{0.18, "criticalText", 0.52, 0.16, 12};
    }
    void strip_looks() {
        QFETCH(SnapshotTone, tone);
        QFETCH(bool, on);
        QFETCH(SummaryStripLook, look);
        QCOMPARE(summary_strip_look(tone, on), look);
    }

    // Events: "appear:<tone>" or "tone:<tone>"; after each, the flag and whether it animated.
    void attention_machine_data() {
        // The three strings run in parallel with the events, so each must be as long as the list.
        // They are compared as whole strings, and a failure shows at which event the sequence went
        // wrong.
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("flags");     // one letter per event: 1 on, 0 off
        QTest::addColumn<QString>("animated");  // one letter per event: a animated rise, - none
        QTest::addColumn<QString>("resets");    // one letter per event: r flag dropped, - none
        QTest::newRow("appears calm") << QStringList{"appear:watch"} << "0" << "-" << "-";
        QTest::newRow("appears critical plays once") << QStringList{"appear:critical"} << "1" << "a" << "-";
        QTest::newRow("same tone again does nothing")
            << QStringList{"appear:critical", "tone:critical", "tone:critical"} << "111" << "a--" << "---";
        QTest::newRow("leaving critical drops without animation")
            << QStringList{"appear:critical", "tone:watch"} << "10" << "a-" << "-r";
        // Appearing critical sets the flag with an animation, watch drops it with a reset, and
        // critical sets it again: flags "101", animated "a-a", resets "-r-". A rise animates and a
        // drop never does.
        QTest::newRow("back to critical replays")
            << QStringList{"appear:critical", "tone:watch", "tone:critical"} << "101" << "a-a" << "-r-";
        QTest::newRow("turning critical after appearing") << QStringList{"appear:allClear", "tone:suspect", "tone:critical"}
                                                           << "001" << "--a" << "---";
        // Before the first appearance the flag stays off even for critical, since nothing is on
        // screen to animate. The appearance then rises once, with no reset because the flag was
        // never on.
        QTest::newRow("tone changes before appearing are only remembered")
            << QStringList{"tone:critical", "tone:watch", "tone:critical", "appear:critical"} << "0001" << "---a" << "----";
        // The second appearance resets and animates in one step. The flag is read after the step,
        // so it shows 1 although it was dropped in between.
        QTest::newRow("appearing again restarts from off")
            << QStringList{"appear:critical", "appear:critical"} << "11" << "aa" << "-r";
    }
    void attention_machine() {
        QFETCH(QStringList, events);
        QFETCH(QString, flags);
        QFETCH(QString, animated);
        QFETCH(QString, resets);
        // A new machine for each row, as it remembers its tone and whether it has appeared.
        CriticalAttentionMachine machine;
        QString seen_flags, seen_animated, seen_resets;
        for (const auto& event : events) {
            // Every event needs its colon, since the part after it is read unchecked; any first
            // word other than "appear" counts as a tone change.
            const auto parts = event.split(u':');
            const auto tone = tone_of_word(parts[1].toStdString());
            const auto step = parts[0] == "appear" ? machine.appear(tone) : machine.set_tone(tone);
            // The flag is read after the step, so it is the state the event left behind, while
            // animate and reset describe how it got there.
            seen_flags += machine.on() ? u'1' : u'0';
            seen_animated += step.animate ? u'a' : u'-';
            seen_resets += step.reset ? u'r' : u'-';
        }
        QCOMPARE(seen_flags, flags);
        QCOMPARE(seen_animated, animated);
        QCOMPARE(seen_resets, resets);
    }

    void views_load_with_every_scenario() {
        for (const auto& [name, snapshot] : scenarios()) {
            // The view takes its tone as the word from to_string, the same words
            // HeaderLogic::toneToken matches.
            const auto tone = QString::fromUtf8(to_string(snapshot.global_tone));
            // No reading is passed, so finding "SYSTEM STATE" below also proves that the header
            // treats a missing reading as current.
            auto* header = load("SystemStateHeader", {{"systemState", to_qml(snapshot.system_state)}, {"tone", tone}});
            QVERIFY2(header, name);
            const auto texts = visible_texts(header);
            QVERIFY2(texts.contains("SYSTEM STATE"), name);
            QVERIFY2(texts.contains(QString::fromStdString(snapshot.system_state.headroom_label)), name);
            // The header shows the pressure in capitals but the headroom and the scope as they
            // come, so only this expected text is converted.
            QVERIFY2(texts.contains(QString::fromStdString(snapshot.system_state.pressure_label).toUpper()), name);
            QVERIFY2(texts.contains(QString::fromStdString(snapshot.system_state.scope_label)), name);

            auto* strip = load("SummaryStrip", {{"summaryText", QString::fromStdString(snapshot.summary_text)}, {"tone", tone}});
            QVERIFY2(strip, name);
            QVERIFY2(visible_texts(strip).contains(QString::fromStdString(snapshot.summary_text)), name);
            // Checked inside the loop so that a warning is reported under the scenario that raised
            // it.
            QVERIFY2(warnings_->take().isEmpty(), name);
        }
    }

    void bar_fill_follows_the_fraction() {
        auto* header = load("SystemStateHeader", {{"systemState", system_state("Warn", "h", "s", 0.5)}, {"tone", "watch"}});
        QVERIFY(header);
        auto* bar = find_named(header, "usedMemoryBar");
        auto* fill = find_named(header, "usedMemoryFill");
        QVERIFY(bar && fill);
        // Before the first layout the bar can have no width, and then a fill of 0 would equal half
        // of it without proving anything.
        QTRY_VERIFY(bar->width() > 0);
        QCOMPARE(fill->width(), bar->width() * 0.5);
        // The same header gets new states: 1.7 fills the bar to its edge and -0.2 empties it. The
        // fill is compared without waiting, so it has to follow within setProperty.
        header->setProperty("systemState", system_state("Warn", "h", "s", 1.7));
        QCOMPARE(fill->width(), bar->width());
        header->setProperty("systemState", system_state("Warn", "h", "s", -0.2));
        QCOMPARE(fill->width(), 0.0);
        QVERIFY(warnings_->take().isEmpty());
    }

    void engine_texts_are_plain_and_never_overflow() {
        // 500 letters without a space leave no word boundary to wrap at, the hardest case for a
        // label beside another one.
        const std::string long_text(500, 'W');
        auto* header = load("SystemStateHeader",
                           {{"systemState", system_state("<img src=x>", long_text, "<b>" + long_text, 0.2)}, {"tone", "suspect"}});
        QVERIFY(header);
        auto* root = header;
        root->setWidth(416);
        // The pill turns the text into capitals, markup included; seeing the tag itself shows that
        // it was not interpreted.
        QVERIFY(visible_texts(root).contains("<IMG SRC=X>"));
        for (const char* name : {"headroomLabel", "scopeLabel", "pressureLabel"}) {
            auto* text = find_named(root, name);
            QVERIFY2(text, name);
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
            // The right edge of each label may pass the header's by half a unit at most, for
            // rounding. It is polled because the layout settles only after the width was set.
            QTRY_VERIFY2(text->mapToItem(root, QPointF(text->width(), 0)).x() <= root->width() + 0.5, name);
        }
        // Headroom and pressure stay on one line whatever their length; the headroom pays for it
        // by being cut off.
        QCOMPARE(find_named(root, "headroomLabel")->property("lineCount").toInt(), 1);
        QCOMPARE(find_named(root, "pressureLabel")->property("lineCount").toInt(), 1);
        QVERIFY(find_named(root, "headroomLabel")->property("truncated").toBool());
        // The scope is read whole: it wraps inside its column instead of losing its middle.
        QVERIFY(find_named(root, "scopeLabel")->property("lineCount").toInt() > 1);
        QVERIFY(!find_named(root, "scopeLabel")->property("truncated").toBool());

        // The summary has one space between two long runs, so it has to wrap, and the strip must
        // grow with it instead of clipping.
        auto* strip = load("SummaryStrip", {{"summaryText", QString::fromStdString("<i>" + long_text + " " + long_text)}, {"tone", "watch"}});
        QVERIFY(strip);
        strip->setWidth(416);
        auto* summary = find_named(strip, "summaryText");
        QCOMPARE(summary->property("textFormat").toInt(), int(Qt::PlainText));
        QTRY_VERIFY(summary->property("lineCount").toInt() > 1);
        // The strip must hold the wrapped text plus 24 units of room around it.
        QVERIFY(strip->height() >= summary->height() + 24);
        QVERIFY(warnings_->take().isEmpty());
    }

    // Scopes as the engine words them for a busy desktop: each is shown whole, right-aligned under
    // the pill, and the header grows to hold it.
    void long_scopes_are_shown_whole_data() {
        QTest::addColumn<QString>("scope");
        QTest::newRow("families, suspects and watched") << "3 process families · 2 suspects · 1 watched";
        QTest::newRow("many families, no suspects") << "10 process families · no suspects";
        QTest::newRow("short") << "2 process families";
    }
    void long_scopes_are_shown_whole() {
        QFETCH(QString, scope);
        auto* header = load("SystemStateHeader",
                            {{"systemState", system_state("Moderate pressure", "6.2 GB headroom of 15.5 GB", scope.toStdString(), 0.6)},
                             {"tone", "suspect"}});
        QVERIFY(header);
        // The width is set after loading, so the scope is laid out for the same 416 units the
        // other header tests use.
        header->setWidth(416);
        auto* label = find_named(header, "scopeLabel");
        QVERIFY(label);
        // The checks on lines and edges mean nothing for a label without a width, so the first
        // layout is waited for.
        QTRY_VERIFY(label->width() > 0);
        QCOMPARE(label->property("text").toString(), scope);
        QVERIFY(!label->property("truncated").toBool());
        // Two lines are the limit: even the scope with three parts has to fit without a third.
        QVERIFY(label->property("lineCount").toInt() <= 2);
        // The bottom of the label is compared with the implicit height, the room the header asks
        // for, so a scope that spills below it fails even if the header happens to be drawn
        // taller.
        QVERIFY(label->mapToItem(header, QPointF(label->width(), label->height())).y() <= header->implicitHeight() + 0.5);
        QVERIFY(label->mapToItem(header, QPointF(label->width(), 0)).x() <= header->width() + 0.5);
        QVERIFY(warnings_->take().isEmpty());
    }

    // The counts in the header change with every update; the scope then takes one line or two.
    // The header keeps its height through all of them, so the popover below it does not shift.
    void the_header_keeps_its_height_while_its_texts_change() {
        auto* header = load("SystemStateHeader", {{"systemState", system_state("Low", "9.1 GB headroom of 15.5 GB",
                                                                               "2 process families", 0.4)},
                                                  {"tone", "allClear"}});
        QVERIFY(header);
        header->setWidth(416);
        auto* scope = find_named(header, "scopeLabel");
        QVERIFY(scope);
        QTRY_VERIFY(scope->width() > 0);
        // Measured with a short scope on one line, so the header must already reserve the room
        // that a second line will need.
        const qreal height = header->implicitHeight();
        QVERIFY(height > 0);
        // A line count of 0 means that the count is not checked for that entry. The order matters:
        // the scope grows from one line to two, becomes empty, grows again and shrinks back, so a
        // height that only ever increases would be caught as well.
        const struct {
            const char* pressure;
            const char* headroom;
            const char* scope;
            int lines;
        } changes[] = {
            {"Moderate pressure", "6.2 GB headroom of 15.5 GB", "3 process families · 2 suspects · 1 watched", 2},
            {"Low", "9.0 GB headroom of 15.5 GB", "9 process families · no suspects", 0},
            {"Low", "9.0 GB headroom of 15.5 GB", "", 0},
            {"Critical pressure", "0.4 GB headroom of 15.5 GB", "12 process families · 4 suspects · 2 watched", 2},
            {"Low", "9.2 GB headroom of 15.5 GB", "2 process families", 1},
        };
        for (const auto& change : changes) {
            // Updates the same header, as a running popover would; a newly loaded one would only
            // show that each text fits by itself.
            header->setProperty("systemState", system_state(change.pressure, change.headroom, change.scope, 0.5));
            if (change.lines > 0) QCOMPARE(scope->property("lineCount").toInt(), change.lines);
            // Compared directly after the change, without waiting, so even a short jump in height
            // fails.
            QCOMPARE(header->implicitHeight(), height);
        }
        QVERIFY(warnings_->take().isEmpty());
    }

    void an_empty_pressure_label_leaves_the_dot_alone() {
        auto* header = load("SystemStateHeader", {{"systemState", system_state("", "h", "s", 0.2)}, {"tone", "watch"}});
        QVERIFY(header);
        // The label is hidden, not merely drawn with no characters, so it takes up no space next
        // to the dot.
        QVERIFY(!find_named(header, "pressureLabel")->isVisible());
        QVERIFY(warnings_->take().isEmpty());
    }

    // The header and the strip rise once on a critical appearance, drop at once when the tone
    // leaves critical, and rise again only on a real change back.
    void critical_attention_plays_once_per_change_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("scaleItem");
        QTest::newRow("header") << "SystemStateHeader" << "tonePill";
        // The strip has no item that scales, so its name is left empty and the scale checks are
        // skipped.
        QTest::newRow("strip") << "SummaryStrip" << "";
    }
    void critical_attention_plays_once_per_change() {
        QFETCH(QString, view);
        QFETCH(QString, scaleItem);
        // Only the tone is given. The views must load without a system state or a summary text,
        // and the warning check at the end covers that too.
        auto* object = load(view, {{"tone", "critical"}});
        QVERIFY(object);
        auto* root = object;
        auto* attention = object->findChild<QObject*>("criticalAttention");
        QVERIFY(attention);
        // The spies are attached after loading, so the rise that the appearance itself started is
        // not counted. The active flag stands in for it, and a count of 1 later belongs to the
        // return to critical alone.
        QSignalSpy engaged(attention, SIGNAL(engaged()));
        QSignalSpy released(attention, SIGNAL(released()));
        QVERIFY(attention->property("active").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(root->property("attentionLevel").toDouble(), 1.0, 5000);
        // 1.04 is the scale in the look for critical with the flag on; once the tone has left
        // critical, the calm scale of 1.0 is expected.
        if (!scaleItem.isEmpty()) QCOMPARE(find_named(root, scaleItem)->scale(), 1.04);

        // Setting the same tone again must do nothing; only the next change, to watch, releases
        // the attention, so one release is counted for the two calls.
        root->setProperty("tone", "critical");
        root->setProperty("tone", "watch");
        // Read at once, because the drop is not animated, unlike the rise before it.
        QCOMPARE(root->property("attentionLevel").toDouble(), 0.0);
        QCOMPARE(released.count(), 1);
        if (!scaleItem.isEmpty()) QCOMPARE(find_named(root, scaleItem)->scale(), 1.0);

        root->setProperty("tone", "critical");
        QCOMPARE(engaged.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(root->property("attentionLevel").toDouble(), 1.0, 5000);
        // Counted again after the rise has finished, to show that it played once and did not start
        // over.
        QCOMPARE(engaged.count(), 1);
        QVERIFY(warnings_->take().isEmpty());
    }

private:
    // The view lives until the test program ends.
    QQuickItem* load(const QString& type, const QVariantMap& properties) { return stage_.load(type, properties); }

    // Made for each test function: Qt Test installs its own message handler when its run starts,
    // which would replace a recorder made with the test object.
    std::optional<WarningRecorder> warnings_;
    // One stage serves all test functions and is made with the test object, before any recorder
    // exists. Tests whose checks depend on a certain width set 416 on the view themselves.
    tembrix::test::SingleViewStage stage_{400};
};

TEMBRIX_QTEST_MAIN(SystemStateHeaderTest)
#include "system_state_header_test.moc"
