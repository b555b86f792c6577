#include "backend/stdio_channel.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>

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

std::string overflow_detail(std::size_t limit_bytes) {
    return "more than " + std::to_string(limit_bytes >> 20) + " MiB of output that was no reply";
}

}  // namespace

struct StdioChannel::ReadResult {
    enum class Kind { Line, EndOfStream, TimedOut, Overflowed, Abandoned };
    Kind kind;
    std::string line;
};

StdioChannel::StdioChannel(StdioBackendOptions options, Hooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)), reader_(options_.max_reply_line_bytes) {}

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
    reader_.clear();
    write_failed_ = false;
    quit_sent_ = false;
    stopped_by_client_.reset();
    answered_ = false;
    late_reported_ = false;
    unreadable_in_row_ = 0;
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
    // The output is taken as it arrives, also between requests: QProcess would otherwise hold
    // all of it, and an engine that writes without end would grow the app without end.
    connect(process_.get(), &QProcess::readyReadStandardOutput, this, &StdioChannel::take_output);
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

void StdioChannel::take_output() {
    if (!process_) return;
    const QByteArray bytes = process_->readAllStandardOutput();
    const bool overflowed_before = reader_.overflowed();
    if (reader_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) return;
    if (overflowed_before) return;
    // Between requests nobody reads the reader; the engine is ended from the event loop, outside
    // QProcess's own signal. Within a request, its read sees the overflow first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!stopping_ && reader_.overflowed() && !stopped_by_client_ && process_ &&
                process_->state() != QProcess::NotRunning) {
                give_up_on_engine({.cause = EngineExit::Cause::Unreadable,
                                   .detail = overflow_detail(options_.max_reply_line_bytes)});
            }
        },
        Qt::QueuedConnection);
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

    const ReplyWait wait = reply_wait(request);
    std::chrono::milliseconds bound = options_.quick_reply_bound;
    std::optional<std::chrono::milliseconds> late_after = options_.late_after;
    if (!answered_) {
        // Before its first answer the engine is starting, and nothing it showed can go stale.
        bound = wait == ReplyWait::Long ? std::max(options_.first_reply_bound, options_.long_reply_bound)
                                        : options_.first_reply_bound;
        late_after.reset();
    } else if (wait == ReplyWait::Long) {
        // Polls wait behind a long action, whose own bound ends a wedged engine.
        bound = options_.long_reply_bound;
        late_after.reset();
    }

    const auto written_at = std::chrono::system_clock::now();
    if (const auto failure = write_line(*encoded, bound)) {
        if (!stopping_) transport_error(on_error, *failure);
        return;
    }

    const ReadResult read = read_line(bound, late_after, written_at);
    switch (read.kind) {
        case ReadResult::Kind::Abandoned:
        case ReadResult::Kind::EndOfStream:
            return;
        case ReadResult::Kind::TimedOut:
            transport_error(on_error,
                            "the engine gave no reply within " + seconds_text(bound) + "; it has been stopped");
            give_up_on_engine({.cause = EngineExit::Cause::Unresponsive, .detail = seconds_text(bound)});
            return;
        case ReadResult::Kind::Overflowed: {
            std::string what = overflow_detail(options_.max_reply_line_bytes);
            transport_error(on_error, "the engine sent " + what + "; it has been stopped");
            give_up_on_engine({.cause = EngineExit::Cause::Unreadable, .detail = std::move(what)});
            return;
        }
        case ReadResult::Kind::Line:
            break;
    }
    handle_reply(read.line, request.kind != RequestEnvelope::get_snapshot().kind, on_history, on_error);
}

void StdioChannel::handle_reply(const std::string& line, bool answers_request, const HistoryCallback& on_history,
                                const ErrorCallback& on_error) {
    auto reply = decode_backend_envelope(line);
    if (!reply) {
        transport_error(on_error, "unreadable reply from the engine: " + reply.error().to_string());
        if (++unreadable_in_row_ >= options_.unreadable_replies_to_give_up) {
            give_up_on_engine({.cause = EngineExit::Cause::Unreadable,
                               .detail = std::to_string(unreadable_in_row_) + " unreadable replies in a row"});
        }
        return;
    }
    unreadable_in_row_ = 0;
    answered_ = true;
    if (late_reported_) {
        late_reported_ = false;
        if (hooks_.answering) hooks_.answering();
    }
    if (reply->snapshot) {
        const double interval_seconds = static_cast<double>(reply->snapshot->refresh_interval_ms) / 1000.0;
        if (hooks_.snapshot) hooks_.snapshot(std::move(*reply->snapshot), answers_request);
        reschedule_polling(interval_seconds, false);
    } else if (reply->advanced_history) {
        if (on_history) on_history(std::move(*reply->advanced_history));
    } else if (reply->message) {
        if (on_error) on_error(*reply->message);
        write_diagnostic(std::string(backend_error_prefix) + *reply->message);
    }
}

