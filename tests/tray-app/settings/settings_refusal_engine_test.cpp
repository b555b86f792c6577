// The Settings window as the shell opens it, over the real engine in a home of its own whose
// config.json does not parse: a click on any control that writes a setting is answered under that
// control on the Monitor tab, in the engine's words that name the file and the place that is
// wrong, the control shows the value in force, and the popover shows no banner for it. Closing
// the window forgets the refusal; once the file is mended, the next click takes.
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

#include "app/popover_view_model.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/stdio_backend.hpp"
#include "qt_test_main.hpp"
#include "settings_fixture.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)

using namespace tembrix::app_ui;

namespace settings_refusal_engine_test {

// The engine samples every second; a sanitizer build on a loaded machine answers slowly.
constexpr int kWait = 60'000;

// Broken on its third line: the refusal names the file, the line and the column.
constexpr const char* kBrokenConfig = "{\n  \"storage_mode\": \"balanced\",\n  oops\n}\n";

// Counts the window's requests of changes and the engine's answers, from the first request on.
class Counter : public QObject {
    Q_OBJECT

public:
    int sent_count = 0;
    int answered_count = 0;

public slots:
    void sent() { ++sent_count; }
    void answered() {
        if (sent_count > 0) ++answered_count;
    }
};

class Session {
public:
    Session() { qml_.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    ~Session() {
        window_.reset();
        model_.reset();
        backend_.reset();
        qunsetenv("TEMBRIX_BACKEND_BIN");
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QString config_path() const { return dir_.filePath(QStringLiteral("home/.config/tembrix/config.json")); }

    void write_config(const QByteArray& text) const {
        QVERIFY(QDir().mkpath(dir_.filePath(QStringLiteral("home/.config/tembrix"))));
        QFile file(config_path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(text), text.size());
    }

    // The engine, the view model and the Settings window, shown once the engine has said that
    // it cannot read the file.
    void open(int height = 1400) {
        QVERIFY(dir_.isValid());
        StdioBackendOptions options;
        options.launch_environment[QStringLiteral("HOME")] = dir_.filePath(QStringLiteral("home"));
        options.launch_environment[QStringLiteral("XDG_DATA_HOME")] = dir_.filePath(QStringLiteral("home/.local/share"));
        options.launch_environment[QStringLiteral("XDG_CONFIG_HOME")] = dir_.filePath(QStringLiteral("home/.config"));
        options.quick_reply_bound = std::chrono::seconds(60);
        options.first_reply_bound = std::chrono::seconds(120);
        qputenv("TEMBRIX_BACKEND_BIN", QByteArray(TEMBRIX_REAL_ENGINE));
        backend_ = std::make_shared<StdioTembrixBackend>(std::move(options));
        model_ = std::make_unique<PopoverViewModel>(backend_, VerdictTooltipCatalog::bundled(),
                                                    std::make_shared<MemoryVerdictTooltipDismissalStore>(),
                                                    std::chrono::seconds(10), std::chrono::seconds(4));
        QQmlComponent component(&qml_, QUrl::fromLocalFile(QStringLiteral(TEMBRIX_SETTINGS_SCENE)));
        // By default tall enough that every control of the Monitor tab lies inside the window.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{"viewModel", QVariant::fromValue<QObject*>(model_.get())},
             {"launchAtLoginManager", QVariant::fromValue<QObject*>(managers_.launch_at_login.get())},
             {"updaterController", QVariant::fromValue<QObject*>(managers_.updater.get())},
             {"height", height}}));
        QVERIFY2(object, qPrintable(component.errorString()));
        window_.reset(qobject_cast<QQuickWindow*>(object.release()));
        QVERIFY(window_);
        QObject::connect(window_.get(), SIGNAL(refreshIntervalChangeRequested(double)), &counter_, SLOT(sent()));
        QObject::connect(window_.get(), SIGNAL(storageModeChangeRequested(QString)), &counter_, SLOT(sent()));
        QObject::connect(window_.get(), SIGNAL(evidenceCaptureChangeRequested(bool)), &counter_, SLOT(sent()));
        QObject::connect(backend_.get(), &StdioTembrixBackend::request_answered, &counter_, &Counter::answered);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTRY_VERIFY_WITH_TIMEOUT(tembrix::test::find_visible_named(root(), QStringLiteral("configUnreadable")), kWait);
    }

