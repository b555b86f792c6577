/*
 * Checks the detail view's controls at two levels. The first tests call DetailLogic directly with
 * actions passed through to_qml and compare the returned look values or pending answer. The later
 * ones load a single QML component into a ViewHarness, find its parts by object name, click them
 * and watch its signals with QSignalSpy. Each component test builds its own harness, so no state
 * passes between tests, and ends by requiring that the harness recorded no warnings.
 */
#include "detail_logic.hpp"
#include "detail_views_support.hpp"

#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include "app/qml_values.hpp"
#include "qt_test_main.hpp"

// In a static build the linker can drop a QML plugin that nothing refers to, and the module's
// types would then be missing at run time. These lines keep a reference to both plugins.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::ViewHarness;
using tembrix::test::all_named;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {

// The default target matters to the tests: pending marks are written as id, "::" and target, so
// action("restart", "Restart") pairs with "restart::com.example.app". Changing the default breaks
// those marks.
ActionDescriptor action(std::string id, std::string label, ActionStyle style = ActionStyle::Secondary,
                        std::string target = "com.example.app") {
    return {std::move(id), std::move(label), style, std::move(target)};
}

// Only the meta lines and the actions vary between callers. artifact_card_shapes looks for the
// first and third fixed texts word for word, so change them together.
ArtifactBoundaryBlock artifact(std::vector<std::string> meta, std::vector<ActionDescriptor> actions) {
    return {"Heap summary captured", "The summary is too large to show here.", "Open it in the viewer.",
            std::move(meta), std::move(actions)};
}

}  // namespace

class DetailControlsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs chip_looks once for each row here. The style travels as an int because a column
    // type must be known to Qt's meta-type system, and chip_looks casts it back. Values are
    // streamed in the order the columns were added.
    void chip_looks_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textColor");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<double>("fillOpacity");
        QTest::addColumn<double>("opacity");
        QTest::newRow("primary") << int(ActionStyle::Primary) << false << "Restart" << "white" << "primaryActionFill"
                                 << 1.0 << 1.0;
        QTest::newRow("warning") << int(ActionStyle::Warning) << false << "Restart" << "suspectText" << "suspectText"
                                 << 0.16 << 1.0;
        QTest::newRow("destructive") << int(ActionStyle::Destructive) << false << "Restart" << "criticalText"
                                     << "criticalText" << 0.14 << 1.0;
        QTest::newRow("secondary") << int(ActionStyle::Secondary) << false << "Restart" << "mutedText" << "inset" << 1.0
                                   << 1.0;
        // Pending changes the text and the overall opacity but keeps the style's colours: the
        // primary chip goes from "Restart" at 1.0 to "Working" at 0.92, still white on
        // primaryActionFill.
        QTest::newRow("pending primary") << int(ActionStyle::Primary) << true << "Working" << "white"
                                         << "primaryActionFill" << 1.0 << 0.92;
        QTest::newRow("pending destructive") << int(ActionStyle::Destructive) << true << "Working" << "criticalText"
                                             << "criticalText" << 0.14 << 0.92;
    }
    void chip_looks() {
        QFETCH(int, style);
        QFETCH(bool, pending);
        QFETCH(QString, text);
        QFETCH(QString, textColor);
        QFETCH(QString, fill);
        QFETCH(double, fillOpacity);
        QFETCH(double, opacity);
        // The label handed in is "Restart" even for the pending rows, so the "Working" they expect
        // has to come from chipLook itself.
        const auto look = DetailLogic::chipLook(to_qml(action("restart", "Restart", static_cast<ActionStyle>(style))), pending);
        QCOMPARE(look.value("text").toString(), text);
        QCOMPARE(look.value("textColor").toString(), textColor);
        QCOMPARE(look.value("fill").toString(), fill);
        QCOMPARE(look.value("fillOpacity").toDouble(), fillOpacity);
        QCOMPARE(look.value("opacity").toDouble(), opacity);
        QCOMPARE(look.value("pending").toBool(), pending);
        QCOMPARE(look.value("indicatorScale").toDouble(), 0.65);
    }

    void artifact_buttons_look_alike_for_every_style_data() {
        QTest::addColumn<bool>("pending");
        QTest::newRow("idle") << false;
        QTest::newRow("pending") << true;
    }
    // Unlike chipLook, the style must make no difference here: a Primary action gets mutedText on
    // insetStroke at 0.22, just as a Destructive one does. A failed QCOMPARE returns from the
    // function, so the styles after the first failing one are not tried for that row.
    void artifact_buttons_look_alike_for_every_style() {
        QFETCH(bool, pending);
        for (const auto style : {ActionStyle::Primary, ActionStyle::Warning, ActionStyle::Destructive, ActionStyle::Secondary}) {
            const auto look = DetailLogic::artifactButtonLook(to_qml(action("open_artifact", "Open", style)), pending);
            QCOMPARE(look.value("text").toString(), pending ? QStringLiteral("Working") : QStringLiteral("Open"));
            QCOMPARE(look.value("textColor").toString(), QStringLiteral("mutedText"));
            QCOMPARE(look.value("fill").toString(), QStringLiteral("insetStroke"));
            QCOMPARE(look.value("fillOpacity").toDouble(), 0.22);
            QCOMPARE(look.value("indicatorScale").toDouble(), 0.6);
            QCOMPARE(look.value("opacity").toDouble(), pending ? 0.92 : 1.0);
        }
    }

    // Both halves of the mark have to match. A Restart pending for com.example.other leaves this
    // one idle, so the same action on two programs is not mixed up.
    void pending_marks_need_id_and_target() {
        const auto restart = to_qml(action("restart", "Restart"));
        QVERIFY(DetailLogic::isActionPending(QStringList{"restart::com.example.app"}, restart));
        QVERIFY(!DetailLogic::isActionPending(QStringList{"restart::com.example.other"}, restart));
        QVERIFY(!DetailLogic::isActionPending(QStringList{}, restart));
    }

    void a_chip_taps_until_it_is_pending() {
        ViewHarness harness;
        const auto chip = harness.load("DetailActionChip", {{"action", to_qml(action("restart", "Restart", ActionStyle::Primary))}}, 0);
        auto* item = qobject_cast<QQuickItem*>(chip.get());
        // The chip is loaded by itself with no layout around it to size it, so the test gives it
        // its implicit size before clicking.
        item->setWidth(item->implicitWidth());
        item->setHeight(item->implicitHeight());
        // The test holds the chip as a plain QObject, so the signal is looked up by name at run
        // time and the string form is needed.
        QSignalSpy taps(chip.get(), SIGNAL(tap()));
        harness.click(item);
        QCOMPARE(taps.size(), 1);
        QVERIFY(!find_named(item, "detail-action-chip-indicator")->isVisible());

        // Pending, it keeps its size: the chips after it stay under the pointer.
        const QSizeF idle(item->implicitWidth(), item->implicitHeight());
        // QML bindings are evaluated again as the property is set, so the checks below can read
        // the new state at once.
        chip->setProperty("isPending", true);
        QCOMPARE(QSizeF(item->implicitWidth(), item->implicitHeight()), idle);
        QVERIFY(!item->isEnabled());
        QCOMPARE(item->opacity(), 0.92);
        QVERIFY(visible_texts(item).contains("Working"));
        QVERIFY(find_named(item, "detail-action-chip-indicator")->isVisible());
        // The spy still holds the tap from the first click. A disabled item takes no mouse input,
        // so the count has to stay at 1.
        harness.click(item);
        QCOMPARE(taps.size(), 1);

        chip->setProperty("isPending", false);
        QVERIFY(item->isEnabled());
        QVERIFY(visible_texts(item).contains("Restart"));
        // A broken QML binding only logs a warning and does not fail a test by itself; this check
        // turns it into a failure.
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void a_next_command_row_copies_through_its_chip_only() {
        ViewHarness harness;
        const NextCommandDescriptor next{"pmap -x 4242", "Region summary of the process.",
                                         action("copy_command", "Copy", ActionStyle::Secondary)};
        const auto row = harness.load("NextCommandRow", {{"nextCommand", to_qml(next)}, {"isPending", true}});
        auto* item = qobject_cast<QQuickItem*>(row.get());
        QSignalSpy copies(row.get(), SIGNAL(copy()));
        // This pointer is found while the row is pending and clicked after it is idle again, so
        // the row must update its chip in place and not create a new one.
        auto* chip = find_named(item, "detail-action-chip");
        QVERIFY(!chip->isEnabled());
        // Only the chip shows the pending state; the texts stay.
        const auto texts = visible_texts(item);
        QVERIFY(texts.contains("pmap -x 4242"));
        QVERIFY(texts.contains("Region summary of the process."));
        QVERIFY(texts.contains("Working"));

        row->setProperty("isPending", false);
        harness.click(chip);
        QCOMPARE(copies.size(), 1);
        auto* command = find_named(item, "next-command-line");
        // Read-only with mouse selection lets the user mark part of the command by hand but not
        // alter it.
        QVERIFY(command->property("readOnly").toBool());
        QVERIFY(command->property("selectByMouse").toBool());
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void a_long_command_is_shown_whole_and_stays_copyable() {
        ViewHarness harness;
        // The 500 letters hold no space, so the row has to break inside a word to fit them.
        const std::string command = "leaks " + std::string(500, 'x');
        const NextCommandDescriptor next{command, std::string(500, 'e'), action("copy_command", std::string(500, 'L'))};
        const auto row = harness.load("NextCommandRow", {{"nextCommand", to_qml(next)}}, 380);
        auto* item = qobject_cast<QQuickItem*>(row.get());
        auto* line = find_named(item, "next-command-line");
        // Never cut off mid-command: every line shows, and the row grows to hold them.
        QVERIFY(line->property("lineCount").toInt() > 2);
        QCOMPARE(line->height(), line->implicitHeight());
        QVERIFY(!line->clip());
        QVERIFY(item->implicitHeight() >= line->implicitHeight() + 16);
        QCOMPARE(line->property("text").toString(), QString::fromStdString(command));
        QVERIFY(find_named(item, "next-command-explanation")->property("lineCount").toInt() > 2);
        tembrix::test::verify_within(item, item);
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void artifact_card_shapes_data() {
        QTest::addColumn<int>("metaCount");
        QTest::addColumn<int>("actionCount");
        QTest::newRow("bare") << 0 << 0;
        QTest::newRow("meta only") << 2 << 0;
        QTest::newRow("full") << 3 << 3;
    }
    void artifact_card_shapes() {
        QFETCH(int, metaCount);
        QFETCH(int, actionCount);
        std::vector<std::string> meta;
        for (int index = 0; index < metaCount; ++index) meta.push_back("/home/u/.tembrix/artifacts/" + std::to_string(index));
        std::vector<ActionDescriptor> actions;
        // Indexed by the action's number, so a data row with more than three actions would read
        // past the end. The "full" row uses all three.
        const ActionStyle styles[] = {ActionStyle::Primary, ActionStyle::Destructive, ActionStyle::Warning};
        for (int index = 0; index < actionCount; ++index) actions.push_back(action("a" + std::to_string(index), "Act", styles[index]));
        ViewHarness harness;
        const auto card = harness.load("ArtifactBoundaryCard", {{"artifactBoundary", to_qml(artifact(meta, actions))}});
        auto* item = qobject_cast<QQuickItem*>(card.get());
        const auto texts = visible_texts(item);
        QVERIFY(texts.contains("Heap summary captured"));
        QVERIFY(texts.contains("Open it in the viewer."));
        // With an empty list the container itself must be hidden, not merely left without
        // children. The "meta only" row expects the lines shown and the buttons hidden.
        QCOMPARE(find_named(item, "artifact-meta-lines")->isVisible(), metaCount > 0);
        QCOMPARE(find_named(item, "artifact-buttons")->isVisible(), actionCount > 0);
        const auto lines = all_named(item, "artifact-meta-line");
        QCOMPARE(lines.size(), metaCount);
        for (auto* line : lines) {
            // Checked by class name, which needs no private Qt header. A TextEdit lets the user
            // select its text, which a plain Text item does not.
            QVERIFY(line->inherits("QQuickTextEdit"));
            QVERIFY(line->property("readOnly").toBool());
            QVERIFY(line->property("selectByMouse").toBool());
        }
        QCOMPARE(all_named(item, "artifact-button").size(), actionCount);
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void artifact_buttons_turn_pending_one_by_one() {
        const auto reveal = action("reveal_artifact", "Reveal", ActionStyle::Primary);
        const auto open = action("open_artifact", "Open", ActionStyle::Secondary);
        ViewHarness harness;
        // Only the second action is marked pending. The card has to match the marks against each
        // action separately, so "Reveal" stays clickable while "Open" is off.
        const auto card = harness.load("ArtifactBoundaryCard", {{"artifactBoundary", to_qml(artifact({}, {reveal, open}))},
                                                                {"pendingActions", QStringList{"open_artifact::com.example.app"}}});
        auto* item = qobject_cast<QQuickItem*>(card.get());
        QSignalSpy dispatched(card.get(), SIGNAL(dispatchAction(QVariant)));
        const auto buttons = all_named(item, "artifact-button");
        QVERIFY(buttons[0]->isEnabled());
        QVERIFY(!buttons[1]->isEnabled());
        QVERIFY(visible_texts(buttons[1]).contains("Working"));
        QVERIFY(visible_texts(buttons[0]).contains("Reveal"));
        // The pending button is clicked first. If it dispatched anything, the spy would hold two
        // entries and the first would be "Open" instead of "Reveal".
        harness.click(buttons[1]);
        harness.click(buttons[0]);
        QCOMPARE(dispatched.size(), 1);
        // The signal carries a QVariant, so it is read back into a descriptor and compared with
        // the one the card was given.
        QCOMPARE(from_qml(dispatched[0][0], read_action_descriptor), reveal);
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void artifact_texts_are_plain_and_stay_inside() {
        // Markup around 490 letters without a space, 506 characters in all, used for the card's
        // three texts and a meta line. It tests literal display and wrapping together.
        const std::string long_text = "<a href=\"x\">" + std::string(490, 'p') + "</a>";
        ViewHarness harness;
        const auto card = harness.load(
            "ArtifactBoundaryCard",
            {{"artifactBoundary", to_qml(ArtifactBoundaryBlock{long_text, long_text, long_text, {long_text, "/tmp/" + std::string(495, 'd')},
                                                               {action("a", std::string(500, 'b')), action("b", "<i>x</i>")}})},
             {"maxWidth", 416}});
        auto* item = qobject_cast<QQuickItem*>(card.get());
        QVERIFY(item->width() <= 416);
        tembrix::test::verify_within(item, item);
        QVERIFY(visible_texts(item).contains(QString::fromStdString(long_text)));
        QVERIFY(visible_texts(item).contains("<i>x</i>"));
        QVERIFY(harness.warnings.take().isEmpty());
    }
};

// Q_OBJECT in a .cpp file needs its moc output included in the same file, after the class is
// complete. Without the include below, the class's meta-object code would be undefined at link
// time.
TEMBRIX_QTEST_MAIN(DetailControlsTest)
#include "detail_controls_test.moc"
