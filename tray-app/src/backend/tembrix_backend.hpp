// The one interface through which the popover reaches its backend: the stdio client in normal
// use, the in-memory mock in the demo modes. The view model holds one and never asks which.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "backend/engine_exit.hpp"
#include "backend/protocol.hpp"
#include "models/advanced_history.hpp"
#include "models/enums.hpp"
#include "models/popover_snapshot.hpp"

namespace tembrix::app_ui {

// Every member is called on the GUI thread and returns at once; what the engine decides comes
// back later as a published snapshot, except the advanced history, which comes back through its
// completion.
class TembrixBackend : public QObject {
    Q_OBJECT

public:
    using AdvancedHistoryResult = std::expected<AdvancedHistorySnapshot, BackendRequestError>;
    // Called at most once, on the GUI thread; possibly never (no reply, the engine gone, the
    // reply carried a snapshot instead), so a caller's loading state must not wait on it.
    using AdvancedHistoryCompletion = std::function<void(AdvancedHistoryResult)>;

    using QObject::QObject;

    // The snapshot published last, or the implementation's initial one. A subscriber reads it
    // and then connects to `snapshot_published` for every later one.
    [[nodiscard]] virtual const PopoverSnapshot& current_snapshot() const = 0;

    // An action id and target key alone: the requests the app makes of its own (a detail opened
    // or closed) and a person's action that names no instance.
    virtual void dispatch_action(std::string action_id, std::string target_key) = 0;
    // One of the snapshot's action descriptors, passed on unchanged: its id, its target key and,
    // when it names one, the instance it was drawn for, so that the engine acts on the process
    // the person saw or on nothing. A backend that has no use for the instance (a test's stand-in)
    // takes the id and key alone.
    virtual void dispatch_descriptor(const ActionDescriptor& action) { dispatch_action(action.id, action.target_key); }
    virtual void dispatch_command(ShellCommand command) = 0;
    virtual void fetch_advanced_history(std::optional<std::string> selected_key,
                                        AdvancedHistoryCompletion completion) = 0;
    // Passed on unchanged; the caller clamps it. The interval in force comes back only through a
    // later snapshot's refresh interval.
    virtual void update_refresh_interval(double seconds) = 0;
    virtual void update_storage_mode(SettingsStorageMode mode) = 0;
    virtual void update_evidence_capture_enabled(bool enabled) = 0;

    // Starts a new engine when the last one has ended and been reaped, so that two never run at
    // once and the new one finds the single-instance lock free; ignored while one runs. A backend
    // without an engine child (the mock) has nothing to start.
    virtual void restart_engine() {}

signals:
    // On the GUI thread, in the order of publication; `current_snapshot()` already returns it.
    void snapshot_published(const tembrix::app_ui::PopoverSnapshot& snapshot);
    // On the GUI thread, just before the `snapshot_published` of a reply to a person's request
    // (an action, a command, a change of settings): that snapshot answers it. A poll's snapshot
    // comes without it.
    void request_answered();
    // On the GUI thread, after every snapshot of the engine that ended: the engine child has ended
    // and has been reaped. Not sent for the stop of the app's own shutdown.
    void engine_stopped(const tembrix::app_ui::EngineStop& stop);
    // On the GUI thread: a new engine child runs; its first request is on its way.
    void engine_started();
    // On the GUI thread: the engine has let a request go unanswered past its lateness bound, so
    // what is shown is no longer current; `since_ms` is when that request went out (milliseconds
    // since the epoch), `gives_up_in_ms` how long the client still waits before it stops the
    // engine. Followed by `engine_responding` when it answers again, or by `engine_stopped`
    // when it is given up on.
    void engine_not_responding(qint64 since_ms, qint64 gives_up_in_ms);
    void engine_responding();
};

}  // namespace tembrix::app_ui