    QQuickWindow& window() const { return *window_; }
    // The changes the window asked for and the engine's answers to requests since the first.
    int requests_sent() const { return counter_.sent_count; }
    int requests_answered() const { return counter_.answered_count; }
    QQuickItem* root() const { return window_->contentItem(); }
    PopoverViewModel& model() const { return *model_; }
    QQuickItem* named(const QString& name) const { return tembrix::test::find_visible_named(root(), name); }

    // The refusals on show, by the setting of the control each stands under.
    QStringList refusals_shown() const {
        QStringList shown;
        for (auto* item : tembrix::test::all_named(root(), QStringLiteral("settingRefusal"))) {
            if (item->isVisible()) shown << item->property("setting").toString();
        }
        return shown;
    }
    QQuickItem* refusal_item() const {
        for (auto* item : tembrix::test::all_named(root(), QStringLiteral("settingRefusal"))) {
            if (item->isVisible()) return item;
        }
        return nullptr;
    }
    QString refusal_text() const {
        const QQuickItem* item = refusal_item();
        return item ? item->property("text").toString() : QString();
    }

private:
    QTemporaryDir dir_;
    Counter counter_;
    tembrix::test::Managers managers_;
    QQmlEngine qml_;
    std::shared_ptr<StdioTembrixBackend> backend_;
    std::unique_ptr<PopoverViewModel> model_;
    std::unique_ptr<QQuickWindow> window_;
};

