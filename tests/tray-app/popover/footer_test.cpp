/*
 * Checks the footer at two levels. The first tests call FooterLogic with plain values and compare
 * the button maps, chips and hint it returns for a layout, a history mode and a list of pending
 * commands. The later ones load the FooterTelemetry component in a ViewHarness, find its items by
 * object name, and check what is visible and which signals a click sends out. Each loading test
 * also requires that no QML warning was collected. The harness is declared before the loaded
 * footer, so the footer is destroyed first.
 */
#include "detail_views_support.hpp"
#include "footer_logic.hpp"

#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>

#include "app/qml_values.hpp"
#include "qt_test_main.hpp"

// Statically linked QML modules are dropped by the linker unless something refers to their plugin
// class. These macros make that reference, so that the QML engine can find the modules at run
// time.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::ViewHarness;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {

// A button without a systemName adds an empty string and is not skipped, so positions still line
// up with the expected list.
QStringList symbols(const QVariantList& buttons) {
    QStringList out;
    for (const auto& button : buttons) out << button.toMap().value("systemName").toString();
    return out;
}

// Returns the first button with the role, or an empty map if the layout has none. Callers must
// check for the empty map, because its lookups give false, 0 and "", which can pass for real
// values.
QVariantMap button_of(const QVariantList& buttons, const QString& role) {
    for (const auto& button : buttons) {
        if (button.toMap().value("role") == role) return button.toMap();
    }
    return {};
}

// The snapshot is filled by position, storage text first and prune text second. Both are strings,
// so a swap would compile.
QVariantMap telemetry(const QString& storage, const QString& prune) {
    return to_qml(FooterTelemetrySnapshot{storage.toStdString(), prune.toStdString()}).toMap();
}

}  // namespace

class FooterTest : public QObject {
    Q_OBJECT

private slots:
    // The table covers the four combinations of the two flags, as they interact: focus shortens
    // the button row only while advanced history is closed.
    void layouts_data() {
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<QStringList>("symbols");
        QTest::addColumn<QString>("historyLabel");
        QTest::addColumn<double>("ruleOpacity");
        QTest::addColumn<bool>("chips");
        const QStringList four{"clock.arrow.circlepath", "square.and.arrow.up", "gearshape", "power"};
        // Advanced history changes only the first symbol, that of the history button.
        const QStringList four_advanced{"dot.radiowaves.left.and.right", "square.and.arrow.up", "gearshape", "power"};
        QTest::newRow("live, no incident") << false << false << four << "Open advanced history" << 1.0 << true;
        // A focused incident on the live surface drops settings and quit, fades the rule to 0.36
        // and hides the chips.
        QTest::newRow("focused incident on the live surface")
            << true << false << QStringList{"clock.arrow.circlepath", "square.and.arrow.up"} << "Open advanced history"
            << 0.36 << false;
        // Opening advanced history brings back all four buttons and the full rule, but not the
        // chips, which depend on focus alone.
        QTest::newRow("focused incident, advanced history")
            << true << true << four_advanced << "Return to live triage" << 1.0 << false;
        QTest::newRow("advanced history") << false << true << four_advanced << "Return to live triage" << 1.0 << true;
    }
    void layouts() {
        QFETCH(bool, focused);
        QFETCH(bool, advanced);
        QFETCH(QStringList, symbols);
        QFETCH(QString, historyLabel);
        QFETCH(double, ruleOpacity);
        QFETCH(bool, chips);
        const auto buttons = FooterLogic::buttons(focused, advanced, QStringList{});
        // The leading :: reaches the helper, since QFETCH has declared a local variable of the
        // same name. QCOMPARE leaves the test on a mismatch, so front() below is reached only with
        // a list that is not empty.
        QCOMPARE(::symbols(buttons), symbols);
        const auto history = buttons.front().toMap();
        QCOMPARE(history.value("accessibilityLabel").toString(), historyLabel);
        QCOMPARE(history.value("helpText").toString(), historyLabel);
        QCOMPARE(FooterLogic::ruleOpacity(focused, advanced), ruleOpacity);
        QCOMPARE(FooterLogic::showsChips(focused), chips);
        // The buttons are the pure part: the same inputs give equal lists.
        QVERIFY(footer_command_buttons(focused, advanced) == footer_command_buttons(focused, advanced));
    }

