/*
 * Checks the decisions behind a finding row without loading any QML. The tests build a
 * FindingSnapshot with finding(), change the fields that matter, and compare what the logic
 * returns for it, either from the C++ functions or, after to_qml(), from the FindingRowLogic
 * statics that take QML values. Most tests come in pairs: a slot ending in _data fills a table,
 * and Qt Test runs the slot of the same name once per table row, with QFETCH reading the columns
 * by name. Actions and colours are flattened to strings, so that a table can hold them and a
 * failure prints both sides readably. No state is shared between tests.
 */
#include "finding_row_logic.hpp"

#include <QStringList>
#include <QVariantMap>
#include <QtTest/QTest>

#include "app/qml_values.hpp"
#include "theme/appearance.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using tembrix::theme::Appearance;

namespace {

// "id|label|target" per action; the target defaults to "app.a".
std::vector<ActionDescriptor> actions_of(const QStringList& entries) {
    // The label must not hold a '|', as it would shift the target. QStringList::value() gives an
    // empty string for a missing part, so "capture" alone becomes an action with an empty label,
    // while parts[2] needs the size check before it is read.
    std::vector<ActionDescriptor> out;
    for (const auto& entry : entries) {
        const auto parts = entry.split('|');
        out.push_back({parts.value(0).toStdString(), parts.value(1).toStdString(), ActionStyle::Secondary,
                       parts.size() > 2 ? parts[2].toStdString() : "app.a"});
    }
    return out;
}

// The reverse of actions_of(), with the target always written out: "capture|Capture" comes back as
// "capture|Capture|app.a". The style is left out, so these comparisons say nothing about it.
QStringList described(const std::vector<ActionDescriptor>& actions) {
    QStringList out;
    for (const auto& a : actions) out << QString::fromStdString(a.id + "|" + a.label + "|" + a.target_key);
    return out;
}

// The verdict is Suspect whatever severity is passed, because the two are separate fields. A test
// that depends on the verdict, the actions or the curvature label sets it on the returned copy.
FindingSnapshot finding(FindingSeverity severity, std::string confidence = "High confidence") {
    return FindingSnapshot{.key = "app.a", .title = "Alpha", .rate = "+4.0 MB/min", .sparkline_samples = {},
                           .confidence_pill_label = std::move(confidence), .explanation = "Grows steadily.",
                           .ordered_actions = {}, .verdict = FindingVerdict::Suspect, .severity = severity,
                           .exhaustion_estimate = std::nullopt, .curvature_label = std::nullopt};
}

// Colours are compared as rounded text because QColor normally keeps its components as 16-bit
// integers, so a value such as 0.56 does not come back exactly. Three decimals for the channels
// and two for alpha hide that loss.
QString rgba(const QColor& c) {
    return QStringLiteral("%1,%2,%3@%4").arg(c.redF(), 0, 'f', 3).arg(c.greenF(), 0, 'f', 3).arg(c.blueF(), 0, 'f', 3)
        .arg(c.alphaF(), 0, 'f', 2);
}

// In the format of rgba() but without the alpha, which each row of card_look_data() appends, as in
// "@0.42".
constexpr auto critical_light = "0.560,0.180,0.150";

}  // namespace

