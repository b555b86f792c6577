/*
 * Answers the demo's requests from one snapshot held in memory. A change is queued as a closure on
 * the event loop; when it runs, a function of the current snapshot yields the next one, which is
 * stored and then announced by two signals, or yields nothing, which leaves state and listeners
 * alone. Two paths bypass that step: command log lines are written during the call, and history
 * goes straight to its completion without reading or changing the snapshot.
 */
#include "backend/mock_backend.hpp"

#include <iostream>
#include <utility>

#include "backend/mock_actions.hpp"
#include "backend/scenario_library.hpp"

namespace tembrix::app_ui {

MockTembrixBackend::MockTembrixBackend(PopoverSnapshot snapshot, QObject* parent)
    : MockTembrixBackend(std::move(snapshot), std::cout, parent) {}

MockTembrixBackend::MockTembrixBackend(PopoverSnapshot snapshot, std::ostream& command_log, QObject* parent)
    : TembrixBackend(parent), current_(std::move(snapshot)), command_log_(&command_log) {}

void MockTembrixBackend::post(std::function<void()> job) {
    // With this object as the context, Qt drops the job if the backend goes away first.
    QMetaObject::invokeMethod(this, std::move(job), Qt::QueuedConnection);
}

void MockTembrixBackend::post_change(std::function<std::optional<PopoverSnapshot>(const PopoverSnapshot&)> change) {
    post([this, change = std::move(change)] {
        // `change` sees the snapshot as it is now, not as it was at the call: two settings changes
        // queued in a row both survive.
        std::optional<PopoverSnapshot> next = change(current_);
        if (!next) return;
        // Stored before the signals go out, so that a slot calling current_snapshot() already gets
        // the new state. A slot that dispatches again only queues another job.
        current_ = std::move(*next);
        // Every change of the mock answers a request.
        emit request_answered();
        emit snapshot_published(current_);
    });
}

void MockTembrixBackend::dispatch_action(std::string action_id, std::string target_key) {
    // The closure owns both strings because it runs after this call has returned; the views
    // simulate_action takes point into those copies.
    post_change([action_id = std::move(action_id), target_key = std::move(target_key)](const PopoverSnapshot& current) {
        return mock::simulate_action(current, action_id, target_key);
    });
}

void MockTembrixBackend::dispatch_command(ShellCommand command) {
    if (const auto line = mock::command_log_line(command)) {
        *command_log_ << *line << '\n' << std::flush;
        // A logged command queues nothing, so neither signal follows it.
        return;
    }
    post_change([command](const PopoverSnapshot& current) { return mock::simulate_command(current, command); });
}

void MockTembrixBackend::fetch_advanced_history(std::optional<std::string> selected_key,
                                                AdvancedHistoryCompletion completion) {
    post([selected_key = std::move(selected_key), completion = std::move(completion)] {
        // Calling an empty std::function would throw, so a request without a completion ends here.
        if (!completion) return;
        completion(selected_key ? ScenarioLibrary::advanced_history_detail(*selected_key)
                                : ScenarioLibrary::advanced_history());
    });
}

void MockTembrixBackend::update_refresh_interval(double seconds) {
    post_change([seconds](const PopoverSnapshot& current) -> std::optional<PopoverSnapshot> {
        const auto interval_ms = mock::refresh_interval_ms(seconds);
        // A value that is not finite leaves the interval alone, and no signal is emitted. A finite
        // one publishes even when it equals the present interval.
        if (!interval_ms) return std::nullopt;
        PopoverSnapshot next = current;
        next.refresh_interval_ms = *interval_ms;
        return next;
    });
}

void MockTembrixBackend::update_storage_mode(SettingsStorageMode mode) {
    post_change([mode](const PopoverSnapshot& current) -> std::optional<PopoverSnapshot> {
        PopoverSnapshot next = current;
        // Each of the two settings changes passes its own value and leaves the other's place
        // empty.
        next.settings = updated_settings(current.settings, mode, std::nullopt);
        return next;
    });
}

void MockTembrixBackend::update_evidence_capture_enabled(bool enabled) {
    post_change([enabled](const PopoverSnapshot& current) -> std::optional<PopoverSnapshot> {
        PopoverSnapshot next = current;
        next.settings = updated_settings(current.settings, std::nullopt, enabled);
        return next;
    });
}

}  // namespace tembrix::app_ui
