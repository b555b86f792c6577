/*
 * Checks how incident timeline steps turn into rows, first in the C++ logic and then in the QML
 * list that shows them. The logic tests feed step() items to timeline_rows or the QML-facing
 * TimelineLogic and compare labels, padding and line limits. The view tests convert the same kind
 * of items with as_qml, load IncidentTimelineList through a ViewHarness, then find the parts by
 * name and read their size, visibility and text state. Each loaded view must also leave the
 * harness without warnings.
 */
#include "detail_views_support.hpp"
#include "timeline_logic.hpp"

#include <QtQml/QQmlExtensionPlugin>

#include <limits>

#include "app/qml_values.hpp"
#include "models/incident.hpp"
#include "qt_test_main.hpp"

// The references these macros create keep the statically linked QML plugins in the test binary;
// without them the linker could drop the modules and the QML imports would fail at run time.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::ViewHarness;
using tembrix::test::all_named;
using tembrix::test::visible_texts;

namespace {

IncidentTimelineItem step(std::string label, std::string title, std::string detail, TimelineTone tone) {
    return {std::move(label), std::move(title), std::move(detail), tone};
}

// Keeps the order and any duplicates, one variant per item, so an empty vector gives an empty
// list.
QVariantList as_qml(const std::vector<IncidentTimelineItem>& items) {
    QVariantList out;
    for (const auto& item : items) out << to_qml(item);
    return out;
}

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT

private slots:
    void tone_colours_data() {
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("token");
        QTest::newRow("neutral") << int(TimelineTone::Neutral) << "mutedText";
        QTest::newRow("watch in the suspect colour") << int(TimelineTone::Watch) << "suspectText";
        QTest::newRow("evidence") << int(TimelineTone::Evidence) << "coolStroke";
        QTest::newRow("action in the watch colour") << int(TimelineTone::Action) << "watchText";
        QTest::newRow("outcome") << int(TimelineTone::Outcome) << "allClearText";
    }
    void tone_colours() {
        // The tone travels through the data table as a plain int, which needs no metatype for the
        // enum, and is cast back only here.
        QFETCH(int, tone);
        QFETCH(QString, token);
        QCOMPARE(QString::fromUtf8(timeline_tone_token(static_cast<TimelineTone>(tone))), token);
    }

