// The stdio client's worker: owns the engine child and the polling timer on the client's own
// thread, carries one request at a time to the engine and its reply back, reports each end of
// the child once it has been reaped, and starts a new child when asked. Internal to the backend;
// the app uses StdioTembrixBackend.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include "backend/engine_exit.hpp"
#include "backend/protocol.hpp"

namespace tembrix::app_ui {

struct StdioBackendOptions {
    // Added to (or replacing entries of) the environment the engine inherits; empty in normal use.
    std::map<QString, QString> launch_environment;
    // An engine that has not answered by then is given up on and stopped: after a lost reply the
    // pairing of requests and replies by order can no longer be trusted. It must lie above the
    // longest reply a working engine can owe, whatever its settings: a manual evidence capture
    // runs its tools for up to three processes one after the other, each tool under its own
    // 30 s limit (two tools a process: three minutes), and the remediation waits and the start-up
    // before the first reply add seconds. Ten minutes leaves room for a machine under heavy load
    // and still ends a wedged engine, which the app then replaces.
    std::chrono::milliseconds reply_timeout{std::chrono::minutes(10)};
    // How long the engine gets to end after SIGTERM before it is killed; the same again after.
    std::chrono::milliseconds shutdown_grace{std::chrono::seconds(5)};
};

class StdioChannel final : public QObject {
    Q_OBJECT

public:
    // Called on the channel's thread; the client moves each to the GUI thread.
    struct Hooks {
        std::function<void(PopoverSnapshot)> snapshot;
        std::function<void(QString)> diagnostic;
        std::function<void(double)> polling_changed;
        std::function<void(EngineStop)> stopped;
        std::function<void()> started;
    };
    using HistoryCallback = std::function<void(AdvancedHistorySnapshot)>;
    using ErrorCallback = std::function<void(std::string)>;

    StdioChannel(StdioBackendOptions options, Hooks hooks);
    ~StdioChannel() override;

    // On the channel's thread, once: launches the engine, queues the first snapshot request and
    // starts polling at `initial_interval_seconds`. An engine that cannot be started here only
    // writes its diagnostic line: there was never an engine to replace.
    void start(double initial_interval_seconds);
    // On the channel's thread: launches a new engine when the last one has been reaped; does
    // nothing while a child runs or is still being reaped, or once stopping. A launch that fails
    // is reported as a stop, so that whoever asked can try again later.
    void restart();
    // One request and its reply; returns once the reply was read or given up on.
    void send(const RequestEnvelope& request, const HistoryCallback& on_history, const ErrorCallback& on_error);
    // On the channel's thread: stops polling and ends the engine (SIGTERM, bounded wait, SIGKILL).
    void shutdown();

    // Any thread: makes a waiting request give up, so that shutdown is not held by a silent engine.
    void request_stop() { stopping_ = true; }

    [[nodiscard]] bool engine_running() const { return running_; }
    [[nodiscard]] qint64 engine_pid() const { return pid_; }
    [[nodiscard]] double polling_interval_seconds() const { return polling_seconds_; }

private:
    struct ReadResult;
    // The failure's description, or none when the engine runs and its first request is queued.
    [[nodiscard]] std::optional<std::string> launch();
    void child_finished(int exit_code, QProcess::ExitStatus exit_status);
    void reschedule_polling(double interval_seconds, bool force);
    [[nodiscard]] std::optional<std::string> write_line(const std::string& text);  // error text
    [[nodiscard]] ReadResult read_line();
    void transport_error(const ErrorCallback& on_error, const std::string& description);
    void stop_engine();
    void write_diagnostic(const std::string& line);

    const StdioBackendOptions options_;
    const Hooks hooks_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTimer> timer_;
    std::string pending_;  // bytes after the last reply line; the start of the next reply
    bool write_failed_ = false;
    // Set when the user's quit command went to the current child, and when the client itself
    // stopped it for want of a reply; both describe the child's coming end.
    bool quit_sent_ = false;
    std::optional<EngineExit> stopped_by_client_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<qint64> pid_{0};
    std::atomic<double> polling_seconds_{1.0};
};

}  // namespace tembrix::app_ui