// The slots must stay private slots of a Q_OBJECT class, since Qt Test finds them through the
// meta-object. A _data slot has to keep the exact name of its test plus the suffix, or the test
// runs without its table.
class FindingRowLogicTest : public QObject {
    Q_OBJECT

private slots:
    // The pills column lists the expected choice in display order, with the default target filled
    // in by hand.
    void supporting_pills_data() {
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QStringList>("pills");
        // Ignore takes the second place although Capture stands before it in the list: a preferred
        // action beats list order.
        QTest::newRow("inspect found once, then ignore")
            << QStringList{"select_detail|Inspect", "capture_stronger_evidence|Capture", "ignore|Ignore"}
            << QStringList{"select_detail|Inspect|app.a", "ignore|Ignore|app.a"};
        // Recover comes earlier in the list, yet Restart is chosen, so the order of preference
        // decides and not the position.
        QTest::newRow("inspect and restart before recover")
            << QStringList{"select_detail|Inspect", "recover|Quit Alpha", "restart|Restart Alpha"}
            << QStringList{"select_detail|Inspect|app.a", "restart|Restart Alpha|app.a"};
        // With nothing preferred to pick, the places are filled from the front of the list.
        QTest::newRow("no preferred match keeps list order")
            << QStringList{"capture_stronger_evidence|Capture", "request_force_quit|Force Quit"}
            << QStringList{"capture_stronger_evidence|Capture|app.a", "request_force_quit|Force Quit|app.a"};
        // The id is unrelated here, so only the label can match. It does so with a space in place
        // of the underscore and without regard to case, which moves the action from second to
        // first.
        QTest::newRow("label in any case matches watch_closely")
            << QStringList{"capture|Capture", "keep_an_eye|wAtCh ClOsElY"}
            << QStringList{"keep_an_eye|wAtCh ClOsElY|app.a", "capture|Capture|app.a"};
        // Had the label matched, this action would have come first. It stays second, by list
        // order, and the third action falls outside the limit of two.
        QTest::newRow("underscored label matches only through the id")
            << QStringList{"capture|Capture", "other|watch_closely", "more|More"}
            << QStringList{"capture|Capture|app.a", "other|watch_closely|app.a"};
        // The id "look" is not a preferred one, so it is the label that brings this action to the
        // front.
        QTest::newRow("label Inspect matches inspect")
            << QStringList{"capture|Capture", "look|Inspect"} << QStringList{"look|Inspect|app.a", "capture|Capture|app.a"};
        // The target is part of what makes an action distinct, so one id may fill both places.
        QTest::newRow("same id, other targets both chosen")
            << QStringList{"restart|Restart|app.a", "restart|Restart|app.b"}
            << QStringList{"restart|Restart|app.a", "restart|Restart|app.b"};
        // The label is not part of what makes an action distinct: the second entry differs only
        // there and is dropped, leaving one pill although there is room for two.
        QTest::newRow("exact duplicate chosen once")
            << QStringList{"capture|Capture", "capture|Capture again"} << QStringList{"capture|Capture|app.a"};
        // The list runs restart, ignore, inspect, and the choice runs inspect, ignore. Restart is
        // preferred too, but it ranks last of the three and is the one cut.
        QTest::newRow("three preferred matches cut to two")
            << QStringList{"restart|Restart", "ignore|Ignore", "select_detail|Inspect"}
            << QStringList{"select_detail|Inspect|app.a", "ignore|Ignore|app.a"};
        QTest::newRow("single action") << QStringList{"capture|Capture"} << QStringList{"capture|Capture|app.a"};
        QTest::newRow("no actions") << QStringList{} << QStringList{};
    }
    void supporting_pills() {
        QFETCH(QStringList, actions);
        QFETCH(QStringList, pills);
        auto row = finding(FindingSeverity::Suspect);
        row.ordered_actions = actions_of(actions);
        QCOMPARE(described(preferred_supporting_actions(row)), pills);
        // The QML face returns the same descriptors, as QML values.
        QStringList from_qml_ids;
        // The same expectation is held against the QML side, so the two entry points cannot drift
        // apart. The C++ field target_key is called targetKey in the map.
        for (const auto& pill : FindingRowLogic::preferredActions(to_qml(row))) {
            const auto map = pill.toMap();
            from_qml_ids << map["id"].toString() + "|" + map["label"].toString() + "|" + map["targetKey"].toString();
        }
        QCOMPARE(from_qml_ids, pills);
    }

    // The count is a ceiling on the whole result, preferred and filled places together. With 3,
    // "c" comes first as the preferred one, then "a" and "b" follow in list order; with 0 even the
    // preferred one is left out.
    void preferred_actions_honours_its_count() {
        const auto actions = actions_of({"a|A", "b|B", "c|C"});
        const std::string_view preferred[] = {"c"};
        QCOMPARE(described(preferred_actions(actions, preferred, 0)), QStringList{});
        QCOMPARE(described(preferred_actions(actions, preferred, 3)), (QStringList{"c|C|app.a", "a|A|app.a", "b|B|app.a"}));
    }

