#include "backend/stdio_channel.hpp"

#include <unistd.h>

#include <QThread>

#include "backend/engine_process.hpp"
#include "backend/executable_resolver.hpp"
#include "backend/polling.hpp"

namespace tembrix::app_ui {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are taken in short slices so that a stop request is seen promptly.
constexpr int wait_slice_ms = 100;

constexpr std::string_view resolve_failure_line = "TembrixUIApp: failed to resolve backend executable";
constexpr std::string_view start_failure_prefix = "TembrixUIApp: failed to start backend: ";
constexpr std::string_view backend_error_prefix = "TembrixUIApp backend error: ";
constexpr std::string_view transport_error_prefix = "TembrixUIApp transport error: ";
constexpr std::string_view no_executable_detail = "no engine executable was found";

std::string seconds_text(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

}  // namespace

struct StdioChannel::ReadResult {
    enum class Kind { Line, EndOfStream, TimedOut, Abandoned };
    Kind kind;
    std::string line;
};

StdioChannel::StdioChannel(StdioBackendOptions options, Hooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {}

StdioChannel::~StdioChannel() = default;

void StdioChannel::start(double initial_interval_seconds) {
    timer_ = std::make_unique<QTimer>();
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_.get(), &QTimer::timeout, this, [this] { send(RequestEnvelope::get_snapshot(), {}, {}); });
    // The first request is only queued here, so the timer below is in place before any reply
    // can reschedule it.
    (void)launch();
    reschedule_polling(initial_interval_seconds, true);
}

void StdioChannel::restart() {
    if (stopping_) return;
    // QProcess leaves NotRunning only after it has reaped the child: until then the old engine
    // may still hold its lock, and a second one must not start beside it.
    if (process_ && process_->state() != QProcess::NotRunning) return;
    if (auto failure = launch()) {
        if (hooks_.stopped) {
            hooks_.stopped(EngineStop{.exit = {.cause = EngineExit::Cause::FailedToStart, .detail = std::move(*failure)}});
        }
    }
}

std::optional<std::string> StdioChannel::launch() {
    // Whatever the last engine left unread is no reply of the next one.
    pending_.clear();
    write_failed_ = false;
    quit_sent_ = false;
    stopped_by_client_.reset();
    // The previous child, reaped, goes here: outside its own signal handlers.
    process_.reset();
    const auto executable = backend_executable_resolver::resolve();
    if (!executable) {
        write_diagnostic(std::string(resolve_failure_line));
        return std::string(no_executable_detail);
    }
    process_ = make_engine_process(*executable, options_.launch_environment);
    connect(process_.get(), &QProcess::finished, this, &StdioChannel::child_finished);
    connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::WriteError) write_failed_ = true;
    });
    process_->start(QIODevice::ReadWrite);
    if (!process_->waitForStarted(30000)) {
        std::string reason = process_->errorString().toStdString();
        write_diagnostic(std::string(start_failure_prefix) + reason);
        process_.reset();
        return reason;
    }
    pid_ = process_->processId();
    running_ = true;
    if (hooks_.started) hooks_.started();
    QMetaObject::invokeMethod(this, [this] { send(RequestEnvelope::get_snapshot(), {}, {}); }, Qt::QueuedConnection);
    return std::nullopt;
}

void StdioChannel::child_finished(int exit_code, QProcess::ExitStatus exit_status) {
    running_ = false;
    // The app's own shutdown ends the engine on purpose and wants no report of it.
    if (stopping_ || !hooks_.stopped) return;
    EngineStop stop{.by_user = quit_sent_};
    if (stopped_by_client_) {
        stop.exit = *stopped_by_client_;
    } else if (exit_status == QProcess::CrashExit) {
        // For a child ended by a signal QProcess gives the signal's number as the exit code.
        stop.exit = {.cause = EngineExit::Cause::Signalled, .code = exit_code};
    } else {
        stop.exit = {.cause = EngineExit::Cause::Exited, .code = exit_code};
    }
    hooks_.stopped(std::move(stop));
}

void StdioChannel::reschedule_polling(double interval_seconds, bool force) {
    const auto next = next_polling_interval(polling_seconds_, interval_seconds, force);
    if (!next) return;
    polling_seconds_ = *next;
    // start() re-arms: the next poll is one full period from now.
    if (timer_) timer_->start(static_cast<int>(polling_period_ms(*next)));
    if (hooks_.polling_changed) hooks_.polling_changed(*next);
}

