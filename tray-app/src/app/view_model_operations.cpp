// What the views, the settings window and the shell ask of the popover view model: actions and
// commands with their short pending marks, the three engine settings with an immediate local
// edit and the refusals that answer them, closing the detail, the advanced-history surface and its loads, and tooltip dismissal.
#include "app/popover_view_model.hpp"

#include <string_view>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include "app/qml_values.hpp"

namespace tembrix::app_ui {
namespace {

// The actions that end the program on screen and start it again: a Restart, and a Wrap & capture
// once confirmed (it relaunches the program under the allocation tracer). Both are followed alike:
// the engine's detail moves on to the process started.
bool starts_program_again(std::string_view action_id) {
    return action_id == "restart" || action_id == "confirm_wrap_capture";
}

}  // namespace

std::string_view to_string(SettingKind setting) {
    switch (setting) {
        case SettingKind::RefreshInterval: return "refreshInterval";
        case SettingKind::StorageMode: return "storageMode";
        case SettingKind::EvidenceCapture: return "evidenceCapture";
    }
    return "refreshInterval";
}

void PopoverViewModel::dispatch(const ActionDescriptor& action) {
    last_action_target_ = action.target_key;
    // A detail the person opens or closes takes the place of the one a new engine would reopen.
    if (action.id == "select_detail" || action.id == "inspect" || action.id == "dismiss_detail") {
        detail_to_reopen_.reset();
    }
    if (starts_program_again(action.id)) {
        // From here on the process on screen is being ended: its controls go off at once rather
        // than when the engine answers, so that nothing copies or acts on it meanwhile.
        restarts_sent_.insert(action.target_key);
        restarts_unanswered_.insert(action.target_key);
        const auto [state, added] = program_states_.try_emplace(action.target_key, ProgramState::Starting);
        if (added || std::exchange(state->second, ProgramState::Starting) != ProgramState::Starting) {
            begin_change(std::nullopt);
            emit program_states_changed();
        }
    }
    auto key = pending_action_key(action.id, action.target_key);
    begin_change(std::nullopt);
    pending_actions_.insert(key);
    emit pending_actions_changed();
    // Nothing holds or cancels a mark's reset: pressed twice, the mark ends with the first one's.
    schedule_guarded(pending_mark_duration, [key = std::move(key)](PopoverViewModel& self) {
        if (self.pending_actions_.erase(key) == 0) return;
        self.begin_change(std::nullopt);
        emit self.pending_actions_changed();
    });
    // Passed on whole: the instance the button was drawn for goes with it.
    backend_->dispatch_descriptor(action);
}

void PopoverViewModel::send_command(ShellCommand command) {
    begin_change(std::nullopt);
    pending_commands_.insert(command);
    emit pending_commands_changed();
    schedule_guarded(pending_mark_duration, [command](PopoverViewModel& self) {
        if (self.pending_commands_.erase(command) == 0) return;
        self.begin_change(std::nullopt);
        emit self.pending_commands_changed();
    });
    backend_->dispatch_command(command);
}

void PopoverViewModel::update_refresh_interval(double seconds) {
    const auto interval = refresh_interval(seconds);
    if (!interval) {
        qWarning("Tembrix: refresh interval %f is not a number; nothing changed", seconds);
        return;
    }
    // Compared as shown (rounded milliseconds), sent as chosen (clamped seconds).
    if (interval->milliseconds == snapshot_.refresh_interval_ms) return;
    auto next = snapshot_;
    next.refresh_interval_ms = interval->milliseconds;
    show_settings_change(SettingKind::RefreshInterval, std::move(next));
    backend_->update_refresh_interval(interval->seconds);
}

void PopoverViewModel::update_storage_mode(SettingsStorageMode mode) {
    if (mode == snapshot_.settings.storage_mode) return;
    auto next = snapshot_;
    next.settings = updated_settings(snapshot_.settings, mode, std::nullopt);
    show_settings_change(SettingKind::StorageMode, std::move(next));
    backend_->update_storage_mode(mode);
}

void PopoverViewModel::update_evidence_capture_enabled(bool enabled) {
    if (enabled == snapshot_.settings.evidence_capture_enabled) return;
    auto next = snapshot_;
    next.settings = updated_settings(snapshot_.settings, std::nullopt, enabled);
    show_settings_change(SettingKind::EvidenceCapture, std::move(next));
    backend_->update_evidence_capture_enabled(enabled);
}

void PopoverViewModel::show_settings_change(SettingKind setting, PopoverSnapshot next) {
    settings_changes_sent_.push_back({setting, next.refresh_interval_ms, next.settings});
    begin_change(theme::Motion::settings);
    set_snapshot(std::move(next));
}

void PopoverViewModel::take_settings_answer(const PopoverSnapshot& incoming, bool answers_request, bool unread) {
    if (unread) settings_changes_sent_.clear();
    if (!answers_request || settings_changes_sent_.empty()) return;
    const SettingsChangeSent& sent = settings_changes_sent_.front();
    const bool in_force = [&] {
        switch (sent.setting) {
            case SettingKind::RefreshInterval: return incoming.refresh_interval_ms == sent.refresh_interval_ms;
            case SettingKind::StorageMode: return incoming.settings.storage_mode == sent.settings.storage_mode;
            case SettingKind::EvidenceCapture:
                return incoming.settings.evidence_capture_enabled == sent.settings.evidence_capture_enabled;
        }
        return false;
    }();
    const auto& feedback = incoming.action_feedback;
    const bool error = feedback && feedback->kind == ActionFeedbackKind::Error;
    const bool new_error = error && last_presented_action_feedback_id_ != feedback->id;
    // Two refusals within one millisecond come with the same id: the second repeats the first's.
    const bool repeated_refusal = error && settings_refusal_ && settings_refusal_->feedback == *feedback;
    if (in_force) {
        settings_changes_sent_.pop_front();
        // The file took the change: what was refused before no longer holds.
        if (settings_refusal_) set_settings_refusal(std::nullopt);
        return;
    }
    // Neither taken nor refused: the answer to another request sent before this change.
    if (!new_error && !repeated_refusal) return;
    const SettingKind setting = sent.setting;
    settings_changes_sent_.pop_front();
    // Answered in the Settings window, where the change was made; the popover leaves it alone.
    last_presented_action_feedback_id_ = feedback->id;
    set_settings_refusal(SettingsRefusal{setting, *feedback});
}

void PopoverViewModel::set_settings_refusal(std::optional<SettingsRefusal> refusal) {
    settings_refusal_ = std::move(refusal);
    begin_change(theme::Motion::overlay);
    emit settings_refusal_changed();
}

void PopoverViewModel::dismiss_settings_refusal() {
    if (settings_refusal_) set_settings_refusal(std::nullopt);
}

void PopoverViewModel::close_detail() {
    // The detail on screen may be one the engine has already closed (its program ended while the
    // pointer rested on it): Back closes it all the same, and tells the engine, which may still
    // wait for a restarted program's new process.
    std::string key;
    if (snapshot_.selected_detail) key = snapshot_.selected_detail->key;
    detail_to_reopen_.reset();
    auto next = snapshot_;
    next.selected_detail.reset();
    next.destructive_confirmation.reset();
    // Answered here and now, so that the view shows the request's answer whole at once.
    ++answer_serial_;
    emit answer_serial_changed();
    begin_change(theme::Motion::detailDismiss);
    set_snapshot(std::move(next));
    backend_->dispatch_action("dismiss_detail", key);
}

void PopoverViewModel::cancel_question() {
    if (!snapshot_.destructive_confirmation) return;
    const ActionDescriptor cancel = snapshot_.destructive_confirmation->cancel_action;
    auto next = snapshot_;
    next.destructive_confirmation.reset();
    // Answered here and now, as closing the detail is.
    ++answer_serial_;
    emit answer_serial_changed();
    begin_change(theme::Motion::overlay);
    set_snapshot(std::move(next));
    backend_->dispatch_descriptor(cancel);
}

void PopoverViewModel::open_advanced_history() {
    begin_change(theme::Motion::detail);
    set_surface(PopoverSurface::Advanced);
    load_advanced_history(std::nullopt);
}

void PopoverViewModel::toggle_advanced_history() {
    if (surface_ != PopoverSurface::Advanced) {
        open_advanced_history();
        return;
    }
    // The history, the loading state and the request token stay: an outstanding reply still lands.
    begin_change(theme::Motion::detailDismiss);
    set_surface(PopoverSurface::Live);
    set_advanced_history_error(std::nullopt);
}

void PopoverViewModel::load_advanced_history(std::optional<std::string> selected_key) {
    const auto token = ++next_request_token_;
    advanced_history_request_token_ = token;
    const bool had_key = selected_key.has_value();
    begin_change(std::nullopt);
    set_advanced_history_loading(true);
    // Back to the list clears an old error at once; a selection keeps it until its own reply.
    if (!had_key) set_advanced_history_error(std::nullopt);
    backend_->fetch_advanced_history(
        std::move(selected_key), [self = QPointer<PopoverViewModel>(this), token, had_key](auto result) {
            // Handled on the GUI thread, whichever thread answers; a reply that finds the view
            // model gone is dropped there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, token, had_key, result = std::move(result)]() mutable {
                    if (self) self->finish_advanced_history(token, had_key, std::move(result));
                },
                Qt::AutoConnection);
        });
}

