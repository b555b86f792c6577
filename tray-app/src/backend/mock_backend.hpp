// The backend of the demo modes: no engine, one fixture snapshot in memory. It answers every
// action, command, settings change and history request by editing that snapshot (or by handing
// out a fixed scenario) and publishes the result the way the stdio client publishes the
// engine's replies, so the view model cannot tell the two apart. It starts no process, opens no
// file and runs no timer.
//
// Like the stdio client it answers later, never inside the call: each request is queued on the
// event loop of the backend's thread and carried out there, in the order of the calls, so a
// caller that dispatches from a `snapshot_published` slot or from a history completion is never
// re-entered. The snapshot is read when the queued request runs, so requests queued in a row
// apply one after another. Destroying the backend drops whatever is still queued (a pending
// history completion is then never called, which the interface allows).
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "backend/tembrix_backend.hpp"

namespace tembrix::app_ui {

class MockTembrixBackend final : public TembrixBackend {
    Q_OBJECT

public:
    // `snapshot` is the current snapshot until the first request changes it; nothing is
    // published for it. `command_log` receives the lines of the commands the demo cannot carry
    // out; it must outlive the backend.
    explicit MockTembrixBackend(PopoverSnapshot snapshot, QObject* parent = nullptr);
    MockTembrixBackend(PopoverSnapshot snapshot, std::ostream& command_log, QObject* parent = nullptr);

    MockTembrixBackend(const MockTembrixBackend&) = delete;
    MockTembrixBackend& operator=(const MockTembrixBackend&) = delete;

    [[nodiscard]] const PopoverSnapshot& current_snapshot() const override { return current_; }

    void dispatch_action(std::string action_id, std::string target_key) override;
    // Opening the data folder or the settings and quitting write their line at once (so it is
    // there even when the app ends right after); exporting a report answers with feedback.
    void dispatch_command(ShellCommand command) override;
    // Always succeeds: the advanced-history scenario, or its detail of the selected key.
    void fetch_advanced_history(std::optional<std::string> selected_key,
                                AdvancedHistoryCompletion completion) override;
    void update_refresh_interval(double seconds) override;
    void update_storage_mode(SettingsStorageMode mode) override;
    void update_evidence_capture_enabled(bool enabled) override;

private:
    // Runs `job` later on this object's thread; dropped if the backend is destroyed first.
    void post(std::function<void()> job);
    // Queues one read-copy-publish step: `change` maps the snapshot current at that time to the
    // next one, or to nothing when nothing is to be published.
    void post_change(std::function<std::optional<PopoverSnapshot>(const PopoverSnapshot&)> change);

    PopoverSnapshot current_;
    std::ostream* command_log_;  // never null
};

}  // namespace tembrix::app_ui