std::optional<std::string> StdioChannel::write_line(const std::string& text, std::chrono::milliseconds bound) {
    write_failed_ = false;
    const auto written = process_->write(text.data(), static_cast<qint64>(text.size()));
    const auto newline = process_->write("\n", 1);
    if (written < 0 || newline < 0) return "could not write the request: " + process_->errorString().toStdString();
    const auto deadline = Clock::now() + bound;
    while (process_->bytesToWrite() > 0 && !write_failed_) {
        if (stopping_) return std::string("stopped");
        if (process_->state() != QProcess::Running) return std::string("could not write the request: the engine has exited");
        if (Clock::now() >= deadline) return "the engine took no request within " + seconds_text(bound);
        process_->waitForBytesWritten(wait_slice_ms);
    }
    // A dead engine shows as a broken pipe; SIGPIPE is ignored, so this is an error, not an end.
    if (write_failed_) return "could not write the request: " + process_->errorString().toStdString();
    return std::nullopt;
}

StdioChannel::ReadResult StdioChannel::read_line(std::chrono::milliseconds bound,
                                                 std::optional<std::chrono::milliseconds> late_after,
                                                 std::chrono::system_clock::time_point written_at) {
    const auto started = Clock::now();
    for (;;) {
        take_output();
        if (reader_.overflowed()) return {ReadResult::Kind::Overflowed, {}};
        if (auto line = reader_.next_line()) return {ReadResult::Kind::Line, std::move(*line)};
        if (stopping_) return {ReadResult::Kind::Abandoned, {}};
        if (process_->state() == QProcess::NotRunning) {
            take_output();
            if (reader_.overflowed()) return {ReadResult::Kind::Overflowed, {}};
            // A last line without its line feed is still the reply.
            if (auto rest = reader_.take_rest()) return {ReadResult::Kind::Line, std::move(*rest)};
            return {ReadResult::Kind::EndOfStream, {}};
        }
        const auto waited = Clock::now() - started;
        if (late_after && !late_reported_ && waited >= *late_after) {
            late_reported_ = true;
            if (hooks_.late) {
                hooks_.late(written_at, bound - std::chrono::duration_cast<std::chrono::milliseconds>(waited));
            }
        }
        if (waited >= bound) return {ReadResult::Kind::TimedOut, {}};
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

void StdioChannel::give_up_on_engine(EngineExit why) {
    stopped_by_client_ = std::move(why);
    stop_engine();
}

void StdioChannel::stop_engine() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    const auto grace = static_cast<int>(options_.shutdown_grace.count());
    // Never QProcess's blocking kill in its destructor: ask first, then insist, and reap the
    // child either way, so that its lock is free when the app goes.
    process_->terminate();
    // An engine stopped by SIGSTOP keeps the SIGTERM pending; continued, it stops in order.
    if (const auto pid = process_->processId(); pid > 0) ::kill(static_cast<pid_t>(pid), SIGCONT);
    if (!process_->waitForFinished(grace)) {
        process_->kill();
        process_->waitForFinished(grace);
    }
    running_ = false;
}

void StdioChannel::end_engine_in_order() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    // End of input is the engine's own cue to stop in order (its lock released, its store
    // closed); a signal only follows when it does not end by itself in time. Its output is
    // still taken meanwhile, so that a reply under way cannot block it on a full pipe.
    process_->closeWriteChannel();
    if (process_->waitForFinished(static_cast<int>(options_.end_of_input_grace.count()))) {
        running_ = false;
        return;
    }
    stop_engine();
}

void StdioChannel::shutdown() {
    if (timer_) timer_->stop();
    timer_.reset();
    end_engine_in_order();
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