void PopoverViewModel::finish_advanced_history(std::uint64_t token, bool had_key,
                                               TembrixBackend::AdvancedHistoryResult result) {
    // Only the newest request's reply counts; the token stays for later stale replies.
    if (advanced_history_request_token_ != token) return;
    begin_change(std::nullopt);
    set_advanced_history_loading(false);
    if (result) {
        set_advanced_history_error(std::nullopt);
        begin_change(had_key ? theme::Motion::detail : theme::Motion::shellRefresh);
        set_advanced_history(std::move(*result));
    } else {
        set_advanced_history_error(result.error().localized_description());
    }
}

void PopoverViewModel::dismiss_active_verdict_tooltip() {
    if (!active_verdict_tooltip_) return;
    tooltip_dismissal_store_->dismiss(active_verdict_tooltip_->id);
    begin_change(theme::Motion::overlay);
    set_active_verdict_tooltip(std::nullopt);
    present_first_undismissed_tooltip(snapshot_);
}

// The QML face.

void PopoverViewModel::dispatch(const QVariant& action) {
    try {
        dispatch(from_qml(action, read_action_descriptor));
    } catch (const DecodeFailure& failure) {
        qWarning("Tembrix: dispatch ignored an action that is not an action descriptor: %s", failure.what());
    }
}