    // A map that lacks the row's fields and an invalid QVariant both end in an empty result, so a
    // binding that is evaluated before its row is set still gets a value of the right type.
    void unreadable_row_gives_no_pills() {
        QCOMPARE(FindingRowLogic::preferredActions(QVariantMap{{"title", "no key"}}), QVariantList{});
        QCOMPARE(FindingRowLogic::confidenceText(QVariant()), QString());
    }

    void confidence_text_data() {
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        // For watch severity the text is the word "watch" itself and the row's own label is not
        // shown; the other severities show the label in lower case.
        QTest::newRow("watch whatever the label") << "watch" << "High confidence" << "watch";
        QTest::newRow("suspect lower-cased") << "suspect" << "High confidence" << "high confidence";
        QTest::newRow("critical lower-cased") << "critical" << "PROBABLE" << "probable";
        QTest::newRow("all clear") << "allClear" << "Low" << "low";
        // The label travels as UTF-8, where "É" takes two bytes, so lower-casing byte by byte in
        // the C locale would leave it unchanged. This row needs Unicode-aware case mapping.
        QTest::newRow("beyond ASCII") << "suspect" << "ÉLEVÉE" << "élevée";
    }
    void confidence_text() {
        QFETCH(QString, severity);
        QFETCH(QString, label);
        QFETCH(QString, text);
        // The result of from_string() is dereferenced without a check, so the severity column may
        // hold only words it knows.
        const auto row = finding(*from_string<FindingSeverity>(severity.toStdString()), label.toStdString());
        QCOMPARE(QString::fromStdString(confidence_pill_text(row)), text);
        QCOMPARE(FindingRowLogic::confidenceText(to_qml(row)), text);
    }

    void curvature_data() {
        QTest::addColumn<QVariant>("label");  // invalid: no curvature label
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("colour");
        QTest::newRow("accelerating") << QVariant("Accelerating (+0.20)") << true << "arrow.up.forward.circle.fill"
                                      << "0.470,0.250,0.000@1.00";
        QTest::newRow("decelerating") << QVariant("Decelerating (-0.20)") << true << "arrow.down.forward.circle.fill"
                                      << "0.150,0.310,0.430@1.00";
        // The match on "Accelerating" is case-sensitive, and whatever does not match gets the
        // downward arrow and its colour.
        QTest::newRow("lower-case accelerating is not") << QVariant("accelerating") << true
                                                        << "arrow.down.forward.circle.fill" << "0.150,0.310,0.430@1.00";
        // An empty label still counts as a label. Only an absent one hides the capsule, as the
        // last row shows.
        QTest::newRow("empty label shows the arrow alone") << QVariant("") << true << "arrow.down.forward.circle.fill"
                                                           << "0.150,0.310,0.430@1.00";
        QTest::newRow("no label, no capsule") << QVariant() << false << "" << "";
    }
    void curvature() {
        QFETCH(QVariant, label);
        QFETCH(bool, visible);
        QFETCH(QString, icon);
        QFETCH(QString, colour);
        auto row = finding(FindingSeverity::Suspect);
        // An invalid QVariant leaves curvature_label at nullopt, which is how the table tells "no
        // label" from the empty label.
        if (label.isValid()) row.curvature_label = label.toString().toStdString();
        const auto look = FindingRowLogic::curvature(to_qml(row), false);
        QCOMPARE(look["visible"].toBool(), visible);
        // A hidden capsule has nothing more to compare; the icon and colour columns of that row
        // are only placeholders.
        if (!visible) return;
        QCOMPARE(look["icon"].toString(), icon);
        QCOMPARE(rgba(look["color"].value<QColor>()), colour);
        QCOMPARE(look["label"].toString(), label.toString());
    }

