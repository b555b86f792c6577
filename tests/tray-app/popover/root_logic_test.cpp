/*
 * Checks the decisions behind the popover's root view (surface, layout, relief strip, supporting
 * rows, card motion, program lines, command routes) on small hand-built values, with no window or
 * engine. Several cases go through two doors: the typed C++ function, and the PopoverRootLogic
 * method that takes QVariant values, so both must give one answer for the same data. The helpers
 * build the typed snapshots, and to_qml or write_list turns these into the variant form. A slot
 * ending in _data supplies the rows, and QtTest runs the slot of the same name once for each.
 */
#include "popover_root_logic.hpp"

#include <QStringList>
#include <QVariantMap>
#include <QtTest/QTest>

#include "app/qml_values.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using tembrix::theme::Motion;

namespace {

// One key also makes the title, the button label and the action's last field: "a" gives "a title"
// and "Quit a". The braces fill the struct by position, so a change in its field order has to be
// followed here.
ReliefCandidateSnapshot candidate(const std::string& key, bool recommended) {
    return {key, key + " title", "1 GB", "detail", recommended, {"recover", "Quit " + key, ActionStyle::Primary, key}};
}

// Starts from a value-initialized snapshot, so fields not set here still hold defined values. The
// urgency is the same in all plans; the tests vary only the headline and the candidates.
ReliefPlanSnapshot plan(std::string headline, std::vector<ReliefCandidateSnapshot> candidates) {
    ReliefPlanSnapshot relief{};
    relief.urgency = ReliefUrgencyTone::ActNow;
    relief.headline = std::move(headline);
    relief.candidates = std::move(candidates);
    return relief;
}

// Keys count from 1, so 3 gives row1, row2, row3 and 0 gives an empty list. The expected lists
// below rely on these names.
std::vector<FindingSnapshot> rows_with_keys(int count) {
    std::vector<FindingSnapshot> rows;
    for (int i = 1; i <= count; ++i) {
        FindingSnapshot row{};
        row.key = "row" + std::to_string(i);
        row.title = row.key;
        rows.push_back(row);
    }
    return rows;
}

// Reduces rows to their keys in order, so one comparison catches a missing, an extra and a
// misplaced row.
QStringList keys_of(std::span<const FindingSnapshot> rows) {
    QStringList keys;
    for (const auto& row : rows) keys << QString::fromStdString(row.key);
    return keys;
}

}  // namespace

class PopoverRootLogicTest : public QObject {
    Q_OBJECT

private slots:
    // The first flag is the advanced surface, the second an open detail. In the variant form a
    // filled map counts as an open detail and an invalid QVariant as none.
    void surfaces() {
        QCOMPARE(surface_shown(false, false), PopoverSurfaceShown::Live);
        QCOMPARE(surface_shown(false, true), PopoverSurfaceShown::Detail);
        QCOMPARE(surface_shown(true, true), PopoverSurfaceShown::Advanced);  // advanced goes before a detail
        QCOMPARE(PopoverRootLogic::surfaceShown("live", QVariantMap{{"key", "a"}}), QStringLiteral("detail"));
        QCOMPARE(PopoverRootLogic::surfaceShown("live", QVariant()), QStringLiteral("live"));
        QCOMPARE(PopoverRootLogic::surfaceShown("advanced", QVariantMap{{"key", "a"}}), QStringLiteral("advanced"));
    }

    // Walks all listed stages instead of naming them, so a stage added later must count as focused
    // too, or this test fails.
    void focused_layout_is_every_stage_but_normal() {
        QVERIFY(!is_focused_incident_layout(IncidentStage::Normal));
        for (const auto stage : all_cases<IncidentStage>()) {
            if (stage != IncidentStage::Normal) QVERIFY(is_focused_incident_layout(stage));
        }
        QVERIFY(PopoverRootLogic::isFocusedIncidentLayout(QVariantMap{{"stage", "watch"}}));
        QVERIFY(!PopoverRootLogic::isFocusedIncidentLayout(QVariantMap{{"stage", "normal"}}));
    }