    void rows_keep_order_and_every_item_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        // The engine caps what it sends; the list itself shows every step it is given.
        QTest::newRow("seven") << 7;
    }
    void rows_keep_order_and_every_item() {
        QFETCH(int, count);
        std::vector<IncidentTimelineItem> items;
        for (int index = 0; index < count; ++index) {
            items.push_back(step("step " + std::to_string(index), "Title", "Detail", TimelineTone::Neutral));
        }
        // With a count of 0 the loop below never runs and the size check carries the test; with 1
        // the sole row is also the last one.
        const auto rows = timeline_rows(items);
        QCOMPARE(int(rows.size()), count);
        for (int index = 0; index < count; ++index) {
            const bool last = index == count - 1;
            QCOMPARE(QString::fromStdString(rows[index].label), QStringLiteral("STEP %1").arg(index));
            // The last row has nothing to connect to, so it drops both its rule and its gap: for
            // three items the paddings are 8, 8 and 0.
            QCOMPARE(rows[index].shows_rule, !last);
            QCOMPARE(rows[index].bottom_padding, last ? 0.0 : 8.0);
        }
    }

    void labels_go_upper_case_titles_and_details_keep_theirs() {
        // Only the label is changed. The title keeps its lower-case first letter and the detail
        // its command-line spelling, where a change of case would alter the meaning.
        const auto rows = timeline_rows({step("Evidence captured", "vmmap Summary", "pmap -x ran", TimelineTone::Evidence),
                                         step("größe", "t", "d", TimelineTone::Watch)});
        QCOMPARE(QString::fromStdString(rows[0].label), QStringLiteral("EVIDENCE CAPTURED"));
        QCOMPARE(QString::fromStdString(rows[0].title), QStringLiteral("vmmap Summary"));
        QCOMPARE(QString::fromStdString(rows[0].detail), QStringLiteral("pmap -x ran"));
        // The sharp s becomes two letters, so five characters grow to six. Upper-casing therefore
        // has to work on Unicode text, not byte by byte in place.
        QCOMPARE(QString::fromStdString(rows[1].label), QStringLiteral("GRÖSSE"));
    }

    void duplicate_steps_stay_two_rows() {
        const auto twice = step("watch", "Same", "Same detail", TimelineTone::Watch);
        // Both items are equal in every field, so merging or keying rows by content would give 1
        // here instead of 2.
        QCOMPARE(TimelineLogic::rows(as_qml({twice, twice})).size(), 2);
    }

    void line_limits_data() {
        QTest::addColumn<QVariant>("limit");
        QTest::addColumn<int>("count");
        // An invalid QVariant stands for a limit that was not given; it maps to the largest int,
        // the same result as for 0 and -3.
        QTest::newRow("absent") << QVariant() << std::numeric_limits<int>::max();
        QTest::newRow("two") << QVariant(2) << 2;
        QTest::newRow("zero is no limit") << QVariant(0) << std::numeric_limits<int>::max();
        QTest::newRow("negative is no limit") << QVariant(-3) << std::numeric_limits<int>::max();
    }
    void line_limits() {
        QFETCH(QVariant, limit);
        QFETCH(int, count);
        QCOMPARE(TimelineLogic::detailLineCount(limit), count);
    }

    void loads_with_every_scenario() {
        for (const auto& scenario : tembrix::test::every_scenario()) {
            const auto detail = tembrix::test::detail_of(scenario.snapshot);
            // Both timelines are visited by pointer, which is why the detail is held in a named
            // local: it has to outlive the inner loop.
            for (const auto* items : {&scenario.snapshot.incident.timeline, &detail.timeline}) {
                // A fresh harness for each list ties a warning to the scenario being loaded. It is
                // declared before the list, so the loaded object is destroyed first.
                ViewHarness harness;
                const auto list = harness.load("IncidentTimelineList", {{"items", as_qml(*items)}});
                QVERIFY2(list != nullptr, scenario.name);
                auto* item = qobject_cast<QQuickItem*>(list.get());
                QCOMPARE(all_named(item, "timeline-row").size(), int(items->size()));
                // With no rows the list must take up no height at all, leaving no gap for whatever
                // is laid out below it.
                if (items->empty()) QCOMPARE(item->implicitHeight(), 0.0);
                QVERIFY2(harness.warnings.take().isEmpty(), scenario.name);
            }
        }
    }

    void rules_hang_under_all_but_the_last_dot() {
        ViewHarness harness;
        const auto list = harness.load(
            "IncidentTimelineList",
            {{"items", as_qml({step("a", "x", "", TimelineTone::Neutral), step("b", "y", "", TimelineTone::Action),
                               step("c", "z", "", TimelineTone::Outcome)})}});
        auto* item = qobject_cast<QQuickItem*>(list.get());
        const auto rules = all_named(item, "timeline-rule");
        // The last row still has a rule item, only hidden, so the count is three while just two
        // are drawn.
        QCOMPARE(rules.size(), 3);
        QVERIFY(rules[0]->isVisible());
        QVERIFY(rules[1]->isVisible());
        QVERIFY(!rules[2]->isVisible());
        // Short texts: a drawn rule is still 28 tall.
        QVERIFY(rules[0]->height() >= 28);
        const auto rows = all_named(item, "timeline-row");
        QCOMPARE(rows[0]->height(), 41.0);
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void long_texts_elide_or_wrap_within_the_row() {
        ViewHarness harness;
        // The run of 500 letters has no spaces, so wrapping at words alone could not keep it
        // inside the row.
        const std::string long_text(500, 'w');
        // Looks like an image tag on purpose: the title must hand it on as literal text, and the
        // detail of the second row carries it too.
        const std::string markup = "<img src=x> " + std::string(480, 'm');
        const auto list = harness.load(
            "IncidentTimelineList",
            {{"items", as_qml({step(long_text, markup, long_text, TimelineTone::Watch),
                               step("b", long_text, markup, TimelineTone::Evidence)})}},
            300);
        auto* item = qobject_cast<QQuickItem*>(list.get());
        tembrix::test::verify_within(item, item);
        const auto titles = all_named(item, "timeline-title");
        QCOMPARE(titles[0]->property("text").toString(), QString::fromStdString(markup));
        QVERIFY(titles[1]->property("truncated").toBool());
        QVERIFY(all_named(item, "timeline-label")[0]->property("truncated").toBool());
        const auto details = all_named(item, "timeline-detail");
        // Without a limit the detail wraps to as many lines as it needs and is not cut, while
        // titles and labels are truncated.
        QVERIFY(details[0]->property("lineCount").toInt() > 2);
        QVERIFY(!details[0]->property("truncated").toBool());

        // The detail items found above are read again after the change, so the new limit has to
        // reach the existing rows rather than rebuild them. Settling comes first because line
        // count and truncation are results of layout.
        list->setProperty("detailLineLimit", 2);
        harness.settle();
        QCOMPARE(details[0]->property("lineCount").toInt(), 2);
        QVERIFY(details[0]->property("truncated").toBool());
        QVERIFY(harness.warnings.take().isEmpty());
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source and not in
// a header.
TEMBRIX_QTEST_MAIN(TimelineTest)
#include "timeline_test.moc"
