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
#include "backend/reply_bounds.hpp"
#include "backend/reply_reader.hpp"

namespace tembrix::app_ui {

struct StdioBackendOptions {
    // Added to (or replacing entries of) the environment the engine inherits; empty in normal use.
    std::map<QString, QString> launch_environment;
    // A snapshot poll or a quick request still unanswered after this makes the figures on screen
    // stale: the app says since when the engine has not answered.
    std::chrono::milliseconds late_after{std::chrono::seconds(3)};
    // An engine that has not answered by its bound is given up on and stopped (then replaced by
    // the app): after a lost reply the pairing of requests and replies by order can no longer be
    // trusted. The first reply of an engine also waits for its start-up (the store opened, a data
    // directory moved once, the first pass over the processes); long requests run tools.
    std::chrono::milliseconds quick_reply_bound{std::chrono::seconds(15)};
    std::chrono::milliseconds first_reply_bound{std::chrono::seconds(60)};
    std::chrono::milliseconds long_reply_bound{capture_reply_bound};
    // Output held beyond this is no reply: the engine is stopped.
    std::size_t max_reply_line_bytes = app_ui::max_reply_line_bytes;
    // This many replies in a row that cannot be read and the engine is stopped: it is not
    // speaking the protocol, and a new one may.
    int unreadable_replies_to_give_up = 3;
    // At the app's end: how long the engine gets to stop in order once its input is closed,
    // before it is sent SIGTERM; after that, the same again before SIGKILL.
    std::chrono::milliseconds end_of_input_grace{std::chrono::seconds(3)};
    std::chrono::milliseconds shutdown_grace{std::chrono::seconds(5)};
};

class StdioChannel final : public QObject {
    Q_OBJECT

public:
    // Called on the channel's thread; the client moves each to the GUI thread.
    struct Hooks {
        // The flag is set for the reply to a request other than a poll.
        std::function<void(PopoverSnapshot, bool answers_request)> snapshot;
        std::function<void(QString)> diagnostic;
        std::function<void(double)> polling_changed;
        std::function<void(EngineStop)> stopped;
        std::function<void()> started;
        // A request has gone unanswered past its lateness bound; the time it was written, and
        // what is left of its reply bound.
        std::function<void(std::chrono::system_clock::time_point, std::chrono::milliseconds)> late;
        // A reply came after `late`.
        std::function<void()> answering;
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
    // On the channel's thread: stops polling and ends the engine: its input closed, a bounded
    // wait for it to stop in order, then SIGTERM, a bounded wait, then SIGKILL.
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
    [[nodiscard]] std::optional<std::string> write_line(const std::string& text, std::chrono::milliseconds bound);
    [[nodiscard]] ReadResult read_line(std::chrono::milliseconds bound,
                                       std::optional<std::chrono::milliseconds> late_after,
                                       std::chrono::system_clock::time_point written_at);
    void take_output();
    void handle_reply(const std::string& line, bool answers_request, const HistoryCallback& on_history,
                      const ErrorCallback& on_error);
    void transport_error(const ErrorCallback& on_error, const std::string& description);
    // The client ends an engine it gave up on, and reports `why` as the end once it is reaped.
    void give_up_on_engine(EngineExit why);
    void stop_engine();
    void end_engine_in_order();
    void write_diagnostic(const std::string& line);

    const StdioBackendOptions options_;
    const Hooks hooks_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTimer> timer_;
    ReplyLineReader reader_;
    bool write_failed_ = false;
    // Set when the user's quit command went to the current child, and when the client itself
    // stopped it for want of a reply; both describe the child's coming end.
    bool quit_sent_ = false;
    std::optional<EngineExit> stopped_by_client_;
    // The current engine has answered once; until then its start-up bound applies.
    bool answered_ = false;
    bool late_reported_ = false;
    int unreadable_in_row_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<qint64> pid_{0};
    std::atomic<double> polling_seconds_{1.0};
};

}  // namespace tembrix::app_ui