    // Columns: border (colour@alpha), width, shadow alpha, shadow radius, card scale, dot scale,
    // glow alpha, glow radius, gradient start.
    void card_look_data() {
        // The shadow column packs alpha and radius as "0.08@4". The sizes column packs card scale,
        // dot scale, glow alpha and glow radius as "0.997 0.940 0.08@0".
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("escalated");
        QTest::addColumn<double>("raise");
        QTest::addColumn<QString>("border");
        QTest::addColumn<double>("borderWidth");
        QTest::addColumn<QString>("shadow");
        QTest::addColumn<QString>("sizes");
        QTest::addColumn<QString>("gradientStart");
        // A QString is needed for the + below, since two C string pointers cannot be added.
        const QString crit = critical_light;
        // The gradient starts with the same colour that card_look() expects at its end, so a row
        // that is not critical has a flat background.
        QTest::newRow("suspect, no attention") << "suspect" << false << 0.0 << "0.150,0.310,0.430@0.45" << 1.0
                                               << "0.00@0" << "1.000 1.000 0.00@0" << "0.934,0.955,0.985@1.00";
        // Both the flag and a full raise are given, and the look still equals that of the suspect
        // row above.
        QTest::newRow("escalation ignored when not critical") << "watch" << true << 1.0 << "0.150,0.310,0.430@0.45"
                                                              << 1.0 << "0.00@0" << "1.000 1.000 0.00@0"
                                                              << "0.934,0.955,0.985@1.00";
        QTest::newRow("critical at rest") << "critical" << false << 0.0 << crit + "@0.42" << 1.0 << "0.08@4"
                                          << "0.997 0.940 0.08@0" << crit + "@0.11";
        // Raising moves the shadow, the scales and the glow. Border, width and gradient keep their
        // values from the row at rest.
        QTest::newRow("critical raised") << "critical" << false << 1.0 << crit + "@0.42" << 1.0 << "0.22@14"
                                         << "1.010 1.450 0.34@8" << crit + "@0.11";
        // Escalation acts on the other half of the look: border alpha 0.42 becomes 0.68, width 1.0
        // becomes 1.5 and gradient alpha 0.11 becomes 0.18, while the shadow, scales and glow stay
        // as at rest.
        QTest::newRow("escalated at rest") << "critical" << true << 0.0 << crit + "@0.68" << 1.5 << "0.08@4"
                                           << "0.997 0.940 0.08@0" << crit + "@0.18";
        // Each moving value lies midway between its ends, so the blend is linear: shadow alpha
        // (0.08 + 0.22) / 2 = 0.15, radius (4 + 14) / 2 = 9, dot scale (0.940 + 1.450) / 2 =
        // 1.195, glow radius (0 + 8) / 2 = 4.
        QTest::newRow("escalated halfway") << "critical" << true << 0.5 << crit + "@0.68" << 1.5 << "0.15@9"
                                           << "1.004 1.195 0.21@4" << crit + "@0.18";
        // A raise of 3.0 gives the numbers of a raise of 1.0; without the limit the shadow radius
        // would reach 34.
        QTest::newRow("raise beyond one is held at one") << "critical" << true << 3.0 << crit + "@0.68" << 1.5
                                                         << "0.22@14" << "1.010 1.450 0.34@8" << crit + "@0.18";
    }
    void card_look() {
        QFETCH(QString, severity);
        QFETCH(bool, escalated);
        QFETCH(double, raise);
        QFETCH(QString, border);
        QFETCH(double, borderWidth);
        QFETCH(QString, shadow);
        QFETCH(QString, sizes);
        QFETCH(QString, gradientStart);
        // The name is qualified because this slot is also called card_look and would hide the free
        // function.
        const auto look = tembrix::app_ui::card_look(*from_string<FindingSeverity>(severity.toStdString()), escalated, raise, Appearance::Light);
        QCOMPARE(rgba(look.border), border);
        QCOMPARE(look.border_width, borderWidth);
        QCOMPARE(QStringLiteral("%1@%2").arg(look.shadow.alphaF(), 0, 'f', 2).arg(look.shadow_radius), shadow);
        QCOMPARE(QStringLiteral("%1 %2 %3@%4")
                     .arg(look.card_scale, 0, 'f', 3)
                     .arg(look.dot_scale, 0, 'f', 3)
                     .arg(look.glow.alphaF(), 0, 'f', 2)
                     .arg(look.glow_radius),
                 sizes);
        QCOMPARE(rgba(look.gradient_start), gradientStart);
        QCOMPARE(rgba(look.gradient_end), QStringLiteral("0.934,0.955,0.985@1.00"));
    }

