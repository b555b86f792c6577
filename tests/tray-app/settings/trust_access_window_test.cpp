// The window "What Tembrix accesses" over the fixture's trust block: it loads without a QML
// warning, shows the heading and the five cards, opens the evidence on demand, sends
// open_data_folder from the files-written card, and says when the engine runs on its defaults.
#include "settings_fixture.hpp"

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "models/shared_records.hpp"
#include "models/system_blocks.hpp"

#include <optional>

#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include "qt_test_main.hpp"

// Qt modules that are linked statically register themselves only when the executable imports their
// plugin. Without this line the linker may drop the registration and loading the window would fail
// on its QML types.
Q_IMPORT_QML_PLUGIN(Tembrix_SettingsPlugin)

using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::to_qml;
using tembrix::app_ui::TrustAccessSnapshot;
using namespace tembrix::test;

namespace {

// Every item named `name`, depth first.
void collect_named(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
    // An item goes into the list before its children, and siblings follow in childItems order.
    // Visibility is not tested, so hidden items are found too and callers that care must filter.
    // The list is appended to, not cleared, so start with an empty one.
    if (item->objectName() == name) found << item;
    for (auto* child : item->childItems()) collect_named(child, name, found);
}

}  // namespace

// The tests share one QML engine but build their own window from a fixture snapshot turned into a
// QML value by to_qml. Each of them ends by requiring an empty warning list, so a broken binding
// fails the test even when the texts are right.
class TrustAccessWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test function. Cleanup also runs when a
    // failed check has returned early, so a recorder does not outlive its own test.
    void init() { warnings_.emplace(); }
    void cleanup() { warnings_.reset(); }

    // Runs once, ahead of the first init. The import path has to be in place before a window is
    // loaded, because QML imports are resolved while the component is compiled.
    void initTestCase() { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    void shows_heading_cards_and_evidence() {
        const TrustAccessSnapshot& trust = ScenarioLibrary::all_clear().trust_access;
        auto window = show_window(engine_, *warnings_, "TrustAccessWindow", {{"trust", to_qml(trust)}});
        QVERIFY(window);
        QCOMPARE(window->objectName(), QString("trust-access"));
        QCOMPARE(window->title(), QString("What Tembrix accesses"));
        QCOMPARE(window->width(), 560);
        QCOMPARE(window->height(), 640);

        const QStringList closed = visible_texts(window->contentItem());
        // The lookup compares whole texts, not parts of them. The four negative commitments must
        // therefore stand in a single text item, joined by single spaces, and a failure prints the
        // text that was not found.
        for (const auto& text :
             {QString("What Tembrix accesses"), QString("Concrete local-first claims from the running backend."),
              QString("Processes sampled"), QString::fromStdString(trust.process_scope), QString("Files read"),
              QString("Files written"), QString("Network calls"), QString("What Tembrix does not do"),
              QString("No telemetry. No analytics. No cloud sync. No background uploads."), QString("Verify this"),
              QString("Negative commitments"), QString("Open Data Dir")}) {
            QVERIFY2(closed.contains(text), qPrintable(text));
        }
        // The evidence stays closed until asked for.
        const QString bullet = QString::fromUtf8("\u2022 ");
        QVERIFY(!closed.contains(bullet + QString::fromStdString(trust.data_dir)));

        // Closed groups are collected as well, since the search ignores visibility. The property
        // is set directly instead of clicking. If QML had no such property, setProperty would
        // merely add a dynamic one, so the proof that the groups opened is the texts read
        // afterwards.
        QList<QQuickItem*> groups;
        collect_named(window->contentItem(), "evidence", groups);
        QCOMPARE(groups.size(), 5);
        for (auto* group : groups) group->setProperty("expanded", true);
        const QStringList open = visible_texts(window->contentItem());
        const QStringList locations{bullet + QString::fromStdString(trust.data_dir),
                                    bullet + QString::fromStdString(trust.config_path),
                                    bullet + QString::fromStdString(trust.artifacts_dir),
                                    bullet + QString::fromStdString(trust.logs_dir)};
        // The positions must rise strictly, which checks presence and order together. A missing
        // text gives -1, which fails even for the first location because -1 is not greater than
        // the starting -1. Positions 12, 14, 13 would fail at the third.
        qsizetype previous = -1;
        for (const auto& location : locations) {
            const qsizetype at = open.indexOf(location);
            QVERIFY2(at > previous, qPrintable(location));
            previous = at;
        }
        // On the card this sentence is only part of the joined claim, so a whole text with a
        // bullet can come only from an evidence line.
        QVERIFY(open.contains(bullet + "No cloud sync."));

        // The next snapshot's texts replace the old ones; opened evidence stays open.
        TrustAccessSnapshot next = trust;
        next.data_dir = "/home/user/.local/share/tembrix";
        // The property is replaced as a whole, since to_qml makes a new value from the snapshot.
        // Nothing sets expanded again after this, so finding the new path with its bullet shows
        // both that the text was refreshed and that the group stayed open.
        window->setProperty("trust", to_qml(next));
        QVERIFY(visible_texts(window->contentItem()).contains(bullet + "/home/user/.local/share/tembrix"));
        QCOMPARE(warnings_->take(), QStringList());
    }

    void only_the_files_written_card_has_a_button_and_it_opens_the_data_folder() {
        auto window = show_window(engine_, *warnings_, "TrustAccessWindow",
                                  {{"trust", to_qml(ScenarioLibrary::suspect().trust_access)}});
        QVERIFY(window);
        QList<QQuickItem*> buttons;
        collect_named(window->contentItem(), "claimAction", buttons);
        // Other cards may hold a hidden button of the same name, so only the visible ones are
        // counted.
        QCOMPARE(std::count_if(buttons.begin(), buttons.end(), [](QQuickItem* b) { return b->isVisible(); }), 1);

        // The signal is looked up at run time by its signature. The spy must be connected before
        // the click, or an early emission would be missed.
        QSignalSpy commands(window.get(), SIGNAL(command(QString)));
        QVERIFY(click_named(*window, "claimAction"));
        // Keeps the event loop running until the command arrives, for at most five seconds. On
        // failure the macro returns, so reading the first entry below cannot go out of range.
        QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 1, 5000);
        QCOMPARE(commands.at(0).at(0).toString(), QString("open_data_folder"));
        QCOMPARE(warnings_->take(), QStringList());
    }

    void empty_lists_leave_claims_and_empty_evidence() {
        TrustAccessSnapshot trust = ScenarioLibrary::all_clear().trust_access;
        // Only the lists are emptied; the scope sentences stay. The claims for files read and
        // network calls must still show, because they come from those sentences and not from the
        // lists.
        trust.does_not_do.clear();
        trust.files_read_last_pass.clear();
        trust.recent_network_calls.clear();
        auto window = show_window(engine_, *warnings_, "TrustAccessWindow", {{"trust", to_qml(trust)}});
        QVERIFY(window);
        QList<QQuickItem*> groups;
        collect_named(window->contentItem(), "evidence", groups);
        for (auto* group : groups) group->setProperty("expanded", true);
        const QStringList texts = visible_texts(window->contentItem());
        QVERIFY(texts.contains(QString::fromStdString(trust.file_read_scope)));
        QVERIFY(texts.contains(QString::fromStdString(trust.network_scope)));
        // Evidence lines only for processes (one) and files written (four).
        QCOMPARE(std::count_if(texts.begin(), texts.end(), [](const QString& t) { return t.startsWith(u'\u2022'); }),
                 5);
        QCOMPARE(warnings_->take(), QStringList());
    }

    // While the engine runs on its defaults because config.json could not be read, the panel says
    // so above the cards; an engine that predates the line, or has nothing to say, shows none.
    void names_an_unreadable_config_file_above_the_cards() {
        using tembrix::app_ui::Json;
        using tembrix::app_ui::Path;
        using tembrix::app_ui::write_json;
        TrustAccessSnapshot trust = ScenarioLibrary::all_clear().trust_access;
        // Writing the snapshot to text and parsing it again gives a block in the engine's form
        // that can be edited key by key. An unset optional is left out of the JSON altogether, not
        // written as null.
        Json engine_block = Json::parse(write_json(trust).dump());
        QVERIFY(!engine_block.contains("configUnreadableLine"));
        QVERIFY(!tembrix::app_ui::read_trust_access(engine_block, Path()).config_unreadable_line);
        // A missing key and an explicit null both read as no line. A string is taken over
        // unchanged, and a value of another type, such as the 7 below, makes the whole read throw
        // instead of being ignored.
        engine_block["configUnreadableLine"] = nullptr;
        QVERIFY(!tembrix::app_ui::read_trust_access(engine_block, Path()).config_unreadable_line);
        const std::string line =
            "Defaults in use: /home/me/.config/tembrix/config.json could not be read (parse error at line 3, "
            "column 1: syntax error). It is left as it is, and settings changes are refused until it is mended.";
        engine_block["configUnreadableLine"] = line;
        trust = tembrix::app_ui::read_trust_access(engine_block, Path());
        QCOMPARE(trust.config_unreadable_line, std::optional<std::string>(line));
        engine_block["configUnreadableLine"] = 7;
        QVERIFY_THROWS_EXCEPTION(tembrix::app_ui::DecodeFailure,
                                 (void)tembrix::app_ui::read_trust_access(engine_block, Path()));

        auto window = show_window(engine_, *warnings_, "TrustAccessWindow", {{"trust", to_qml(trust)}});
        QVERIFY(window);
        const QStringList texts = visible_texts(window->contentItem());
        const qsizetype at = texts.indexOf(QString::fromStdString(line));
        // This check must come first: a missing line has position -1, which would pass the
        // comparison below. If the card title were missing instead, its -1 would make that
        // comparison fail.
        QVERIFY(at >= 0);
        QVERIFY(at < texts.indexOf(QString("Processes sampled")));

        // Clearing the line in the window that already shows it tests the update, not just a first
        // load without the line.
        trust.config_unreadable_line.reset();
        window->setProperty("trust", to_qml(trust));
        QVERIFY(!find_visible_named(window->contentItem(), "configUnreadable"));
        QCOMPARE(warnings_->take(), QStringList());
    }

private:
    // Made for each test function: Qt Test installs its own message handler when its run starts,
    // which would replace a recorder made with the test object.
    std::optional<WarningRecorder> warnings_;
    // Shared by all test functions. The windows are local to those functions, so they are
    // destroyed before the engine they depend on.
    QQmlEngine engine_;
};

TEMBRIX_QTEST_MAIN(TrustAccessWindowTest)
#include "trust_access_window_test.moc"