    void buttons_carry_their_commands_tones_and_texts() {
        const auto buttons = FooterLogic::buttons(false, false, QStringList{});
        // The history button has no command of its own, hence the empty string; it is the one that
        // sets togglesHistory.
        const QStringList expected_commands{"", "export_report", "open_settings", "quit"};
        const QStringList expected_tints{"watchText", "suspectText", "coolStroke", "criticalText"};
        const QStringList expected_labels{"Open advanced history", "Export report", "Open settings", "Quit Tembrix"};
        // The expected lists are read by button index, so a new button needs an entry at its
        // position in all three.
        for (int index = 0; index < buttons.size(); ++index) {
            const auto button = buttons[index].toMap();
            QCOMPARE(button.value("command").toString(), expected_commands[index]);
            QCOMPARE(button.value("togglesHistory").toBool(), index == 0);
            QCOMPARE(button.value("tint").toString(), expected_tints[index]);
            QCOMPARE(button.value("accessibilityLabel").toString(), expected_labels[index]);
        }
    }

    void button_looks_data() {
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<QStringList>("pending");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("isPending");
        QTest::addColumn<bool>("isActive");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<double>("shadow");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("opacity");
        QTest::addColumn<QString>("value");
        QTest::newRow("idle history") << false << QStringList{} << "advancedHistory" << false << false << "utilityChip"
                                      << "watchText" << 0.0 << 1.0 << 1.0 << "Ready";
        // An active button takes its own tint as the fill, and the symbol changes to the
        // foreground colour meant for that fill. It is also the only state in this table with a
        // shadow.
        QTest::newRow("active history") << true << QStringList{} << "advancedHistory" << false << true << "watchText"
                                        << "accentFillForeground" << 0.22 << 1.0 << 1.0 << "Active";
        // Pending shows in scale, opacity and the spoken value. Fill and symbol colour stay as
        // they are when idle.
        QTest::newRow("export pending") << false << QStringList{"export_report"} << "exportReport" << true << false
                                        << "utilityChip" << "suspectText" << 0.0 << 0.985 << 0.88 << "Working";
        QTest::newRow("quit pending") << false << QStringList{"quit"} << "quit" << true << false << "utilityChip"
                                      << "criticalText" << 0.0 << 0.985 << 0.88 << "Working";
        // A pending command marks only its own button.
        QTest::newRow("export unaffected by quit") << false << QStringList{"quit"} << "exportReport" << false << false
                                                   << "utilityChip" << "suspectText" << 0.0 << 1.0 << 1.0 << "Ready";
        // The settings button stays ready even when its own command is in the pending list.
        QTest::newRow("settings never pending")
            << false << QStringList{"open_settings", "export_report", "quit", "open_data_folder"} << "openSettings"
            << false << false << "utilityChip" << "coolStroke" << 0.0 << 1.0 << 1.0 << "Ready";
        // Command words are matched whole and with case: neither "Export_Report" nor "export"
        // stands for "export_report".
        QTest::newRow("unknown words mark nothing") << false << QStringList{"Export_Report", "export"} << "exportReport"
                                                    << false << false << "utilityChip" << "suspectText" << 0.0 << 1.0
                                                    << 1.0 << "Ready";
    }
    void button_looks() {
        QFETCH(bool, advanced);
        QFETCH(QStringList, pending);
        QFETCH(QString, role);
        QFETCH(bool, isPending);
        QFETCH(bool, isActive);
        QFETCH(QString, fill);
        QFETCH(QString, symbol);
        QFETCH(double, shadow);
        QFETCH(double, scale);
        QFETCH(double, opacity);
        QFETCH(QString, value);
        // Focus is off here because the focused live layout has no settings or quit button, and
        // the lookup would come back empty.
        const auto button = button_of(FooterLogic::buttons(false, advanced, pending), role);
        QVERIFY(!button.isEmpty());
        QCOMPARE(button.value("pending").toBool(), isPending);
        QCOMPARE(button.value("active").toBool(), isActive);
        QCOMPARE(button.value("fill").toString(), fill);
        QCOMPARE(button.value("symbolColor").toString(), symbol);
        QCOMPARE(button.value("shadowOpacity").toDouble(), shadow);
        QCOMPARE(button.value("scale").toDouble(), scale);
        QCOMPARE(button.value("opacity").toDouble(), opacity);
        QCOMPARE(button.value("accessibilityValue").toString(), value);
        // The stroke follows from the active flag and needs no column: an active button is
        // outlined in its own tint at 0.92, the others in the neutral stroke at 0.88.
        QCOMPARE(button.value("stroke").toString(), isActive ? button.value("tint").toString() : QString("utilityChipStroke"));
        QCOMPARE(button.value("strokeOpacity").toDouble(), isActive ? 0.92 : 0.88);
    }

