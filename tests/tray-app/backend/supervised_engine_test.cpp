// The app's supervision over the stdio client with its default bounds, against a fake engine that
// goes wrong the way engines were seen to in use: stopped by kill -STOP, writing junk lines, or
// one line without end. Each is shown for what it is and replaced by an engine that answers.
#include <signal.h>

#include <cerrno>
#include <memory>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/engine_supervisor.hpp"
#include "backend/stdio_backend.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

// Lets the enum travel in a QVariant, which the `cause` column and its QFETCH need.
Q_DECLARE_METATYPE(tembrix::app_ui::EngineExit::Cause)

namespace {

// A ceiling in milliseconds (two minutes), not a delay: each QTRY wait ends as soon as its
// condition holds.
constexpr int long_wait_ms = 120000;

// Signal 0 delivers nothing and only asks whether the pid exists. An exited child that has not
// been reaped still exists, so this turns true only after the reaping.
bool process_gone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

}  // namespace

class SupervisedEngineTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;

    // The first engine runs the fake in `first_mode`; every later one answers normally.
    QString engine_script(const QString& first_mode) {
        const QString path = dir_->filePath("tembrix");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The marker file `started-once` picks the mode: the first run finds none, creates it and
        // runs `first_mode`; later runs find it and serve. `exec` keeps the shell's pid, so a
        // signal sent to the started process reaches the fake itself and not a shell around it.
        file.write(QStringLiteral("#!/bin/sh\n"
                                  "if [ -e '%1' ]; then exec '%2' --mode serve --intervals 500 \"$@\"; fi\n"
                                  ": > '%1'\n"
                                  "exec '%2' --mode %3 --intervals 500 \"$@\"\n")
                       .arg(dir_->filePath("started-once"), QStringLiteral(TEMBRIX_FAKE_ENGINE), first_mode)
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    // A fresh directory for each row also means no marker file, so each row's first engine
    // misbehaves again.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    // Runs after a failed row too, so the variable, which is process-wide, does not outlive its
    // row.
    void cleanup() { qunsetenv("TEMBRIX_BACKEND_BIN"); }

    void a_failing_engine_is_shown_and_replaced_data() {
        QTest::addColumn<QString>("first_mode");
        QTest::addColumn<bool>("stop_it");
        QTest::addColumn<EngineExit::Cause>("cause");
        QTest::newRow("stopped by kill -STOP") << "serve" << true << EngineExit::Cause::Unresponsive;
        QTest::newRow("junk lines") << "babble" << false << EngineExit::Cause::Unreadable;
        QTest::newRow("a line without end") << "endless" << false << EngineExit::Cause::Unreadable;
    }

    void a_failing_engine_is_shown_and_replaced() {
        QFETCH(QString, first_mode);
        QFETCH(bool, stop_it);
        QFETCH(EngineExit::Cause, cause);
        qputenv("TEMBRIX_BACKEND_BIN", engine_script(first_mode).toUtf8());
        StdioBackendOptions options;
        options.launch_environment[QStringLiteral("HOME")] = dir_->path();
        std::shared_ptr<StdioTembrixBackend> backend = std::make_shared<StdioTembrixBackend>(options);
        EngineSupervisor supervisor(backend, std::make_shared<QtScheduler>());
        std::vector<EngineStatus> statuses;
        connect(&supervisor, &EngineSupervisor::status_changed, this, [&] { statuses.push_back(supervisor.status()); });
        QTRY_VERIFY_WITH_TIMEOUT(backend->engine_pid() > 0, long_wait_ms);
        const qint64 first = backend->engine_pid();

        QElapsedTimer clock;
        if (stop_it) {
            // Waits for a first answer, so the stop hits an engine already serving and not one
            // still starting.
            QTRY_VERIFY_WITH_TIMEOUT(backend->current_snapshot().summary_text.starts_with("FAKE"), long_wait_ms);
            clock.start();
            // SIGSTOP cannot be caught or ignored: the process stays alive but silent, so no exit
            // gives the failure away.
            QCOMPARE(::kill(static_cast<pid_t>(first), SIGSTOP), 0);
            // What is shown is marked stale while the engine still runs, before it is replaced.
            QTRY_VERIFY_WITH_TIMEOUT(!statuses.empty(), long_wait_ms);
            QCOMPARE(statuses.front().state, EngineState::NotResponding);
            const auto text = engine_status_text(statuses.front());
            QVERIFY(text && text->title.starts_with("Engine not responding since "));
            qInfo("shown as not responding %lld ms after kill -STOP", static_cast<long long>(clock.elapsed()));
        } else {
            clock.start();
        }

        // Searches the recorded statuses, not the current one, because Restarting may come and go
        // between two polls.
        QTRY_VERIFY_WITH_TIMEOUT(std::ranges::any_of(statuses, [](const EngineStatus& s) {
                                     return s.state == EngineState::Restarting;
                                 }),
                                 long_wait_ms);
        // The wait above has proved that a match exists. Use the iterator before the next wait,
        // which runs the event loop and may grow the vector, invalidating it.
        const auto stopped = std::ranges::find(statuses, EngineState::Restarting, &EngineStatus::state);
        QVERIFY(stopped->exit.has_value());
        QCOMPARE(stopped->exit->cause, cause);
        QTRY_VERIFY_WITH_TIMEOUT(supervisor.status().state == EngineState::Running, long_wait_ms);
        qInfo("replaced %lld ms later", static_cast<long long>(clock.elapsed()));
        QVERIFY(backend->engine_pid() != first);
        // A stopped process does not act on SIGTERM until it is continued, so in that row this
        // shows that the old engine was really ended, not merely abandoned.
        QVERIFY(process_gone(first));
        QTRY_VERIFY_WITH_TIMEOUT(backend->current_snapshot().summary_text.starts_with("FAKE"), long_wait_ms);
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(SupervisedEngineTest)
#include "supervised_engine_test.moc"
