// The stdio client against a fake engine that replays one failure per mode.
#include <signal.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "backend/stdio_backend.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tembrix::app_ui::EngineExit)

namespace {

constexpr int long_wait_ms = 60000;

bool process_gone(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH; }

}  // namespace

class StdioBackendTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList events_;  // "snapshot:<summary>" and each diagnostic line, in arrival order
    std::vector<EngineStop> stops_;

    QString log_path() const { return dir_->filePath("requests.log"); }

    // An engine executable in the temporary directory that runs the fake with these arguments.
    QString engine_script(const QString& arguments, QFile::Permissions permissions = QFile::ReadOwner |
                                                                                       QFile::WriteOwner |
                                                                                       QFile::ExeOwner) {
        const QString path = dir_->filePath("tembrix");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QStringLiteral("#!/bin/sh\nexec '%1' %2 --log '%3' \"$@\"\n")
                       .arg(QStringLiteral(TEMBRIX_FAKE_ENGINE), arguments, log_path())
                       .toUtf8());
        file.close();
        file.setPermissions(permissions);
        return path;
    }

    std::unique_ptr<StdioTembrixBackend> start(const QString& engine_path, StdioBackendOptions options = {}) {
        qputenv("TEMBRIX_BACKEND_BIN", engine_path.toUtf8());
        options.launch_environment[QStringLiteral("HOME")] = dir_->path();
        options.launch_environment[QStringLiteral("XDG_DATA_HOME")] = dir_->filePath("data");
        options.launch_environment[QStringLiteral("XDG_CONFIG_HOME")] = dir_->filePath("config");
        auto backend = std::make_unique<StdioTembrixBackend>(std::move(options));
        connect(backend.get(), &StdioTembrixBackend::snapshot_published, this,
                [this](const PopoverSnapshot& snapshot) {
                    events_ << QStringLiteral("snapshot:") + QString::fromStdString(snapshot.summary_text.substr(0, 40));
                });
        connect(backend.get(), &StdioTembrixBackend::request_answered, this, [this] { events_ << QStringLiteral("answer"); });
        connect(backend.get(), &StdioTembrixBackend::diagnostic_written, this,
                [this](const QString& line) { events_ << line; });
        connect(backend.get(), &StdioTembrixBackend::engine_stopped, this,
                [this](const EngineStop& stop) { stops_.push_back(stop); });
        return backend;
    }

    // Every start of the fake writes its environment line first.
    int engine_starts() const {
        QFile file(log_path());
        if (!file.open(QIODevice::ReadOnly)) return 0;
        return static_cast<int>(QString::fromUtf8(file.readAll()).count(QStringLiteral("HOME=")));
    }

    std::unique_ptr<StdioTembrixBackend> start_fake(const QString& arguments, StdioBackendOptions options = {}) {
        return start(engine_script(arguments), std::move(options));
    }

    QStringList requests() const {
        QFile file(log_path());
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty()) lines.removeFirst();  // the environment line
        return lines;
    }

    QStringList diagnostics() const {
        QStringList out;
        for (const auto& event : events_) {
            if (!event.startsWith("snapshot:") && event != u"answer") out << event;
        }
        return out;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        events_.clear();
        stops_.clear();
    }

    void cleanup() { qunsetenv("TEMBRIX_BACKEND_BIN"); }

    void missing_or_unusable_engine_keeps_the_all_clear_scenario_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("not found") << "missing" << "TembrixUIApp: failed to resolve backend executable";
        QTest::newRow("not executable") << "plain" << "TembrixUIApp: failed to resolve backend executable";
        QTest::newRow("exec fails") << "broken" << "TembrixUIApp: failed to start backend: ";
    }

    void missing_or_unusable_engine_keeps_the_all_clear_scenario() {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        QString path = dir_->filePath("absent");
        if (setup == "plain") path = engine_script("--mode serve", QFile::ReadOwner | QFile::WriteOwner);
        if (setup == "broken") {
            path = dir_->filePath("broken");
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/nonexistent/interpreter\n");
            file.close();
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const auto backend = start(path);
        QTRY_COMPARE_WITH_TIMEOUT(diagnostics().size(), 1, long_wait_ms);
        QVERIFY2(diagnostics().front().startsWith(expected), qPrintable(diagnostics().front()));
        if (setup != "broken") QCOMPARE(diagnostics().front(), expected);
        QCOMPARE(backend->current_snapshot().summary_text, std::string("ALL CLEAR"));
        QVERIFY(!backend->engine_running());
        QCOMPARE(backend->polling_interval_seconds(), 1.0);
    }

    void engine_sees_the_launch_environment_and_gets_a_snapshot_request_first() {
        qputenv("TEMBRIX_FAKE_MARKER", "inherited");
        // A long refresh interval keeps a later poll from replacing the first snapshot under load.
        auto backend = start_fake("--mode serve --intervals 10000");
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:FAKE 1"), long_wait_ms);
        QFile file(log_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readLine()).trimmed(),
                 QStringLiteral("HOME=%1 MARKER=inherited").arg(dir_->path()));
        QCOMPARE(requests().front(), QStringLiteral(R"({"kind":"getSnapshot"})"));
        QCOMPARE(backend->current_snapshot().summary_text, std::string("FAKE 1"));
        // The fake logs every request on its stderr; none of it may reach the protocol.
        QVERIFY2(diagnostics().isEmpty(), qPrintable(diagnostics().join('\n')));
        qunsetenv("TEMBRIX_FAKE_MARKER");
    }

    void requests_go_out_one_at_a_time_in_order() {
        auto backend = start_fake("--mode serve --intervals 10000");
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:FAKE 1"), long_wait_ms);
        backend->dispatch_action("recover", "com.google.Chrome");
        backend->dispatch_action("restart", "");
        // A button passed on whole carries the process it was drawn for, when it names one.
        backend->dispatch_descriptor(ActionDescriptor{.id = "recover",
                                                      .label = "Recover",
                                                      .style = ActionStyle::Primary,
                                                      .target_key = "k",
                                                      .instance = ActionInstance{.pid = 4242, .start_time_us = 17}});
        backend->dispatch_descriptor(
            ActionDescriptor{.id = "ignore", .label = "Ignore", .style = ActionStyle::Secondary, .target_key = "k"});
        backend->update_storage_mode(SettingsStorageMode::DeepInvestigation);
        backend->update_evidence_capture_enabled(false);
        std::optional<TembrixBackend::AdvancedHistoryResult> history;
        backend->fetch_advanced_history(std::nullopt, [&](TembrixBackend::AdvancedHistoryResult result) {
            QVERIFY(QThread::currentThread() == qApp->thread());
            history = std::move(result);
        });
        QTRY_VERIFY_WITH_TIMEOUT(history.has_value(), long_wait_ms);
        QVERIFY(history->has_value());
        QCOMPARE((*history)->generated_at_ms, 7);
        const QStringList expected{
            R"({"kind":"getSnapshot"})",
            R"({"kind":"dispatchAction","actionId":"recover","targetKey":"com.google.Chrome"})",
            R"({"kind":"dispatchAction","actionId":"restart","targetKey":""})",
            R"({"kind":"dispatchAction","actionId":"recover","targetKey":"k","instance":{"pid":4242,"startTimeUs":17}})",
            R"({"kind":"dispatchAction","actionId":"ignore","targetKey":"k"})",
            R"({"kind":"updateStorageMode","storageMode":"deep_investigation"})",
            R"({"kind":"updateEvidenceCapture","enabled":false})",
            R"({"kind":"getAdvancedHistory"})",
        };
        QCOMPARE(requests().mid(0, expected.size()), expected);
        QVERIFY(events_.contains("snapshot:ACK updateEvidenceCapture"));
        // The snapshot of each reply to a request, and only those, comes announced as an answer.
        for (qsizetype i = 0; i < events_.size(); ++i) {
            const bool announced = i > 0 && events_[i - 1] == u"answer";
            if (events_[i].startsWith("snapshot:ACK")) QVERIFY2(announced, qPrintable(events_.join('|')));
            if (events_[i].startsWith("snapshot:FAKE")) QVERIFY2(!announced, qPrintable(events_.join('|')));
        }
        QCOMPARE(events_.count(QStringLiteral("answer")), 6);
    }

    // The period follows the snapshots: 1.5 s, then 1.55 s (a change of 0.05 counts), then not
    // 1.57 s (too small), then the clamp at 10 s. A request to change the interval does not move
    // the timer by itself; its ack carries the interval the engine keeps.
    void polling_follows_the_engines_interval() {
        auto backend = start_fake("--mode serve --intervals 1500,1550,1570,60000");
        QSignalSpy changes(backend.get(), &StdioTembrixBackend::polling_interval_changed);
        // The first change is the initial forced one, from the all-clear scenario's 1000 ms.
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, long_wait_ms);
        QCOMPARE(changes.at(0).at(0).toDouble(), 1.0);
        QCOMPARE(changes.at(1).at(0).toDouble(), 1.5);
        backend->update_refresh_interval(3.0);
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:ACK updateRefreshInterval"), long_wait_ms);
        QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 4, long_wait_ms);
        QCOMPARE(changes.at(2).at(0).toDouble(), 1.55);
        QCOMPARE(changes.at(3).at(0).toDouble(), 10.0);
        // The 1570 ms snapshot came between 1.55 s and the clamp and changed nothing.
        QVERIFY(events_.contains("snapshot:FAKE 4") || events_.contains("snapshot:FAKE 5"));
        QVERIFY(requests().contains(R"({"kind":"updateRefreshInterval","refreshIntervalSeconds":3.0})"));
        QCOMPARE(backend->polling_interval_seconds(), 10.0);
    }

    void replies_that_are_not_snapshots() {
        {
            auto backend = start_fake("--mode error");
            std::optional<TembrixBackend::AdvancedHistoryResult> history;
            backend->fetch_advanced_history("com.google.Chrome",
                                            [&](TembrixBackend::AdvancedHistoryResult result) { history = result; });
            QTRY_VERIFY_WITH_TIMEOUT(history.has_value(), long_wait_ms);
            QVERIFY(!history->has_value());
            QCOMPARE(history->error().localized_description(), std::string("invalid request: unknown variant `x`"));
            // The diagnostic travels to this thread on its own, after the history's answer.
            QTRY_VERIFY_WITH_TIMEOUT(!diagnostics().isEmpty(), long_wait_ms);
            QCOMPARE(diagnostics().front(), QStringLiteral("TembrixUIApp backend error: invalid request: unknown variant `x`"));
            QCOMPARE(backend->current_snapshot().summary_text, std::string("ALL CLEAR"));
            QCOMPARE(backend->polling_interval_seconds(), 1.0);
        }
        events_.clear();
        {
            auto backend = start_fake("--mode invalid");
            std::optional<TembrixBackend::AdvancedHistoryResult> history;
            backend->fetch_advanced_history(std::nullopt,
                                            [&](TembrixBackend::AdvancedHistoryResult result) { history = result; });
            QTRY_VERIFY_WITH_TIMEOUT(history.has_value(), long_wait_ms);
            QVERIFY(!history->has_value());
            const QString description = QString::fromStdString(history->error().message);
            QVERIFY(!description.isEmpty());
            // The line is posted by the client's thread just after the completion: wait for it.
            QTRY_VERIFY_WITH_TIMEOUT(diagnostics().contains("TembrixUIApp transport error: " + description), long_wait_ms);
            QCOMPARE(backend->current_snapshot().summary_text, std::string("ALL CLEAR"));
        }
    }

    // Two blank lines are two transport errors; the snapshot after them is taken; the junk line
    // after it is one more transport error.
    void blank_lines_then_a_reply_then_junk() {
        auto backend = start_fake("--mode noise");
        // Later polls may add more events on a slow machine; the first four tell the story.
        QTRY_VERIFY_WITH_TIMEOUT(events_.size() >= 4, long_wait_ms);
        QVERIFY(events_[0].startsWith("TembrixUIApp transport error: "));
        QVERIFY(events_[1].startsWith("TembrixUIApp transport error: "));
        QCOMPARE(events_[2], QStringLiteral("snapshot:FAKE 1"));
        QVERIFY(events_[3].startsWith("TembrixUIApp transport error: "));
        QCOMPARE(backend->current_snapshot().summary_text, std::string("FAKE 1"));
    }

    void a_ten_megabyte_reply_is_read_whole() {
        auto backend = start_fake("--mode big");
        QTRY_VERIFY_WITH_TIMEOUT(!events_.isEmpty(), long_wait_ms);
        QVERIFY2(events_.front().startsWith("snapshot:xxxx"), qPrintable(events_.front().left(200)));
        QCOMPARE(backend->current_snapshot().summary_text.size(), std::size_t{10 * 1024 * 1024});
    }

    void engine_that_ends_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("summary");
        QTest::newRow("exits at once") << "exit" << "ALL CLEAR";
        QTest::newRow("prints nothing") << "nothing" << "ALL CLEAR";
        QTest::newRow("exits after a valid line") << "once" << "FAKE 1";
        QTest::newRow("last line without line feed") << "partial" << "PARTIAL";
    }

    // The client notices the end, keeps the last snapshot, and takes no further part; the end of
    // the stream itself is never reported as an error.
    void engine_that_ends() {
        QFETCH(QString, mode);
        QFETCH(QString, summary);
        auto backend = start_fake("--mode " + mode);
        if (summary != "ALL CLEAR") QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:" + summary), long_wait_ms);
        QTRY_VERIFY_WITH_TIMEOUT(!backend->engine_running(), long_wait_ms);
        backend->dispatch_action("recover", "x");
        QCOMPARE(QString::fromStdString(backend->current_snapshot().summary_text), summary);
        // A request may still have been written before the exit was seen: that is a failed
        // write, never an unreadable reply.
        for (const auto& line : diagnostics()) {
            QVERIFY2(line.startsWith("TembrixUIApp transport error: could not write the request"), qPrintable(line));
        }
        // The end is reported once, and the client starts nothing by itself.
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
        QCOMPARE(stops_.front(), (EngineStop{.exit = {.cause = EngineExit::Cause::Exited, .code = 0}}));
        QCOMPARE(engine_starts(), 1);
    }

    // The fake closes its input and stays alive: the next write breaks the pipe. That is a
    // transport error; SIGPIPE must not end the test process.
    void writing_to_an_engine_that_stopped_reading() {
        auto backend = start_fake("--mode deaf");
        QTRY_VERIFY_WITH_TIMEOUT(
            diagnostics().filter("TembrixUIApp transport error: could not write the request").size() >= 1,
            long_wait_ms);
        QVERIFY(backend->engine_running());
    }

    void a_reply_that_never_comes_is_given_up() {
        StdioBackendOptions options;
        options.first_reply_bound = 1s;
        auto backend = start_fake("--mode silent", options);
        QTRY_VERIFY_WITH_TIMEOUT(backend->engine_pid() > 0, long_wait_ms);
        const qint64 pid = backend->engine_pid();
        QTRY_COMPARE_WITH_TIMEOUT(diagnostics().size(), 1, long_wait_ms);
        QCOMPARE(diagnostics().front(),
                 QStringLiteral("TembrixUIApp transport error: the engine gave no reply within 1 s; it has been stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(!backend->engine_running(), long_wait_ms);
        QVERIFY(process_gone(pid));
        QCOMPARE(backend->current_snapshot().summary_text, std::string("ALL CLEAR"));
        // Reported as the client's own stop, not as the signal it used.
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
        QCOMPARE(stops_.front().exit, (EngineExit{.cause = EngineExit::Cause::Unresponsive, .detail = "1 s"}));
    }

    void an_ended_engine_is_reported_once_reaped_and_replaced_on_request_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<bool>("kill");
        QTest::addColumn<EngineExit>("expected");
        QTest::newRow("kill -9") << "--mode serve --intervals 10000" << true
                                 << EngineExit{.cause = EngineExit::Cause::Signalled, .code = SIGKILL};
        QTest::newRow("exits with a status") << "--mode once --status 3" << false
                                             << EngineExit{.cause = EngineExit::Cause::Exited, .code = 3};
    }

    // The end is reported with how the child ended once it has been reaped; a new engine starts
    // only when asked, with a clean slate: its first request is a snapshot, and its reply is
    // published.
    void an_ended_engine_is_reported_once_reaped_and_replaced_on_request() {
        QFETCH(QString, arguments);
        QFETCH(bool, kill);
        QFETCH(EngineExit, expected);
        auto backend = start_fake(arguments);
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:FAKE 1"), long_wait_ms);
        const qint64 first = backend->engine_pid();
        if (kill) QCOMPARE(::kill(static_cast<pid_t>(first), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
        QCOMPARE(stops_.front(), (EngineStop{.exit = expected}));
        QVERIFY(process_gone(first));
        QVERIFY(!backend->engine_running());

        QSignalSpy started(backend.get(), &StdioTembrixBackend::engine_started);
        backend->restart_engine();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, long_wait_ms);
        QVERIFY(backend->engine_pid() != first);
        QTRY_COMPARE_WITH_TIMEOUT(events_.count("snapshot:FAKE 1"), 2, long_wait_ms);
        QCOMPARE(engine_starts(), 2);
    }

    // Asked to restart while its engine runs, the client starts no second one: the engine's lock
    // would refuse it, and two engines would answer one app.
    void restart_while_an_engine_runs_starts_no_second_one() {
        auto backend = start_fake("--mode serve --intervals 10000");
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:FAKE 1"), long_wait_ms);
        const qint64 pid = backend->engine_pid();
        backend->restart_engine();
        backend->restart_engine();
        // Requests run in order, so once this is answered both restarts have been handled.
        backend->dispatch_action("recover", "x");
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:ACK dispatchAction"), long_wait_ms);
        QCOMPARE(backend->engine_pid(), pid);
        QVERIFY(backend->engine_running());
        QCOMPARE(engine_starts(), 1);
        QVERIFY(stops_.empty());
    }

    void the_users_quit_is_reported_as_the_users() {
        auto backend = start_fake("--mode serve --intervals 10000");
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:FAKE 1"), long_wait_ms);
        backend->dispatch_command(ShellCommand::Quit);
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
        QCOMPARE(stops_.front(), (EngineStop{.exit = {.cause = EngineExit::Cause::Exited, .code = 0}, .by_user = true}));
        // The ack came first, so the popover shows the engine's last state.
        QVERIFY(events_.contains("snapshot:ACK dispatchCommand"));
    }

    void a_restart_that_cannot_launch_is_reported_as_a_stop() {
        auto backend = start_fake("--mode exit");
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
        qputenv("TEMBRIX_BACKEND_BIN", dir_->filePath("absent").toUtf8());
        backend->restart_engine();
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{2}, long_wait_ms);
        QCOMPARE(stops_.back().exit, (EngineExit{.cause = EngineExit::Cause::FailedToStart,
                                                 .detail = "no engine executable was found"}));
        QVERIFY(diagnostics().contains("TembrixUIApp: failed to resolve backend executable"));
    }

    void shutdown_leaves_no_engine_behind_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("ended");
        QTest::newRow("answering engine") << "--mode serve" << "ended by end of input";
        QTest::newRow("silent engine") << "--mode silent" << "ended by end of input";
        QTest::newRow("engine ignoring SIGTERM") << "--mode silent --ignore-term" << "ended by end of input";
        QTest::newRow("engine ignoring end of input") << "--mode silent --linger" << "ended by SIGTERM";
        QTest::newRow("engine ignoring both") << "--mode silent --linger --ignore-term" << "";
    }

    // The engine is first asked to stop in order by the end of its input; a signal comes only
    // after a short wait, SIGKILL last. Also while a request waits for its reply: shutdown does
    // not wait for the engine to answer.
    void shutdown_leaves_no_engine_behind() {
        QFETCH(QString, arguments);
        QFETCH(QString, ended);
        StdioBackendOptions options;
        options.end_of_input_grace = 500ms;
        options.shutdown_grace = 500ms;
        auto backend = start_fake(arguments, options);
        QTRY_VERIFY_WITH_TIMEOUT(!requests().isEmpty(), long_wait_ms);
        const qint64 pid = backend->engine_pid();
        QVERIFY(pid > 0);
        backend.reset();
        QVERIFY(process_gone(pid));
        const QStringList ends = requests().filter(QRegularExpression("^ended by "));
        QCOMPARE(ends, ended.isEmpty() ? QStringList{} : QStringList{ended});
    }

    void replies_are_bounded_by_their_kind_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("given_up");
        // Evidence capture and recovery run tools and wait on programs; a detail is only shown.
        QTest::newRow("capture waits for its own bound") << "capture_stronger_evidence" << false;
        QTest::newRow("recovery waits for its own bound") << "recover" << false;
        QTest::newRow("showing a detail is quick") << "select_detail" << true;
    }

    // The fake answers every action after 3 s; the quick bound is 1 s.
    void replies_are_bounded_by_their_kind() {
        QFETCH(QString, action);
        QFETCH(bool, given_up);
        StdioBackendOptions options;
        options.quick_reply_bound = 1s;
        options.late_after = 500ms;
        auto backend = start_fake("--mode serve --intervals 10000 --slow-actions 3000", options);
        QSignalSpy late(backend.get(), &StdioTembrixBackend::engine_not_responding);
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:FAKE 1"), long_wait_ms);
        backend->dispatch_action(action.toStdString(), "com.example.app");
        if (given_up) {
            QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
            QCOMPARE(stops_.front().exit, (EngineExit{.cause = EngineExit::Cause::Unresponsive, .detail = "1 s"}));
            QCOMPARE(late.size(), 1);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:ACK dispatchAction"), long_wait_ms);
            QVERIFY(stops_.empty());
            QVERIFY(backend->engine_running());
            // A long action is no sign of a stuck engine.
            QCOMPARE(late.size(), 0);
        }
    }

    // kill -STOP: the poll after it is late, which is said at once with the time the poll went
    // out; continued, the engine answers and that is said too. Stopped for longer than the bound,
    // it is ended (continued so that it can stop in order) and the end reported as the client's.
    void a_stopped_engine_is_announced_late_then_given_up_data() {
        QTest::addColumn<bool>("continued");
        QTest::newRow("continued before its bound") << true;
        QTest::newRow("stopped past its bound") << false;
    }

    void a_stopped_engine_is_announced_late_then_given_up() {
        QFETCH(bool, continued);
        StdioBackendOptions options;
        options.late_after = 500ms;
        options.quick_reply_bound = continued ? std::chrono::milliseconds(long_wait_ms) : 3000ms;
        auto backend = start_fake("--mode serve --intervals 500", options);
        QSignalSpy late(backend.get(), &StdioTembrixBackend::engine_not_responding);
        QSignalSpy answering(backend.get(), &StdioTembrixBackend::engine_responding);
        QTRY_VERIFY_WITH_TIMEOUT(events_.contains("snapshot:FAKE 2"), long_wait_ms);
        const qint64 pid = backend->engine_pid();
        const qint64 stopped_at = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
        QTRY_COMPARE_WITH_TIMEOUT(late.size(), 1, long_wait_ms);
        // The first poll that went out after the stop; polls come every half second.
        const qint64 since = late.front().front().toLongLong();
        QVERIFY2(since >= stopped_at - 1000 && since <= QDateTime::currentMSecsSinceEpoch(),
                 qPrintable(QString::number(since - stopped_at)));
        // What is left of the bound once the late mark went out, for the app's countdown.
        const qint64 gives_up_in = late.front().at(1).toLongLong();
        QVERIFY2(gives_up_in > 0 && gives_up_in <= options.quick_reply_bound.count() - options.late_after.count(),
                 qPrintable(QString::number(gives_up_in)));
        if (continued) {
            const auto snapshots = events_.filter("snapshot:").size();
            QCOMPARE(::kill(static_cast<pid_t>(pid), SIGCONT), 0);
            QTRY_COMPARE_WITH_TIMEOUT(answering.size(), 1, long_wait_ms);
            QTRY_VERIFY_WITH_TIMEOUT(events_.filter("snapshot:").size() > snapshots, long_wait_ms);
            QVERIFY(stops_.empty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
        QCOMPARE(stops_.front().exit, (EngineExit{.cause = EngineExit::Cause::Unresponsive, .detail = "3 s"}));
        QVERIFY(process_gone(pid));
        QVERIFY(requests().contains("ended by SIGTERM"));
        QCOMPARE(answering.size(), 0);
    }

    void an_engine_that_writes_no_replies_is_bounded_and_stopped_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("detail");
        const qsizetype mib = 1 << 20;
        QTest::newRow("junk lines without end") << "babble" << mib << "more than 1 MiB of output that was no reply";
        QTest::newRow("one line without end") << "endless" << mib << "more than 1 MiB of output that was no reply";
        QTest::newRow("one line without end, default limit")
            << "endless" << qsizetype(max_reply_line_bytes) << "more than 32 MiB of output that was no reply";
        QTest::newRow("an unreadable reply to every request") << "invalid" << mib << "3 unreadable replies in a row";
    }

    // What such an engine writes is dropped beyond the limit, and the engine is ended and reported
    // so that the app replaces it; the next one starts clean.
    void an_engine_that_writes_no_replies_is_bounded_and_stopped() {
        QFETCH(QString, mode);
        QFETCH(qsizetype, limit);
        QFETCH(QString, detail);
        StdioBackendOptions options;
        options.max_reply_line_bytes = static_cast<std::size_t>(limit);
        auto backend = start_fake("--mode " + mode, options);
        QTRY_COMPARE_WITH_TIMEOUT(stops_.size(), std::size_t{1}, long_wait_ms);
        QCOMPARE(stops_.front().exit, (EngineExit{.cause = EngineExit::Cause::Unreadable, .detail = detail.toStdString()}));
        QVERIFY(!backend->engine_running());
        QCOMPARE(backend->current_snapshot().summary_text, std::string("ALL CLEAR"));

        QSignalSpy started(backend.get(), &StdioTembrixBackend::engine_started);
        backend->restart_engine();
        QTRY_COMPARE_WITH_TIMEOUT(started.size(), 1, long_wait_ms);
        // The new engine writes its first log line once it runs.
        QTRY_COMPARE_WITH_TIMEOUT(engine_starts(), 2, long_wait_ms);
    }
};

TEMBRIX_QTEST_GUILESS_MAIN(StdioBackendTest)
#include "stdio_backend_test.moc"
