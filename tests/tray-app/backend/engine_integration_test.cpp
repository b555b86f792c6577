// The stdio client with the real engine built beside the app, in a home of its own.
#include <signal.h>

#include <cerrno>
#include <memory>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/engine_supervisor.hpp"
#include "backend/stdio_backend.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

namespace {

constexpr int long_wait_ms = 120000;

bool process_gone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

}  // namespace

class EngineIntegrationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home_;
    QStringList diagnostics_;

    // The engine's data and configuration live under the temporary home, whatever the
    // environment of the test says.
    std::unique_ptr<StdioTembrixBackend> start(StdioBackendOptions options = {}) {
        qputenv("TEMBRIX_BACKEND_BIN", QByteArray(TEMBRIX_REAL_ENGINE));
        options.launch_environment[QStringLiteral("HOME")] = home_->path();
        options.launch_environment[QStringLiteral("XDG_DATA_HOME")] = home_->filePath(".local/share");
        options.launch_environment[QStringLiteral("XDG_CONFIG_HOME")] = home_->filePath(".config");
        auto backend = std::make_unique<StdioTembrixBackend>(std::move(options));
        connect(backend.get(), &StdioTembrixBackend::diagnostic_written, this,
                [this](const QString& line) { diagnostics_ << line; });
        return backend;
    }

private slots:
    void init() {
        home_ = std::make_unique<QTemporaryDir>();
        QVERIFY(home_->isValid());
        diagnostics_.clear();
    }

    void cleanup() { qunsetenv("TEMBRIX_BACKEND_BIN"); }

    void snapshot_storage_mode_and_quit() {
        auto backend = start();
        QSignalSpy snapshots(backend.get(), &StdioTembrixBackend::snapshot_published);

        QTRY_VERIFY_WITH_TIMEOUT(snapshots.size() >= 1, long_wait_ms);
        const qint64 pid = backend->engine_pid();
        QVERIFY(pid > 0);

        backend->update_storage_mode(SettingsStorageMode::Low);
        QTRY_VERIFY_WITH_TIMEOUT(backend->current_snapshot().settings.storage_mode == SettingsStorageMode::Low,
                                 long_wait_ms);

        backend->dispatch_command(ShellCommand::Quit);
        QTRY_VERIFY_WITH_TIMEOUT(!backend->engine_running(), long_wait_ms);
        backend.reset();
        QVERIFY(process_gone(pid));
        QVERIFY2(diagnostics_.isEmpty(), qPrintable(diagnostics_.join('\n')));
    }

    // The app's end closes the engine's input, which the engine takes as its cue to stop in
    // order: its lock is released and its store closed (the write-ahead log folded back into the
    // database). The wait is long here so that a loaded machine cannot turn it into a signal.
    void quitting_the_app_stops_the_engine_in_order() {
        StdioBackendOptions options;
        options.end_of_input_grace = std::chrono::milliseconds(long_wait_ms);
        auto backend = start(options);
        QSignalSpy snapshots(backend.get(), &StdioTembrixBackend::snapshot_published);
        QTRY_VERIFY_WITH_TIMEOUT(snapshots.size() >= 1, long_wait_ms);
        const qint64 pid = backend->engine_pid();
        const QDir data(home_->filePath(".local/share/tembrix"));
        QVERIFY(data.exists("app.lock"));
        QVERIFY(data.exists("tembrix.sqlite3"));

        backend.reset();
        QVERIFY(process_gone(pid));
        QVERIFY(!data.exists("app.lock"));
        QCOMPARE(data.entryList({"*-wal", "*-shm"}, QDir::Files), QStringList{});
    }

    // kill -9 of the engine, as the out-of-memory killer does it: the app shows at once that the
    // engine was killed, and a new engine (which finds the old one's lock free) answers.
    void a_killed_engine_is_shown_and_replaced() {
        std::shared_ptr<StdioTembrixBackend> backend = start();
        EngineSupervisor supervisor(backend, std::make_shared<QtScheduler>());
        std::vector<EngineStatus> statuses;
        connect(&supervisor, &EngineSupervisor::status_changed, this,
                [&] { statuses.push_back(supervisor.status()); });
        QSignalSpy snapshots(backend.get(), &StdioTembrixBackend::snapshot_published);
        QTRY_VERIFY_WITH_TIMEOUT(snapshots.size() >= 1, long_wait_ms);
        const qint64 first = backend->engine_pid();

        QElapsedTimer since_kill;
        since_kill.start();
        QCOMPARE(::kill(static_cast<pid_t>(first), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!statuses.empty(), long_wait_ms);
        const EngineExit killed{.cause = EngineExit::Cause::Signalled, .code = SIGKILL};
        QCOMPARE(statuses.front(), (EngineStatus{.state = EngineState::Restarting, .exit = killed,
                                                  .restart_in = first_restart_delay}));
        QVERIFY(engine_status_text(statuses.front())->is_error);
        qInfo("the stop showed %lld ms after the kill", static_cast<long long>(since_kill.elapsed()));

        snapshots.clear();
        QTRY_VERIFY_WITH_TIMEOUT(supervisor.status().state == EngineState::Running, long_wait_ms);
        qInfo("a new engine answered %lld ms after the kill", static_cast<long long>(since_kill.elapsed()));
        QVERIFY(backend->engine_pid() != first);
        QVERIFY(backend->engine_running());
        QVERIFY(!snapshots.isEmpty());
        QVERIFY(process_gone(first));
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(EngineIntegrationTest)
#include "engine_integration_test.moc"
