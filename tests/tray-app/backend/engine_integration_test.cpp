// The stdio client with the real engine built beside the app, in a home of its own.
#include <signal.h>

#include <cerrno>
#include <memory>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "backend/stdio_backend.hpp"

using namespace tembrix::app_ui;

class EngineIntegrationTest : public QObject {
    Q_OBJECT

private slots:
    void snapshot_storage_mode_and_quit() {
        const QString engine = QStringLiteral(TEMBRIX_REAL_ENGINE);
        QTemporaryDir home;
        QVERIFY(home.isValid());

        qputenv("TEMBRIX_BACKEND_BIN", engine.toUtf8());
        StdioBackendOptions options;
        options.launch_environment[QStringLiteral("HOME")] = home.path();
        auto backend = std::make_unique<StdioTembrixBackend>(std::move(options));
        QStringList diagnostics;
        connect(backend.get(), &StdioTembrixBackend::diagnostic_written, this,
                [&](const QString& line) { diagnostics << line; });
        QSignalSpy snapshots(backend.get(), &StdioTembrixBackend::snapshot_published);

        QTRY_VERIFY_WITH_TIMEOUT(snapshots.size() >= 1, 120000);
        const qint64 pid = backend->engine_pid();
        QVERIFY(pid > 0);

        backend->update_storage_mode(SettingsStorageMode::Low);
        QTRY_VERIFY_WITH_TIMEOUT(backend->current_snapshot().settings.storage_mode == SettingsStorageMode::Low, 120000);

        backend->dispatch_command(ShellCommand::Quit);
        QTRY_VERIFY_WITH_TIMEOUT(!backend->engine_running(), 120000);
        backend.reset();
        QVERIFY(::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH);
        QVERIFY2(diagnostics.isEmpty(), qPrintable(diagnostics.join('\n')));
        qunsetenv("TEMBRIX_BACKEND_BIN");
    }
};

QTEST_GUILESS_MAIN(EngineIntegrationTest)
#include "engine_integration_test.moc"
