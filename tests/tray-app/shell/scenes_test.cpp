// The Settings and trust windows as the app opens them: their inputs follow the popover view
// model, and what they request reaches it. Every window of the app closes on Escape.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest/QTest>

#include <memory>

#include "../settings/settings_fixture.hpp"
#include "app/popover_view_model.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"

// Builds the app's QML windows from compiled-in resources and drives them from C++, with the view
// model and the managers handed over as initial properties. Requests are made by invoking the
// window's members by name, and their effect is read back from the view model and from the
// window's properties. Every test starts with a fresh backend, view model and QML engine from
// init, which cleanup takes down again. A warning recorder stands first in each test and must be
// empty at its end, so a QML warning during loading or use fails the test too.
Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)

using namespace tembrix::app_ui;

class ScenesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around every test function, and around every data row of the
    // Escape test, so no row sees state left by another.
    void init() {
        backend_ = std::make_shared<MockTembrixBackend>(ScenarioLibrary::suspect());
        view_model_ = std::make_unique<PopoverViewModel>(backend_, VerdictTooltipCatalog{},
                                                         std::make_shared<MemoryVerdictTooltipDismissalStore>(),
                                                         std::chrono::seconds(10), std::chrono::seconds(4));
        engine_ = std::make_unique<QQmlEngine>();
        // Lets QML imports resolve to the modules compiled in under this prefix, where the verdict
        // help window lies as well.
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void cleanup() {
        // The reverse of the order in init: the QML engine goes while the view model its objects
        // may refer to still exists, and the test's own reference to the backend goes last.
        engine_.reset();
        view_model_.reset();
        backend_.reset();
    }

    void settings_window_follows_and_reaches_the_view_model() {
        tembrix::test::WarningRecorder warnings;
        // Declared before the window, so destroyed after it: the window gets plain pointers to
        // these objects and does not keep them alive.
        tembrix::test::Managers managers;
        auto window = load("SettingsScene.qml",
                           {{"viewModel", QVariant::fromValue<QObject*>(view_model_.get())},
                            {"launchAtLoginManager", QVariant::fromValue<QObject*>(managers.launch_at_login.get())},
                            {"updaterController", QVariant::fromValue<QObject*>(managers.updater.get())}});
        QVERIFY(window != nullptr);
        QCOMPARE(window->property("refreshIntervalMs").toULongLong(), view_model_->snapshot().refresh_interval_ms);
        QCOMPARE(window->property("settings").toMap().value("storageMode").toString(),
                 QString::fromStdString(std::string(to_string(view_model_->snapshot().settings.storage_mode))));

        // Picks a mode that differs from the current one, so the checks below cannot pass on an
        // unchanged value: low becomes balanced, anything else becomes low.
        const auto other_mode = view_model_->snapshot().settings.storage_mode == SettingsStorageMode::Low
                                    ? QStringLiteral("balanced")
                                    : QStringLiteral("low");
        // The invocation fails if the window has no such member taking one string. The two checks
        // after it do not wait, so the change must have reached the view model and come back to
        // the window when the call returns.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "storageModeChangeRequested", Q_ARG(QString, other_mode)));
        QCOMPARE(QString::fromStdString(std::string(to_string(view_model_->snapshot().settings.storage_mode))), other_mode);
        QCOMPARE(window->property("settings").toMap().value("storageMode").toString(), other_mode);
        QCOMPARE(warnings.take(), QStringList());
    }

    void trust_window_shows_the_snapshot_and_sends_its_command() {
        tembrix::test::WarningRecorder warnings;
        auto window = load("TrustAccessScene.qml", {{"viewModel", QVariant::fromValue<QObject*>(view_model_.get())}});
        QVERIFY(window != nullptr);
        QVERIFY(!window->property("trust").toMap().isEmpty());
        QVERIFY(QMetaObject::invokeMethod(window.get(), "command", Q_ARG(QString, QStringLiteral("open_data_folder"))));
        // The command has to be listed as pending right after the call, before the event loop runs
        // again.
        QVERIFY(view_model_->property("pendingCommands").toStringList().contains(QStringLiteral("open_data_folder")));
        QCOMPARE(warnings.take(), QStringList());
    }

    void every_window_closes_on_escape_data() {
        QTest::addColumn<QString>("url");
        // The initial properties each window accepts. Offering one that a window does not declare
        // would raise a QML warning and fail the row.
        QTest::addColumn<QStringList>("takes");
        QTest::newRow("settings") << QStringLiteral("qrc:/tembrix/shell/SettingsScene.qml")
                                  << QStringList{"viewModel", "launchAtLoginManager", "updaterController"};
        QTest::newRow("trust access") << QStringLiteral("qrc:/tembrix/shell/TrustAccessScene.qml")
                                      << QStringList{"viewModel"};
        QTest::newRow("about") << QStringLiteral("qrc:/tembrix/shell/AboutWindow.qml") << QStringList{"versionLine"};
        QTest::newRow("verdict help") << QStringLiteral("qrc:/qt/qml/Tembrix/Popover/VerdictHelpWindow.qml")
                                      << QStringList{};
    }
    void every_window_closes_on_escape() {
        QFETCH(QString, url);
        QFETCH(QStringList, takes);
        tembrix::test::WarningRecorder warnings;
        tembrix::test::Managers managers;
        const QVariantMap offered{
            {"viewModel", QVariant::fromValue<QObject*>(view_model_.get())},
            {"launchAtLoginManager", QVariant::fromValue<QObject*>(managers.launch_at_login.get())},
            {"updaterController", QVariant::fromValue<QObject*>(managers.updater.get())},
            {"versionLine", QStringLiteral("Version 1.0 (1)")}};
        QVariantMap properties;
        // Passes on only what the row asks for: about gets versionLine alone, verdict help gets an
        // empty map.
        for (const auto& name : takes) properties.insert(name, offered.value(name));
        QQmlComponent component(engine_.get(), QUrl(url));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
        QVERIFY2(window != nullptr, qPrintable(component.errorString()));
        window->show();
        window->requestActivate();
        // Key events are sent only once the window is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->isVisible());
        // A key other than Escape leaves the window open.
        QTest::keyClick(window.get(), Qt::Key_Space);
        QVERIFY(window->isVisible());
        QTest::keyClick(window.get(), Qt::Key_Escape);
        // Polls for up to five seconds, as the window may still be closing when the key click
        // returns.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        QCOMPARE(warnings.take(), QStringList());
    }

private:
    // The caller owns the window, which outlives the component that made it. On a load error or a
    // root object that is not a window the result is null, so callers check it first; the
    // component's errors are printed here because they are gone after the return.
    std::unique_ptr<QQuickWindow> load(const QString& file, const QVariantMap& properties) {
        QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/tembrix/shell/") + file));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
        if (window == nullptr) qWarning("%s", qPrintable(component.errorString()));
        return window;
    }

    std::shared_ptr<MockTembrixBackend> backend_;
    std::unique_ptr<PopoverViewModel> view_model_;
    std::unique_ptr<QQmlEngine> engine_;
};

TEMBRIX_QTEST_MAIN(ScenesTest)
#include "scenes_test.moc"