    void relief_strip_data() {
        QTest::addColumn<bool>("has_plan");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QStringList>("candidates");  // "key" or "key*" for recommended
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("primary");
        QTest::newRow("no plan") << false << "" << QStringList() << false << "";
        // The strip stays hidden as its headline equals the incident's, yet "a" is still the
        // primary candidate: choosing the candidate does not depend on the strip being shown.
        QTest::newRow("repeats the incident headline") << true << "Incident" << QStringList{"a*"} << false << "a";
        QTest::newRow("no candidates") << true << "Free memory" << QStringList() << false << "";
        // Both b and c are recommended, so list order decides, and "a" is passed over although it
        // comes first.
        QTest::newRow("first recommended wins") << true << "Free memory" << QStringList{"a", "b*", "c*"} << true << "b";
        QTest::newRow("none recommended: the first") << true << "Free memory" << QStringList{"a", "b"} << true << "a";
    }
    void relief_strip() {
        QFETCH(bool, has_plan);
        QFETCH(QString, headline);
        QFETCH(QStringList, candidates);
        QFETCH(bool, shown);
        QFETCH(QString, primary);
        std::vector<ReliefCandidateSnapshot> list;
        for (auto name : candidates) {
            // The mark has to be read before remove() strips it in place: "b*" becomes key "b"
            // with recommended true. The loop takes each name by value for the same reason,
            // leaving the fetched list as it was.
            const bool recommended = name.endsWith('*');
            list.push_back(candidate(name.remove('*').toStdString(), recommended));
        }
        const std::optional<ReliefPlanSnapshot> relief =
            has_plan ? std::optional(plan(headline.toStdString(), list)) : std::nullopt;
        QCOMPARE(should_show_relief_plan_strip(relief, "Incident"), shown);
        // No plan becomes an invalid QVariant, the same sign of absence the results are tested for
        // with isValid().
        const QVariant relief_value = relief ? to_qml(*relief) : QVariant();
        const QVariantMap incident{{"headline", "Incident"}};
        QCOMPARE(PopoverRootLogic::sideReliefPlan(relief_value, incident).isValid(), shown);
        // Kept from before a stop, it asks for no relief of a pressure that nothing watches.
        QCOMPARE(PopoverRootLogic::sideReliefPlan(relief_value, incident, "last").isValid(), shown);
        // "unwatched" hides the plan in every row, also in those where the calls above show it.
        QVERIFY(!PopoverRootLogic::sideReliefPlan(relief_value, incident, "unwatched").isValid());
        // Without a plan the result converts to an empty map, whose missing key reads as an empty
        // string, so those rows expect "".
        QCOMPARE(PopoverRootLogic::primaryReliefCandidate(relief_value).toMap().value("key").toString(), primary);
    }

    // The lead card's group never shows again below it, also while a held row order still shows
    // another row first.
    void supporting_findings_data() {
        // "all" is the rows without the lead, in their order; "visible" is at most the first two
        // of them. An empty lead stands for a card without a key.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("none") << 0 << QString() << QStringList() << QStringList();
        QTest::newRow("lead row only") << 1 << "row1" << QStringList() << QStringList();
        QTest::newRow("two rows") << 2 << "row1" << QStringList{"row2"} << QStringList{"row2"};
        QTest::newRow("five rows: rows 2 and 3 shown") << 5 << "row1" << QStringList{"row2", "row3", "row4", "row5"}
                                                       << QStringList{"row2", "row3"};
        QTest::newRow("held order: lead is row 2") << 3 << "row2" << QStringList{"row1", "row3"}
                                                   << QStringList{"row1", "row3"};
        // Taking out row4 leaves three rows, and the limit of two then drops row3. The limit
        // counts after the lead is removed, not before.
        QTest::newRow("held order: lead is the last row") << 4 << "row4" << QStringList{"row1", "row2", "row3"}
                                                          << QStringList{"row1", "row2"};
        QTest::newRow("card without key: first row leads") << 3 << QString() << QStringList{"row2", "row3"}
                                                           << QStringList{"row2", "row3"};
        // A key that matches no row works like a missing one: row1 is taken as the lead and left
        // out.
        QTest::newRow("card of a group not listed") << 2 << "elsewhere" << QStringList{"row2"} << QStringList{"row2"};
    }
    void supporting_findings() {
        QFETCH(int, count);
        QFETCH(QString, lead);
        QFETCH(QStringList, all);
        QFETCH(QStringList, visible);
        const auto rows = rows_with_keys(count);
        const std::optional<std::string> lead_key = lead.isEmpty() ? std::nullopt : std::optional(lead.toStdString());
        QCOMPARE(keys_of(all_supporting_findings(rows, lead_key)), all);
        QCOMPARE(keys_of(visible_supporting_findings(rows, lead_key)), visible);
        const auto values = to_qml_value(write_list(rows));
        // A card without a key still has the entry, but with an invalid value, which must lead to
        // the same rows as nullopt does in the typed calls.
        const QVariantMap incident{{"key", lead.isEmpty() ? QVariant() : QVariant(lead)}};
        QCOMPARE(PopoverRootLogic::rowKeys(PopoverRootLogic::visibleSupportingFindings(values, incident)), visible);
        QCOMPARE(PopoverRootLogic::rowKeys(PopoverRootLogic::allSupportingFindings(values, incident)), all);
    }