    void chips_and_hint_data() {
        QTest::addColumn<QString>("storage");
        QTest::addColumn<QString>("prune");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<QString>("hint");
        QTest::newRow("chips shown, no hint") << "1.2 GB of 2 GB" << "Pruned 3 h ago" << false << "";
        // The hint keeps the two texts available to assistive technology when the chips are not on
        // screen. Each text is closed with a full stop and they are joined by a space.
        QTest::newRow("focused: the chips' texts as a hint")
            << "1.2 GB of 2 GB" << "Pruned 3 h ago" << true << "1.2 GB of 2 GB. Pruned 3 h ago.";
        // The punctuation is added without looking at the texts, so two empty ones leave ". .".
        QTest::newRow("empty texts") << "" << "" << true << ". .";
    }
    void chips_and_hint() {
        QFETCH(QString, storage);
        QFETCH(QString, prune);
        QFETCH(bool, focused);
        QFETCH(QString, hint);
        const auto value = telemetry(storage, prune);
        QCOMPARE(FooterLogic::accessibilityHint(value, focused), hint);
        // chips() does not know about focus and returns both entries in each row of the table;
        // whether they are shown is the answer of showsChips().
        const auto chips = FooterLogic::chips(value);
        QCOMPARE(chips.size(), 2);
        QCOMPARE(chips[0].toMap().value("label").toString(), QStringLiteral("STORAGE"));
        QCOMPARE(chips[0].toMap().value("value").toString(), storage);
        QCOMPARE(chips[1].toMap().value("label").toString(), QStringLiteral("RETENTION"));
        QCOMPARE(chips[1].toMap().value("value").toString(), prune);
    }

    void loads_with_every_scenario() {
        for (const auto& scenario : tembrix::test::every_scenario()) {
            for (const bool focused : {false, true}) {
                // A new harness for each pass keeps the collected warnings apart, so a failure
                // names the scenario that caused it.
                ViewHarness harness;
                const auto footer = harness.load(
                    "FooterTelemetry", {{"telemetry", to_qml(scenario.snapshot.footer_telemetry)},
                                        {"isFocusedIncidentLayout", focused}});
                QVERIFY2(footer != nullptr, scenario.name);
                auto* item = qobject_cast<QQuickItem*>(footer.get());
                const auto texts = visible_texts(item);
                // The storage text and the chip's label must come and go together with focus.
                QCOMPARE(texts.contains(QString::fromStdString(scenario.snapshot.footer_telemetry.storage_text)), !focused);
                QCOMPARE(texts.contains("STORAGE"), !focused);
                // Export is present in both layouts, while quit disappears in the focused one, as
                // in the layouts table.
                QVERIFY(find_named(item, "footer-button-exportReport") != nullptr);
                QCOMPARE(find_named(item, "footer-button-quit") != nullptr, !focused);
                QVERIFY2(harness.warnings.take().isEmpty(), scenario.name);
            }
        }
    }

