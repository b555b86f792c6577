// The window "What Tembrix accesses" over the fixture's trust block: it loads without a QML
// warning, shows the heading and the five cards, opens the evidence on demand and sends
// open_data_folder from the files-written card.
#include "settings_fixture.hpp"

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"

#include <optional>

#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>
#include "qt_test_main.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_SettingsPlugin)

using tembrix::app_ui::ScenarioLibrary;
using tembrix::app_ui::to_qml;
using tembrix::app_ui::TrustAccessSnapshot;
using namespace tembrix::test;

namespace {

// Every item named `name`, depth first.
void collect_named(QQuickItem* item, const QString& name, QList<QQuickItem*>& found) {
    if (item->objectName() == name) found << item;
    for (auto* child : item->childItems()) collect_named(child, name, found);
}

}  // namespace

class TrustAccessWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { warnings_.emplace(); }
    void cleanup() { warnings_.reset(); }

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

        QList<QQuickItem*> groups;
        collect_named(window->contentItem(), "evidence", groups);
        QCOMPARE(groups.size(), 5);
        for (auto* group : groups) group->setProperty("expanded", true);
        const QStringList open = visible_texts(window->contentItem());
        const QStringList locations{bullet + QString::fromStdString(trust.data_dir),
                                    bullet + QString::fromStdString(trust.config_path),
                                    bullet + QString::fromStdString(trust.artifacts_dir),
                                    bullet + QString::fromStdString(trust.logs_dir)};
        qsizetype previous = -1;
        for (const auto& location : locations) {
            const qsizetype at = open.indexOf(location);
            QVERIFY2(at > previous, qPrintable(location));
            previous = at;
        }
        QVERIFY(open.contains(bullet + "No cloud sync."));

        // The next snapshot's texts replace the old ones; opened evidence stays open.
        TrustAccessSnapshot next = trust;
        next.data_dir = "/home/user/.local/share/tembrix";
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
        QCOMPARE(std::count_if(buttons.begin(), buttons.end(), [](QQuickItem* b) { return b->isVisible(); }), 1);

        QSignalSpy commands(window.get(), SIGNAL(command(QString)));
        QVERIFY(click_named(*window, "claimAction"));
        QTRY_COMPARE_WITH_TIMEOUT(commands.count(), 1, 5000);
        QCOMPARE(commands.at(0).at(0).toString(), QString("open_data_folder"));
        QCOMPARE(warnings_->take(), QStringList());
    }

    void empty_lists_leave_claims_and_empty_evidence() {
        TrustAccessSnapshot trust = ScenarioLibrary::all_clear().trust_access;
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

private:
    // Made for each test function: Qt Test installs its own message handler when its run starts,
    // which would replace a recorder made with the test object.
    std::optional<WarningRecorder> warnings_;
    QQmlEngine engine_;
};

TEMBRIX_QTEST_MAIN(TrustAccessWindowTest)
#include "trust_access_window_test.moc"