    void card_motion_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("tone_before");
        QTest::addColumn<QString>("tone_after");
        QTest::addColumn<QString>("motion");
        // Both changes ask for a motion of their own; the changed rows take precedence over the
        // changed tone.
        QTest::newRow("keys and tone: rows win") << QStringList{"a"} << QStringList{"b"} << "watch" << "critical" << "shellRefresh";
        // The same keys in another order count as changed rows, so the lists are compared by
        // position and not as sets.
        QTest::newRow("order alone") << QStringList{"a", "b"} << QStringList{"b", "a"} << "watch" << "watch" << "shellRefresh";
        QTest::newRow("tone alone") << QStringList{"a"} << QStringList{"a"} << "watch" << "critical" << "shellEmphasis";
        // With rows and tone unchanged, the last argument comes back as it was given, here
        // "detail".
        QTest::newRow("content only: the view model's") << QStringList{"a"} << QStringList{"a"} << "watch" << "watch" << "detail";
    }
    void card_motion() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QString, tone_before);
        QFETCH(QString, tone_after);
        QFETCH(QString, motion);
        QCOMPARE(PopoverRootLogic::cardMotion(before, after, tone_before, tone_after, "detail"), motion);
    }

    // An empty last argument means the change brings no motion. It is returned only when rows and
    // tone stay the same; a change in either still names its own motion.
    void card_motion_of_a_change_without_animation() {
        QCOMPARE(PopoverRootLogic::cardMotion({"a"}, {"a"}, "watch", "watch", ""), QString());
        QCOMPARE(PopoverRootLogic::cardMotion({"a"}, {"b"}, "watch", "watch", ""), QStringLiteral("shellRefresh"));
        QCOMPARE(PopoverRootLogic::cardMotion({"a"}, {"a"}, "watch", "suspect", ""), QStringLiteral("shellEmphasis"));
    }

    // A held card or detail names what became of its program; a running one (or a key the view
    // model does not list, or none) gets no line.
    void program_states_and_their_lines() {
        // Only programs with something to tell are listed, so "/opt/bin/running" is looked up and
        // not found, which gives an empty state and then an empty line.
        const QVariantMap states{{"/opt/bin/gone", "ended"}, {"script:python:/w/leaky.py", "starting"}};
        const struct {
            QString key;
            QString state;
            QString line;
        } cases[] = {
            {"/opt/bin/gone", "ended", "leaky.py has ended; its actions are off."},
            {"script:python:/w/leaky.py", "starting", QString::fromUtf8("leaky.py is starting\u2026")},
            {"/opt/bin/running", "", ""},
            {"", "", ""},
        };
        // The state found is passed on to make the line, so the two steps are tested as a chain.
        // The name in the line comes from the caller, not from the key.
        for (const auto& c : cases) {
            const QString state = PopoverRootLogic::programState(states, c.key);
            QCOMPARE(state, c.state);
            QCOMPARE(PopoverRootLogic::programStateLine(state, QStringLiteral("leaky.py")), c.line);
        }
        QCOMPARE(PopoverRootLogic::programState(QVariant(), QStringLiteral("/opt/bin/gone")), QString());
    }

    void commands_route() {
        QCOMPARE(PopoverRootLogic::commandRoute("open_settings"), QStringLiteral("settings"));
        for (const char* command : {"export_report", "open_data_folder", "quit"}) {
            QCOMPARE(PopoverRootLogic::commandRoute(command), QStringLiteral("viewModel"));
        }
    }
};

// The moc file is included after the class because Q_OBJECT is used in a source file; without it
// the class's meta-object code would be missing at link time.
TEMBRIX_QTEST_MAIN(PopoverRootLogicTest)
#include "root_logic_test.moc"