    void clicks_become_commands_and_the_history_toggle() {
        ViewHarness harness;
        const auto footer = harness.load("FooterTelemetry", {{"telemetry", telemetry("s", "p")}});
        auto* item = qobject_cast<QQuickItem*>(footer.get());
        // The signals are declared in QML and have no C++ member pointer, so the spies use the
        // string form with SIGNAL().
        QSignalSpy commands(footer.get(), SIGNAL(command(QString)));
        QSignalSpy toggles(footer.get(), SIGNAL(toggleAdvancedHistory()));
        harness.click(find_named(item, "footer-button-advancedHistory"));
        // The history button reports through its own signal. Both counts are checked before the
        // next click, to show that it sends no command as well.
        QCOMPARE(toggles.size(), 1);
        QCOMPARE(commands.size(), 0);
        harness.click(find_named(item, "footer-button-exportReport"));
        harness.click(find_named(item, "footer-button-openSettings"));
        harness.click(find_named(item, "footer-button-quit"));
        // Still one: the three command buttons must not touch the history toggle.
        QCOMPARE(toggles.size(), 1);
        QCOMPARE(commands.size(), 3);
        QCOMPARE(commands[0][0].toString(), QStringLiteral("export_report"));
        QCOMPARE(commands[1][0].toString(), QStringLiteral("open_settings"));
        QCOMPARE(commands[2][0].toString(), QStringLiteral("quit"));
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void a_pending_export_ignores_clicks_and_shows_the_indicator() {
        ViewHarness harness;
        const auto footer = harness.load("FooterTelemetry", {{"telemetry", telemetry("s", "p")},
                                                             {"pendingCommands", QStringList{"export_report"}}});
        auto* item = qobject_cast<QQuickItem*>(footer.get());
        QSignalSpy commands(footer.get(), SIGNAL(command(QString)));
        // The pointer is kept for the whole test and compared again after the property changes.
        auto* export_button = find_named(item, "footer-button-exportReport");
        QVERIFY(!export_button->isEnabled());
        QVERIFY(find_named(export_button, "footer-button-indicator")->isVisible());
        QVERIFY(!find_named(export_button, "footer-button-icon")->isVisible());
        // The click on the disabled button must leave no trace. The click on quit that follows
        // shows that clicks do arrive, so a count of one means that the export click was ignored
        // and not lost with the rest.
        harness.click(export_button);
        harness.click(find_named(item, "footer-button-quit"));
        QCOMPARE(commands.size(), 1);
        QCOMPARE(commands[0][0].toString(), QStringLiteral("quit"));

        // The mark clears with the next snapshot; the same button comes back usable.
        footer->setProperty("pendingCommands", QStringList{});
        // The same item must survive the change of pendingCommands. A rebuilt button would leave
        // export_button dangling and would lose state such as keyboard focus.
        QCOMPARE(find_named(item, "footer-button-exportReport"), export_button);
        QVERIFY(export_button->isEnabled());
        // The opacity is polled for up to five seconds, as it need not reach 1.0 in the same
        // moment that the property changes.
        QTRY_COMPARE_WITH_TIMEOUT(export_button->opacity(), 1.0, 5000);
        QVERIFY(harness.warnings.take().isEmpty());
    }

    void long_texts_stay_inside() {
        ViewHarness harness;
        // "storage-" has 8 characters, so 60 repeats give 480, which the limit of 500 leaves
        // whole.
        const QString long_text = QString("storage-").repeated(60).left(500);
        // The tags test that the prune text is treated as plain text: they are expected back
        // literally among the visible texts below.
        const auto footer = harness.load("FooterTelemetry", {{"telemetry", telemetry(long_text, "<b>" + long_text + "</b>")}});
        auto* item = qobject_cast<QQuickItem*>(footer.get());
        tembrix::test::verify_within(item, item);
        QVERIFY(visible_texts(item).contains("<b>" + long_text + "</b>"));
        QVERIFY(harness.warnings.take().isEmpty());
    }
};

// The moc output is included after the class because FooterTest is declared in this .cpp file and
// has no header of its own.
TEMBRIX_QTEST_MAIN(FooterTest)
#include "footer_test.moc"
