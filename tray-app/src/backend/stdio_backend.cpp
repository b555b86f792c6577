#include "backend/stdio_backend.hpp"

#include <signal.h>

#include <algorithm>
#include <mutex>

#include "backend/scenario_library.hpp"

namespace tembrix::app_ui {

namespace {

// A write to an engine that has just died raises SIGPIPE, whose default ends the whole app; with
// it ignored the write fails with EPIPE and is reported as a transport error.
void ignore_broken_pipes() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

StdioTembrixBackend::StdioTembrixBackend(StdioBackendOptions options, QObject* parent)
    : TembrixBackend(parent), current_(ScenarioLibrary::all_clear()) {
    ignore_broken_pipes();
    // The hooks run on the channel's thread and hand over to this object's (the GUI) thread. The
    // destructor joins that thread before this object goes, so `this` outlives every hook call.
    StdioChannel::Hooks hooks{
        .snapshot =
            [this](PopoverSnapshot snapshot, bool answers_request) {
                QMetaObject::invokeMethod(
                    this,
                    [this, snapshot = std::move(snapshot), answers_request] {
                        current_ = snapshot;
                        if (answers_request) emit request_answered();
                        emit snapshot_published(current_);
                    },
                    Qt::QueuedConnection);
            },
        .diagnostic =
            [this](QString line) {
                QMetaObject::invokeMethod(
                    this, [this, line] { emit diagnostic_written(line); }, Qt::QueuedConnection);
            },
        .polling_changed =
            [this](double seconds) {
                QMetaObject::invokeMethod(
                    this, [this, seconds] { emit polling_interval_changed(seconds); }, Qt::QueuedConnection);
            },
        // Posted after every snapshot the ended engine sent, so a subscriber sees them first.
        .stopped =
            [this](EngineStop stop) {
                QMetaObject::invokeMethod(
                    this, [this, stop = std::move(stop)] { emit engine_stopped(stop); }, Qt::QueuedConnection);
            },
        .started =
            [this] { QMetaObject::invokeMethod(this, [this] { emit engine_started(); }, Qt::QueuedConnection); },
        .late =
            [this](std::chrono::system_clock::time_point since, std::chrono::milliseconds gives_up_in) {
                const qint64 since_ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
                const qint64 gives_up_in_ms = std::max<qint64>(gives_up_in.count(), 0);
                QMetaObject::invokeMethod(
                    this, [this, since_ms, gives_up_in_ms] { emit engine_not_responding(since_ms, gives_up_in_ms); },
                    Qt::QueuedConnection);
            },
        .answering =
            [this] { QMetaObject::invokeMethod(this, [this] { emit engine_responding(); }, Qt::QueuedConnection); },
    };
    channel_ = std::make_unique<StdioChannel>(std::move(options), std::move(hooks));
    thread_.setObjectName(QStringLiteral("TembrixUIApp.StdioBackend"));
    channel_->moveToThread(&thread_);
    thread_.start();
    const double initial_seconds = static_cast<double>(current_.refresh_interval_ms) / 1000.0;
    post([initial_seconds](StdioChannel& channel) { channel.start(initial_seconds); });
}

StdioTembrixBackend::~StdioTembrixBackend() {
    channel_->request_stop();
    StdioChannel* const channel = channel_.get();
    QMetaObject::invokeMethod(channel, [channel] { channel->shutdown(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void StdioTembrixBackend::post(std::function<void(StdioChannel&)> job) {
    StdioChannel* const channel = channel_.get();
    QMetaObject::invokeMethod(channel, [channel, job = std::move(job)] { job(*channel); }, Qt::QueuedConnection);
}

void StdioTembrixBackend::post_request(RequestEnvelope request) {
    post([request = std::move(request)](StdioChannel& channel) { channel.send(request, {}, {}); });
}

void StdioTembrixBackend::restart_engine() {
    post([](StdioChannel& channel) { channel.restart(); });
}

void StdioTembrixBackend::dispatch_action(std::string action_id, std::string target_key) {
    post_request(RequestEnvelope::dispatch_action(std::move(action_id), std::move(target_key)));
}

void StdioTembrixBackend::dispatch_descriptor(const ActionDescriptor& action) {
    post_request(RequestEnvelope::dispatch_action(action.id, action.target_key, action.instance));
}

void StdioTembrixBackend::dispatch_command(ShellCommand command) {
    post_request(RequestEnvelope::dispatch_command(command));
}

void StdioTembrixBackend::update_refresh_interval(double seconds) {
    // The timer stays as it is until a snapshot carries the interval the engine put in force.
    post_request(RequestEnvelope::update_refresh_interval(seconds));
}

void StdioTembrixBackend::update_storage_mode(SettingsStorageMode mode) {
    post_request(RequestEnvelope::update_storage_mode(mode));
}

void StdioTembrixBackend::update_evidence_capture_enabled(bool enabled) {
    post_request(RequestEnvelope::update_evidence_capture(enabled));
}

void StdioTembrixBackend::fetch_advanced_history(std::optional<std::string> selected_key,
                                                 AdvancedHistoryCompletion completion) {
    auto shared = std::make_shared<const AdvancedHistoryCompletion>(std::move(completion));
    // The result is handed to the GUI thread; a client gone by then drops it with its events.
    auto deliver = [this, shared](AdvancedHistoryResult result) {
        QMetaObject::invokeMethod(
            this, [shared, result = std::move(result)] { if (*shared) (*shared)(result); }, Qt::QueuedConnection);
    };
    post([request = RequestEnvelope::get_advanced_history(std::move(selected_key)), deliver](StdioChannel& channel) {
        channel.send(
            request, [deliver](AdvancedHistorySnapshot history) { deliver(std::move(history)); },
            [deliver](std::string message) {
                deliver(std::unexpected(BackendRequestError{.message = std::move(message)}));
            });
    });
}

}  // namespace tembrix::app_ui
