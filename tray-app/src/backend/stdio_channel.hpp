// The stdio client's worker: owns the engine child and the polling timer on the client's own
// thread, and carries one request at a time to the engine and its reply back. Internal to the
// backend; the app uses StdioTembrixBackend.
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

#include "backend/protocol.hpp"

namespace tembrix::app_ui {

struct StdioBackendOptions {
    // Added to (or replacing entries of) the environment the engine inherits; empty in normal use.
    std::map<QString, QString> launch_environment;
    // An engine that has not answered by then is given up on and stopped: after a lost reply the
    // pairing of requests and replies by order can no longer be trusted. Long enough for the
    // engine's slowest remediation waits.
    std::chrono::milliseconds reply_timeout{std::chrono::minutes(2)};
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
    };
    using HistoryCallback = std::function<void(AdvancedHistorySnapshot)>;
    using ErrorCallback = std::function<void(std::string)>;

    StdioChannel(StdioBackendOptions options, Hooks hooks);
    ~StdioChannel() override;

    // On the channel's thread, once: launches the engine, queues the first snapshot request and
    // starts polling at `initial_interval_seconds`.
    void start(double initial_interval_seconds);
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
    void start_process_if_possible();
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
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<qint64> pid_{0};
    std::atomic<double> polling_seconds_{1.0};
};

}  // namespace tembrix::app_ui