void PopoverViewModel::sendCommand(const QString& command) {
    const auto parsed = shell_command_from_string(command.toStdString());
    if (!parsed) {
        qWarning("Tembrix: sendCommand ignored the unknown command \"%s\"", qUtf8Printable(command));
        return;
    }
    send_command(*parsed);
}

void PopoverViewModel::loadAdvancedHistory(const QString& selectedKey) {
    load_advanced_history(selectedKey.isEmpty() ? std::nullopt : std::optional(selectedKey.toStdString()));
}

void PopoverViewModel::updateStorageMode(const QString& mode) {
    const auto parsed = from_string<SettingsStorageMode>(mode.toStdString());
    if (!parsed) {
        qWarning("Tembrix: updateStorageMode ignored the unknown storage mode \"%s\"", qUtf8Printable(mode));
        return;
    }
    update_storage_mode(*parsed);
}

QVariant PopoverViewModel::settings_refusal_value() const {
    if (!settings_refusal_) return {};
    QVariantMap value = to_qml(settings_refusal_->feedback).toMap();
    const auto setting = to_string(settings_refusal_->setting);
    value.insert(QStringLiteral("setting"), QString::fromUtf8(setting.data(), static_cast<qsizetype>(setting.size())));
    return value;
}

void PopoverViewModel::selectDetail(const QString& key) {
    detail_to_reopen_.reset();
    backend_->dispatch_action("select_detail", key.toStdString());
}

}  // namespace tembrix::app_ui