    // The last argument selects the dark colours. Only the colour changes with it: the border
    // alpha of an escalated critical row is 0.68 here as in the light table.
    void card_look_follows_the_appearance() {
        const auto dark = FindingRowLogic::cardLook("critical", true, 0, true);
        QCOMPARE(rgba(dark["border"].value<QColor>()), QStringLiteral("1.000,0.604,0.565@0.68"));
        QCOMPARE(rgba(dark["dot"].value<QColor>()), QStringLiteral("1.000,0.604,0.565@0.90"));
        // An unknown word is read as watch rather than failing.
        QCOMPARE(rgba(FindingRowLogic::cardLook("bogus", false, 0, false)["dot"].value<QColor>()),
                 QStringLiteral("0.150,0.310,0.430@0.90"));
    }

    // The motion is the name of a token that eased() accepts. An empty name means that the row
    // does not rise, and escalation alone is not enough to get one.
    void attention_motion_data() {
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("escalated");
        QTest::addColumn<QString>("motion");
        QTest::newRow("escalated critical rises quickly") << "critical" << true << "criticalAttention";
        QTest::newRow("critical breathes") << "critical" << false << "criticalRowBreathing";
        QTest::newRow("suspect does not rise") << "suspect" << false << "";
        QTest::newRow("escalated non-critical does not rise") << "watch" << true << "";
    }
    void attention_motion() {
        QFETCH(QString, severity);
        QFETCH(bool, escalated);
        QFETCH(QString, motion);
        QCOMPARE(FindingRowLogic::attentionMotion(severity, escalated), motion);
    }

    // The rise follows the token's curve; without a token the card stays at rest.
    void attention_follows_the_token_curve() {
        // An empty token gives 0 even at progress 0.7, which keeps a row without a motion at rest.
        // With a token the curve runs from exactly 0 to exactly 1, and progress beyond the end,
        // such as 4.0, is held at 1.
        QCOMPARE(FindingRowLogic::eased("", 0.7), 0.0);
        QCOMPARE(FindingRowLogic::eased("criticalAttention", 0.0), 0.0);
        QCOMPARE(FindingRowLogic::eased("criticalAttention", 1.0), 1.0);
        QCOMPARE(FindingRowLogic::eased("criticalRowBreathing", 4.0), 1.0);
        QVERIFY(FindingRowLogic::eased("criticalRowBreathing", 0.5) > 0.5);  // ease-out runs ahead
    }

    void escalation_is_key_membership() {
        QVERIFY(FindingRowLogic::isEscalated(QStringList{"app.b", "app.a"}, "app.a"));
        // Keys are compared whole: "app.ab" contains "app.a" but does not escalate it. An invalid
        // list, as on the next line, escalates nothing.
        QVERIFY(!FindingRowLogic::isEscalated(QStringList{"app.ab"}, "app.a"));
        QVERIFY(!FindingRowLogic::isEscalated(QVariant(), "app.a"));
    }

    // A pending entry has the form "id::target", and both halves must equal those of the action.
    // The last two rows each change one half and leave the pill idle.
    void pill_look_data() {
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("isPending");
        QTest::addColumn<double>("opacity");
        QTest::newRow("idle") << QStringList{} << "app.a" << false << 1.0;
        QTest::newRow("pending") << QStringList{"restart::app.a"} << "app.a" << true << 0.92;
        QTest::newRow("same id, other target") << QStringList{"restart::app.b"} << "app.a" << false << 1.0;
        QTest::newRow("other id, same target") << QStringList{"ignore::app.a"} << "app.a" << false << 1.0;
    }
    void pill_look() {
        QFETCH(QStringList, pending);
        QFETCH(QString, target);
        QFETCH(bool, isPending);
        QFETCH(double, opacity);
        const QVariantMap action{{"id", "restart"}, {"label", "Restart"}, {"style", "warning"}, {"targetKey", target}};
        const auto look = FindingRowLogic::pillLook(pending, action);
        QCOMPARE(look["pending"].toBool(), isPending);
        QCOMPARE(look["showsProgress"].toBool(), isPending);
        // A pending pill refuses taps, so the same action cannot be started again from it while it
        // is under way.
        QCOMPARE(look["acceptsTaps"].toBool(), !isPending);
        QCOMPARE(look["opacity"].toDouble(), opacity);
    }