void StdioChannel::send(const RequestEnvelope& request, const HistoryCallback& on_history,
                        const ErrorCallback& on_error) {
    if (stopping_ || !process_ || process_->state() != QProcess::Running) return;

    // The engine ends its service after answering the quit command: that end is the user's.
    if (request.kind == "dispatchCommand" && request.command_id == to_string(ShellCommand::Quit)) quit_sent_ = true;
    const auto encoded = encode_request(request);
    if (!encoded) {
        transport_error(on_error, encoded.error());
        return;
    }
    if (const auto failure = write_line(*encoded)) {
        if (!stopping_) transport_error(on_error, *failure);
        return;
    }

    const ReadResult read = read_line();
    switch (read.kind) {
        case ReadResult::Kind::Abandoned:
        case ReadResult::Kind::EndOfStream:
            return;
        case ReadResult::Kind::TimedOut:
            transport_error(on_error, "the engine gave no reply within " + seconds_text(options_.reply_timeout) +
                                          "; it has been stopped");
            stopped_by_client_ =
                EngineExit{.cause = EngineExit::Cause::Unresponsive, .detail = seconds_text(options_.reply_timeout)};
            stop_engine();
            return;
        case ReadResult::Kind::Line:
            break;
    }

    auto reply = decode_backend_envelope(read.line);
    if (!reply) {
        transport_error(on_error, "unreadable reply from the engine: " + reply.error().to_string());
        return;
    }
    if (reply->snapshot) {
        const double interval_seconds = static_cast<double>(reply->snapshot->refresh_interval_ms) / 1000.0;
        if (hooks_.snapshot) hooks_.snapshot(std::move(*reply->snapshot));
        reschedule_polling(interval_seconds, false);
    } else if (reply->advanced_history) {
        if (on_history) on_history(std::move(*reply->advanced_history));
    } else if (reply->message) {
        if (on_error) on_error(*reply->message);
        write_diagnostic(std::string(backend_error_prefix) + *reply->message);
    }
}

std::optional<std::string> StdioChannel::write_line(const std::string& text) {
    write_failed_ = false;
    const auto written = process_->write(text.data(), static_cast<qint64>(text.size()));
    const auto newline = process_->write("\n", 1);
    if (written < 0 || newline < 0) return "could not write the request: " + process_->errorString().toStdString();
    const auto deadline = Clock::now() + options_.reply_timeout;
    while (process_->bytesToWrite() > 0 && !write_failed_) {
        if (stopping_) return std::string("stopped");
        if (process_->state() != QProcess::Running) return std::string("could not write the request: the engine has exited");
        if (Clock::now() >= deadline) return "the engine took no request within " + seconds_text(options_.reply_timeout);
        process_->waitForBytesWritten(wait_slice_ms);
    }
    // A dead engine shows as a broken pipe; SIGPIPE is ignored, so this is an error, not an end.
    if (write_failed_) return "could not write the request: " + process_->errorString().toStdString();
    return std::nullopt;
}

StdioChannel::ReadResult StdioChannel::read_line() {
    const auto deadline = Clock::now() + options_.reply_timeout;
    std::size_t scanned = 0;
    for (;;) {
        pending_ += process_->readAllStandardOutput().toStdString();
        // Only new bytes are scanned, so a reply of many megabytes is read in linear time.
        if (const auto end = pending_.find('\n', scanned); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return {ReadResult::Kind::Line, std::move(line)};
        }
        scanned = pending_.size();
        if (stopping_) return {ReadResult::Kind::Abandoned, {}};
        if (process_->state() == QProcess::NotRunning) {
            pending_ += process_->readAllStandardOutput().toStdString();
            if (pending_.empty()) return {ReadResult::Kind::EndOfStream, {}};
            // A last line without its line feed is still the reply.
            return {ReadResult::Kind::Line, std::exchange(pending_, {})};
        }
        if (Clock::now() >= deadline) return {ReadResult::Kind::TimedOut, {}};
        const auto slice_start = Clock::now();
        if (!process_->waitForReadyRead(wait_slice_ms) && process_->state() == QProcess::Running &&
            Clock::now() - slice_start < std::chrono::milliseconds(wait_slice_ms / 2)) {
            // The engine closed its output but lives on: nothing can arrive, yet the wait returns
            // at once, so pace the loop until it ends or the deadline passes.
            QThread::msleep(wait_slice_ms / 5);
        }
    }
}

void StdioChannel::transport_error(const ErrorCallback& on_error, const std::string& description) {
    if (on_error) on_error(description);
    write_diagnostic(std::string(transport_error_prefix) + description);
}

void StdioChannel::stop_engine() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    const auto grace = static_cast<int>(options_.shutdown_grace.count());
    // Never QProcess's blocking kill in its destructor: ask first, then insist, and reap the
    // child either way, so that its lock is free when the app goes.
    process_->terminate();
    if (!process_->waitForFinished(grace)) {
        process_->kill();
        process_->waitForFinished(grace);
    }
    running_ = false;
}

void StdioChannel::shutdown() {
    if (timer_) timer_->stop();
    timer_.reset();
    stop_engine();
    process_.reset();
    pid_ = 0;
}

void StdioChannel::write_diagnostic(const std::string& line) {
    // One write per line, so that the line is not split among the engine's own lines.
    const std::string text = line + '\n';
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto n = ::write(STDERR_FILENO, text.data() + offset, text.size() - offset);
        if (n <= 0) break;
        offset += static_cast<std::size_t>(n);
    }
    if (hooks_.diagnostic) hooks_.diagnostic(QString::fromStdString(line));
}

}  // namespace tembrix::app_ui
