// The popover when its engine has stopped: the banner under the header with the error look and
// how the engine ended, the Retry button once the app has stopped restarting it, and the quieter
// look after the user's own quit. Over a real view model on a manual clock; the engine's ends are
// sent as the stdio client sends them.
#include <time.h>

#include <memory>

#include <QDateTime>

#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "app/popover_view_model.hpp"
#include "app/scheduler.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/mock_backend.hpp"
#include "backend/scenario_library.hpp"
#include "banner_logic.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace std::chrono_literals;
using namespace tembrix::app_ui;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

class EngineStatusBannerTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine engine_;
    std::shared_ptr<MockTembrixBackend> backend_;
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
    std::unique_ptr<PopoverViewModel> model_;
    QQuickWindow window_;
    std::unique_ptr<QObject> root_;

    QQuickItem* banner() const { return find_named(qobject_cast<QQuickItem*>(root_.get()), "engineStatusBanner"); }
    // The pointer leaves the popover: a banner that went while it rested gives up its room.
    void pointer_leaves() {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&window_, &leave);
    }
    QString tint() const {
        return BannerLogic::feedbackLook(model_->property("engineStatus").toMap()["feedback"])["tintToken"].toString();
    }
    void click(QQuickItem* item) {
        QVERIFY(item != nullptr && item->isVisible());
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void initTestCase() {
        qputenv("TZ", "UTC");
        ::tzset();
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        backend_ = std::make_shared<MockTembrixBackend>(ScenarioLibrary::multi_row_suspect());
        model_ = std::make_unique<PopoverViewModel>(backend_, VerdictTooltipCatalog{},
                                                    std::make_shared<MemoryVerdictTooltipDismissalStore>(), 10s, 4s,
                                                    scheduler_);
        root_ = tembrix::test::create_component(engine_, QStringLiteral("Tembrix.Popover"),
                                                QStringLiteral("PopoverRootView"),
                                                {{QStringLiteral("viewModel"), QVariant::fromValue(model_.get())}},
                                                &window_);
        auto* item = qobject_cast<QQuickItem*>(root_.get());
        QVERIFY(item != nullptr);
        item->setWidth(448);
        item->setHeight(1400);
        window_.resize(448, 1400);
        // The pointer off the popover, as when the tray icon opens it: a banner takes its place
        // in the card (under the pointer it would float; see the root view's tests).
        window_.setPosition(300, 300);
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        QTest::mouseMove(&window_, QPoint(-50, -50));
    }

    void stopped_engine_shows_then_retry_after_giving_up_then_the_users_quit() {
        tembrix::test::WarningRecorder warnings;
        QVERIFY(banner() != nullptr && !banner()->isVisible());

        const EngineStop killed{.exit = {.cause = EngineExit::Cause::Signalled, .code = 9}};
        emit backend_->engine_stopped(killed);
        QVERIFY(banner()->isVisible());
        const auto texts = visible_texts(banner());
        QVERIFY2(texts.contains("Engine stopped"), qPrintable(texts.join('|')));
        QVERIFY2(texts.join('|').contains("killed by signal 9 (SIGKILL)"), qPrintable(texts.join('|')));
        QCOMPARE(tint(), QStringLiteral("criticalText"));
        QVERIFY(!find_named(banner(), "engineRetryButton")->isVisible());

        // Five ends with no time between them: the app stops restarting and offers Retry.
        for (int i = 0; i < 4; ++i) emit backend_->engine_stopped(killed);
        QCOMPARE(model_->engine_status().state, EngineState::GaveUp);
        QVERIFY(visible_texts(banner()).contains("Retry"));
        click(find_named(banner(), "engineRetryButton"));
        QCOMPARE(model_->engine_status().state, EngineState::Restarting);
        QVERIFY(!find_named(banner(), "engineRetryButton")->isVisible());

        emit backend_->engine_stopped(EngineStop{.exit = {.cause = EngineExit::Cause::Exited}, .by_user = true});
        QVERIFY(visible_texts(banner()).contains("Engine quit"));
        QVERIFY(visible_texts(banner()).contains("Start engine"));
        QCOMPARE(tint(), QStringLiteral("suspectText"));

        // The new engine's first answer clears the banner; under the pointer that clicked Retry
        // its room stays, empty, until the pointer leaves.
        click(find_named(banner(), "engineRetryButton"));
        emit backend_->engine_started();
        emit backend_->snapshot_published(ScenarioLibrary::multi_row_suspect());
        QVERIFY(!model_->property("engineStatus").isValid());
        QCOMPARE(banner()->opacity(), 0.0);
        pointer_leaves();
        QVERIFY(!banner()->isVisible());
        QCOMPARE(warnings.take(), QStringList{});
    }

    // An engine that is late with a poll: the figures stay, and the banner says since when they
    // are not current (local time; this test runs in UTC) and counts down to the new engine that
    // follows if it stays silent (the rest of its reply bound, then the pause), until it answers.
    void a_late_engine_shows_since_when_until_it_answers() {
        tembrix::test::WarningRecorder warnings;
        pointer_leaves();
        emit backend_->engine_started();
        emit backend_->snapshot_published(ScenarioLibrary::multi_row_suspect());
        QVERIFY(!banner()->isVisible());

        const QDateTime since(QDate(2026, 12, 15), QTime(10, 32, 5), Qt::UTC);
        emit backend_->engine_not_responding(since.toMSecsSinceEpoch(), 11500);
        QVERIFY(banner()->isVisible());
        const auto texts = visible_texts(banner());
        QVERIFY2(texts.contains("Engine not responding since 10:32:05"), qPrintable(texts.join('|')));
        const auto message = [this] { return visible_texts(banner()).join('|'); };
        QVERIFY2(message().contains("If it does not answer, a new engine starts in 13 s."), qPrintable(message()));
        scheduler_->advance(500ms);
        QVERIFY2(message().contains("a new engine starts in 12 s."), qPrintable(message()));
        scheduler_->advance(1s);
        QVERIFY2(message().contains("a new engine starts in 11 s."), qPrintable(message()));
        QCOMPARE(tint(), QStringLiteral("suspectText"));
        QVERIFY(!find_named(banner(), "engineRetryButton")->isVisible());

        emit backend_->engine_responding();
        QVERIFY(!banner()->isVisible());
        QCOMPARE(warnings.take(), QStringList{});
    }

    // The pause before a new engine is counted down on screen each second, down to the launch,
    // and the banner goes with the new engine's first answer.
    void the_pause_before_a_new_engine_counts_down_each_second() {
        tembrix::test::WarningRecorder warnings;
        pointer_leaves();
        emit backend_->engine_started();
        emit backend_->snapshot_published(ScenarioLibrary::multi_row_suspect());
        // Three quick ends: the third pause is 4 s.
        const EngineStop killed{.exit = {.cause = EngineExit::Cause::Signalled, .code = 9}};
        for (int i = 0; i < 3; ++i) emit backend_->engine_stopped(killed);
        const auto message = [this] { return visible_texts(banner()).join('|'); };
        for (const int seconds : {4, 3, 2, 1}) {
            const auto expected = QStringLiteral("A new one starts in %1 s.").arg(seconds);
            QVERIFY2(message().contains(expected), qPrintable(message()));
            scheduler_->advance(1s);
        }
        QVERIFY2(message().contains("Starting a new one."), qPrintable(message()));
        emit backend_->engine_started();
        // The new engine's start knows no program yet: the popover keeps what it showed and says
        // that it waits, and no all-clear shows.
        auto root_texts = [this] { return visible_texts(qobject_cast<QQuickItem*>(root_.get())).join('|'); };
        const QString scope = QString::fromStdString(ScenarioLibrary::multi_row_suspect().system_state.scope_label);
        auto started = ScenarioLibrary::all_clear();
        started.rows.clear();
        started.system_state.scope_label = "0 process families · no suspects";
        started.footer_telemetry.storage_text = "Storage pending";
        started.bootstrap_scan.watched_process_count = 0;
        emit backend_->snapshot_published(started);
        QCoreApplication::sendPostedEvents();
        QVERIFY2(message().contains("Waiting for the new engine"), qPrintable(message()));
        QVERIFY2(root_texts().contains(scope), qPrintable(root_texts()));
        QVERIFY2(!root_texts().contains("0 process families"), qPrintable(root_texts()));
        emit backend_->snapshot_published(ScenarioLibrary::multi_row_suspect());
        QCoreApplication::sendPostedEvents();
        QVERIFY(!banner()->isVisible());
        QCOMPARE(warnings.take(), QStringList{});
    }

    // The footer's Quit in an engine's first minutes: what the popover showed stays, marked as
    // the last reading, and the header, the summary and the card say that nothing is watched;
    // nothing says "All clear" or names a pressure, and nothing is drawn in a verdict's colour.
    // The same while the engine that was started again is on its way; once the new engine has
    // read the machine, the all-clear is its own.
    void after_the_users_quit_nothing_reads_as_watched() {
        tembrix::test::WarningRecorder warnings;
        pointer_leaves();
        auto quiet = ScenarioLibrary::all_clear();
        quiet.summary_text = "All clear: 1 process watched, baseline collection in progress";
        quiet.incident.headline = quiet.summary_text;
        quiet.incident.attribution_line = "1 same-user process watched";
        quiet.bootstrap_scan.watched_process_count = 1;
        emit backend_->engine_started();
        emit backend_->snapshot_published(quiet);
        QCoreApplication::sendPostedEvents();
        auto* root = qobject_cast<QQuickItem*>(root_.get());
        const auto texts = [root] { return visible_texts(root).join('|'); };
        QVERIFY2(texts().contains("All clear: 1 process watched") && texts().contains("SYSTEM STATE"),
                 qPrintable(texts()));
        const auto colour = [root](const char* name) {
            return find_named(root, name)->property("color").value<QColor>();
        };
        const QColor muted = colour("scopeLabel");
        QVERIFY(colour("pressureLabel") != muted);

        const auto nothing_watched = [&] {
            const QString shown = texts();
            QVERIFY2(!shown.contains("All clear", Qt::CaseInsensitive), qPrintable(shown));
            QVERIFY2(!shown.contains("pressure", Qt::CaseInsensitive), qPrintable(shown));
            QVERIFY2(shown.contains("LAST READING"), qPrintable(shown));
            QCOMPARE(shown.count("NOT WATCHED"), 2);  // the header's pill and the card's capsule
            QCOMPARE(shown.count("Memory is not being watched"), 2);  // the summary and the card
            QVERIFY2(shown.contains("What is shown is from before the stop."), qPrintable(shown));
            // The kept figures stay.
            QVERIFY2(shown.contains(QString::fromStdString(quiet.system_state.headroom_label)), qPrintable(shown));
            QCOMPARE(colour("pressureLabel"), muted);
            QCOMPARE(colour("stageLabel"), muted);
        };
        emit backend_->engine_stopped(EngineStop{.exit = {.cause = EngineExit::Cause::Exited}, .by_user = true});
        QVERIFY(visible_texts(banner()).contains("Engine quit"));
        nothing_watched();

        click(find_named(banner(), "engineRetryButton"));
        QCOMPARE(model_->engine_status().state, EngineState::Restarting);
        nothing_watched();

        // The new engine reads the machine: the kept reading is from before the stop until its
        // own all-clear is believed.
        emit backend_->engine_started();
        emit backend_->snapshot_published(quiet);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(model_->engine_status().state, EngineState::Waiting);
        QVERIFY2(texts().contains("LAST READING") && !texts().contains("NOT WATCHED"), qPrintable(texts()));
        scheduler_->advance(new_engine_settle_time);
        emit backend_->snapshot_published(quiet);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(model_->engine_status().state, EngineState::Running);
        QVERIFY2(texts().contains("All clear: 1 process watched") && texts().contains("SYSTEM STATE"),
                 qPrintable(texts()));
        QVERIFY(colour("pressureLabel") != muted);
        QCOMPARE(warnings.take(), QStringList{});
    }
};

TEMBRIX_QTEST_MAIN(EngineStatusBannerTest)
#include "engine_status_banner_test.moc"