QPoint centre_of(const QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace settings_refusal_engine_test

class SettingsRefusalEngineTest : public QObject {
    Q_OBJECT

private slots:
    // One engine for the whole table, so the refusal also moves from one control to the next.
    void a_refused_click_is_answered_under_its_control() {
        struct Case {
            const char* name;
            QString control;
            QString setting;
            QString shows;
            const char* property;
            bool drag;
        };
        const Case cases[] = {
            {"cadence stepper", "refreshStepUp", "refreshInterval", "cadence", "text", false},
            {"storage preset", "storage_low", "storageMode", "storage_balanced", "checked", false},
            // The refusals arrive while the slider is held: letting go shows the cadence in force.
            {"cadence slider drag", "refreshSlider", "refreshInterval", "cadence", "text", true},
            {"evidence switch", "evidenceCapture", "evidenceCapture", "evidenceCapture", "checked", false},
        };
        settings_refusal_engine_test::Session session;
        session.write_config(settings_refusal_engine_test::kBrokenConfig);
        if (QTest::currentTestFailed()) return;
        session.open();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(session.refusals_shown(), QStringList());
        for (const Case& each : cases) {
            qInfo("%s", each.name);
            QQuickItem* clicked = session.named(each.control);
            QQuickItem* shown = session.named(each.shows);
            QVERIFY(clicked && shown);
            const QVariant in_force = shown->property(each.property);
            if (each.drag) {
                const QPoint start = clicked->mapToScene(QPointF(4, clicked->height() / 2)).toPoint();
                const int sent_before = session.requests_sent();
                QTest::mousePress(&session.window(), Qt::LeftButton, {}, start);
                for (int step = 1; step <= 5; ++step) {
                    QTest::mouseMove(&session.window(), start + QPoint(step * int(clicked->width()) / 8, 0));
                }
                // Every request of the drag answered while the slider is still held.
                QTRY_COMPARE_WITH_TIMEOUT(session.requests_answered(), session.requests_sent(),
                                          settings_refusal_engine_test::kWait);
                // The view model takes the last answer from the event queue.
                QCoreApplication::sendPostedEvents();
                QVERIFY(session.requests_sent() > sent_before + 1);
                QVERIFY(shown->property(each.property) != in_force);
                QTest::mouseRelease(&session.window(), Qt::LeftButton, {},
                                    start + QPoint(5 * int(clicked->width()) / 8, 0));
            } else {
                QTest::mouseClick(&session.window(), Qt::LeftButton, {},
                                  settings_refusal_engine_test::centre_of(clicked));
            }
            QTRY_COMPARE_WITH_TIMEOUT(session.refusals_shown(), QStringList{each.setting},
                                      settings_refusal_engine_test::kWait);

            // On the tab where the click was made, under the control, with the file and the place.
            QCOMPARE(session.named("tabs")->property("currentIndex").toInt(), 0);
            const QString text = session.refusal_text();
            QVERIFY2(text.contains(session.config_path()), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("line 3, column 3")), qPrintable(text));
            QQuickItem* refusal = session.refusal_item();
            QTRY_VERIFY_WITH_TIMEOUT(
                refusal->mapToScene(QPointF(0, 0)).y() >= clicked->mapToScene(QPointF(0, clicked->height())).y(), 5000);
            QCOMPARE(shown->property(each.property), in_force);
            // Answered once, where the click was made: the popover has no banner for it.
            QVERIFY(!session.model().visible_action_feedback());
        }
    }

    // In a window of the usual height the refusal under the storage preset would end below the
    // fold: it is scrolled into view, whole.
    void a_refusal_below_the_fold_is_brought_into_view() {
        settings_refusal_engine_test::Session session;
        session.write_config(settings_refusal_engine_test::kBrokenConfig);
        if (QTest::currentTestFailed()) return;
        session.open(640);
        if (QTest::currentTestFailed()) return;
        QQuickItem* low = session.named("storage_low");
        QVERIFY(low);
        const QPoint spot = settings_refusal_engine_test::centre_of(low);
        QVERIFY2(spot.y() < session.window().height(), "the storage preset lies below the window");
        QTest::mouseClick(&session.window(), Qt::LeftButton, {}, spot);
        QTRY_COMPARE_WITH_TIMEOUT(session.refusals_shown(), QStringList{"storageMode"},
                                  settings_refusal_engine_test::kWait);
        QQuickItem* refusal = session.refusal_item();
        QTRY_VERIFY_WITH_TIMEOUT(refusal->mapToScene(QPointF(0, refusal->height())).y() <= session.window().height() &&
                                     refusal->mapToScene(QPointF(0, 0)).y() >= 0,
                                 5000);
    }

    void closing_forgets_the_refusal_and_a_mended_file_takes_the_next_click() {
        settings_refusal_engine_test::Session session;
        session.write_config(settings_refusal_engine_test::kBrokenConfig);
        if (QTest::currentTestFailed()) return;
        session.open();
        if (QTest::currentTestFailed()) return;
        QTest::mouseClick(&session.window(), Qt::LeftButton, {},
                          settings_refusal_engine_test::centre_of(session.named("refreshStepUp")));
        QTRY_COMPARE_WITH_TIMEOUT(session.refusals_shown(), QStringList{"refreshInterval"},
                                  settings_refusal_engine_test::kWait);

        session.window().hide();
        QTRY_VERIFY_WITH_TIMEOUT(!session.model().settings_refusal(), 5000);
        session.window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&session.window()));
        QCOMPARE(session.refusals_shown(), QStringList());

        session.write_config("{}\n");
        if (QTest::currentTestFailed()) return;
        QTest::mouseClick(&session.window(), Qt::LeftButton, {},
                          settings_refusal_engine_test::centre_of(session.named("refreshStepUp")));
        QTRY_VERIFY_WITH_TIMEOUT(!session.named("configUnreadable"), settings_refusal_engine_test::kWait);
        QCOMPARE(session.named("cadence")->property("text").toString(), QStringLiteral("1.5 s"));
        QCOMPARE(session.refusals_shown(), QStringList());
        QVERIFY(!session.model().visible_action_feedback());
    }
};

TEMBRIX_QTEST_MAIN(SettingsRefusalEngineTest)
#include "settings_refusal_engine_test.moc"
