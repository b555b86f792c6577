// The backend the app uses in normal operation: it runs `tembrix ui-backend` as its child and
// talks to it one line at a time on a thread of its own. It asks for a snapshot right after the
// launch and then on a timer whose period follows the engine's refresh interval, and turns the
// user's actions and settings into requests. Snapshots and history replies reach the GUI thread.
//
// Until the engine's first reply (and for good when no engine can be started at launch) it shows
// the all-clear scenario. It reports every end of the engine and starts a new one only when asked
// (`restart_engine`): when and how often is the app's decision, not the client's. Each request is
// bounded by its kind; an engine that is late says so (`engine_not_responding`), and one that
// misses its bound or writes only what is no reply is stopped, and that end reported.
#pragma once

#include <memory>

#include <QString>
#include <QThread>

#include "backend/stdio_channel.hpp"
#include "backend/tembrix_backend.hpp"

namespace tembrix::app_ui {

class StdioTembrixBackend final : public TembrixBackend {
    Q_OBJECT

public:
    // Never fails: a missing engine or a failed launch only writes a line to standard error.
    explicit StdioTembrixBackend(StdioBackendOptions options = {}, QObject* parent = nullptr);
    // Stops polling and ends the engine: its input closed and a short wait for its orderly stop,
    // then SIGTERM and a bounded wait, then SIGKILL.
    ~StdioTembrixBackend() override;

    StdioTembrixBackend(const StdioTembrixBackend&) = delete;
    StdioTembrixBackend& operator=(const StdioTembrixBackend&) = delete;

    [[nodiscard]] const PopoverSnapshot& current_snapshot() const override { return current_; }

    void dispatch_action(std::string action_id, std::string target_key) override;
    void dispatch_descriptor(const ActionDescriptor& action) override;
    void dispatch_command(ShellCommand command) override;
    void fetch_advanced_history(std::optional<std::string> selected_key,
                                AdvancedHistoryCompletion completion) override;
    void update_refresh_interval(double seconds) override;
    void update_storage_mode(SettingsStorageMode mode) override;
    void update_evidence_capture_enabled(bool enabled) override;
    void restart_engine() override;

    // The polling period in force, and the engine child as the client last saw it.
    [[nodiscard]] double polling_interval_seconds() const { return channel_->polling_interval_seconds(); }
    [[nodiscard]] bool engine_running() const { return channel_->engine_running(); }
    [[nodiscard]] qint64 engine_pid() const { return channel_->engine_pid(); }

signals:
    // Each line the client writes to standard error, without its line feed.
    void diagnostic_written(const QString& line);
    // The polling period after each accepted change, in seconds.
    void polling_interval_changed(double seconds);

private:
    void post(std::function<void(StdioChannel&)> job);
    void post_request(RequestEnvelope request);

    PopoverSnapshot current_;
    QThread thread_;
    std::unique_ptr<StdioChannel> channel_;
};

}  // namespace tembrix::app_ui