    // The collapsed line names each kind it counts, as the header does: a watched row is not
    // counted as a suspect.
    void summary_names_what_it_counts_data() {
        QTest::addColumn<QStringList>("verdicts");
        QTest::addColumn<QString>("title");
        // Three different verdicts fall under "suspects", so the count is 1 + 1 + 1 = 3.
        QTest::newRow("suspects only") << QStringList{"suspect", "probable", "criticalRunaway"} << "3 other suspects";
        // The parts have a fixed order, suspects before watched, even though the watched row comes
        // first in the list. Kinds with no rows are left out.
        QTest::newRow("a suspect and a watched row") << QStringList{"watch", "suspect"} << "1 other suspect \u00b7 1 watched";
        QTest::newRow("watched rows only") << QStringList{"watch", "watch"} << "2 watched";
        QTest::newRow("a relief candidate") << QStringList{"suspect", "normal"}
                                            << "1 other suspect \u00b7 1 relief candidate";
        // The verdict "normal" is what counts as a relief candidate. Two of them take the plural,
        // while "watched" has no plural form.
        QTest::newRow("every kind") << QStringList{"normal", "watch", "probable", "normal"}
                                    << "1 other suspect \u00b7 1 watched \u00b7 2 relief candidates";
    }
    void summary_names_what_it_counts() {
        QFETCH(QStringList, verdicts);
        QFETCH(QString, title);
        QVariantList rows;
        for (int i = 0; i < verdicts.size(); ++i) {
            auto row = finding(FindingSeverity::Suspect);
            row.key = "app." + std::to_string(i);
            // Only the verdict varies and the severity stays Suspect, so a count based on severity
            // would fail here.
            row.verdict = *from_string<FindingVerdict>(verdicts[i].toStdString());
            rows.push_back(to_qml(row));
        }
        QCOMPARE(FindingRowLogic::summaryTitle(rows), title);
    }

    void summary_data() {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::newRow("one") << QStringList{"Alpha"} << "1 other suspect" << "Alpha";
        QTest::newRow("two") << QStringList{"A", "B"} << "2 other suspects" << "A, B";
        // The detail names the first two titles and counts the rest: three titles give "+1", five
        // give "+3".
        QTest::newRow("three") << QStringList{"A", "B", "C"} << "3 other suspects" << "A, B +1";
        QTest::newRow("five") << QStringList{"Alpha", "Beta", "C", "D", "E"} << "5 other suspects" << "Alpha, Beta +3";
        QTest::newRow("twelve") << QStringList(12, "X") << "12 other suspects" << "X, X +10";
        // With no rows at all the title still reads as a count of suspects, in the plural, and the
        // detail is empty.
        QTest::newRow("none") << QStringList{} << "0 other suspects" << "";
    }
    void summary() {
        QFETCH(QStringList, titles);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QVariantList rows;
        for (int i = 0; i < titles.size(); ++i) {
            // The later rows have watch severity but keep the Suspect verdict from finding(), so
            // they too are counted as suspects in the title.
            auto row = finding(i == 0 ? FindingSeverity::Critical : FindingSeverity::Watch);
            row.key = "app." + std::to_string(i);
            row.title = titles[i].toStdString();
            rows.push_back(to_qml(row));
        }
        QCOMPARE(FindingRowLogic::summaryTitle(rows), title);
        QCOMPARE(FindingRowLogic::summaryDetail(rows), detail);
        // An empty list must give empty strings, since there is no first row to take a key or a
        // severity from.
        QCOMPARE(FindingRowLogic::summaryTargetKey(rows), titles.isEmpty() ? QString() : QStringLiteral("app.0"));
        QCOMPARE(FindingRowLogic::summarySeverity(rows), titles.isEmpty() ? QString() : QStringLiteral("critical"));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// declaration, or its meta-object would be undefined at link time.
TEMBRIX_QTEST_MAIN(FindingRowLogicTest)
#include "finding_row_logic_test.moc"
