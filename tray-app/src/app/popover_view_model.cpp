// Construction, the state's QML values, and what happens when the backend delivers a snapshot:
// the feedback banner, the highlights, the reset of pending marks, the stabilised row order with
// its held-back top-row change, the commit with its motion and the verdict explanation on offer.
#include "app/popover_view_model.hpp"

#include <algorithm>
#include <utility>

#include <QMetaObject>

#include "app/qml_values.hpp"
#include "contract/texts.hpp"

namespace tembrix::app_ui {
namespace {

QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QStringList string_list(const auto& values, auto word) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(values.size()));
    for (const auto& value : values) list.push_back(from_utf8(word(value)));
    return list;
}

// The engine's answer to a click on a control whose program has ended.
bool is_nothing_done_note(const ActionFeedbackSnapshot& feedback) {
    return feedback.title == contract::kNothingDoneTitle;
}

// The programs a snapshot shows as running: the card's, the rows', the open detail's and the
// relief plan's.
std::set<std::string> live_program_keys(const PopoverSnapshot& snapshot) {
    std::set<std::string> keys;
    if (snapshot.incident.key) keys.insert(*snapshot.incident.key);
    for (const auto& row : snapshot.rows) keys.insert(row.key);
    if (snapshot.selected_detail) keys.insert(snapshot.selected_detail->key);
    if (snapshot.relief) {
        for (const auto& candidate : snapshot.relief->candidates) keys.insert(candidate.key);
    }
    return keys;
}

}  // namespace

PopoverViewModel::PopoverViewModel(std::shared_ptr<TembrixBackend> backend, VerdictTooltipCatalog tooltip_catalog,
                                   std::shared_ptr<VerdictTooltipDismissalStore> tooltip_dismissal_store,
                                   Milliseconds focus_flip_delay, Milliseconds action_feedback_duration,
                                   std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent),
      snapshot_(backend->current_snapshot()),
      backend_(std::move(backend)),
      tooltip_catalog_(std::move(tooltip_catalog)),
      tooltip_dismissal_store_(std::move(tooltip_dismissal_store)),
      focus_flip_delay_(focus_flip_delay),
      action_feedback_duration_(action_feedback_duration),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>()),
      engine_supervisor_(std::make_unique<EngineSupervisor>(backend_, scheduler_)),
      latest_backend_snapshot_(backend_->current_snapshot()) {
    active_verdict_tooltip_ = first_undismissed_tooltip(snapshot_, tooltip_catalog_, *tooltip_dismissal_store_);

    // Every snapshot is applied later from the event loop, never inside the backend's own call.
    // Posted to this object, a delivery that finds the view model gone is dropped by Qt.
    // Whether a snapshot comes from a new engine that has not read the machine yet is judged
    // here, in the order in which the backend reports snapshots and starts: the supervisor,
    // connected first, has already taken this snapshot into account.
    const auto deliver = [this](const PopoverSnapshot& snapshot) {
        const bool unread = engine_supervisor_->awaiting_reading();
        QMetaObject::invokeMethod(this, [this, snapshot, unread] { apply(snapshot, unread); }, Qt::QueuedConnection);
    };
    // The backend's current value counts as its first delivery, as a subscriber to it expects:
    // a feedback it already carries is shown once.
    deliver(backend_->current_snapshot());
    connect(backend_.get(), &TembrixBackend::snapshot_published, this, deliver, Qt::DirectConnection);
    // Posted the same way, so it is handled just before the snapshot it announces.
    connect(
        backend_.get(), &TembrixBackend::request_answered, this,
        [this] { QMetaObject::invokeMethod(this, [this] { answer_due_ = true; }, Qt::QueuedConnection); },
        Qt::DirectConnection);
    // The stopped look shows at once; it is no motion of the card.
    connect(engine_supervisor_.get(), &EngineSupervisor::status_changed, this, [this] {
        if (engine_supervisor_->status().state == EngineState::Restarting && latest_backend_snapshot_.selected_detail) {
            detail_to_reopen_ = latest_backend_snapshot_.selected_detail->key;
        }
        begin_change(std::nullopt);
        emit engine_status_changed();
        emit active_summary_text_changed();
    });
}

PopoverViewModel::~PopoverViewModel() = default;

void PopoverViewModel::apply(const PopoverSnapshot& incoming, bool unread) {
    const bool answers_request = std::exchange(answer_due_, false);
    take_settings_answer(incoming, answers_request, unread);
    present_action_feedback_if_needed(incoming);
    // Every applied snapshot answers whatever was pending, so both sets are announced even when
    // they were empty already.
    const auto clear_pending = [this] {
        begin_change(std::nullopt);
        pending_actions_.clear();
        emit pending_actions_changed();
        pending_commands_.clear();
        emit pending_commands_changed();
    };
    // A new engine knows of no program before its first reading: its empty state would read as
    // an all-clear while the programs it has not seen yet still run.
    if (unread) {
        clear_pending();
        return;
    }
    const PopoverSnapshot reopened = with_detail_reopened(incoming);
    const auto previous = std::exchange(latest_backend_snapshot_, reopened);
    follow_program_states(previous, reopened, answers_request);
    highlight_new_critical_rows(previous, reopened);
    clear_pending();
    auto display = stabilized_display_snapshot(reopened);
    if (answers_request) {
        ++answer_serial_;
        emit answer_serial_changed();
    }
    commit(std::move(display));
}

PopoverSnapshot PopoverViewModel::with_detail_reopened(const PopoverSnapshot& incoming) {
    if (!detail_to_reopen_) return incoming;
    const std::string key = *std::exchange(detail_to_reopen_, std::nullopt);
    const auto& last = latest_backend_snapshot_.selected_detail;
    if (incoming.selected_detail || !last || last->key != key) return incoming;
    backend_->dispatch_action("select_detail", key);
    auto carried = incoming;
    carried.selected_detail = last;
    return carried;
}

void PopoverViewModel::present_action_feedback_if_needed(const PopoverSnapshot& incoming) {
    // Without feedback a banner that is showing stays until its own job hides it.
    if (!incoming.action_feedback) return;
    const auto& feedback = *incoming.action_feedback;
    // The engine repeats its last feedback in every snapshot; each id is shown once.
    if (last_presented_action_feedback_id_ == feedback.id) return;
    last_presented_action_feedback_id_ = feedback.id;
    // A click that did nothing never takes the place of what an action did.
    if (is_nothing_done_note(feedback)) {
        present_action_note(feedback);
        return;
    }
    begin_change(theme::Motion::overlay);
    set_visible_action_feedback(feedback);
    feedback_seen_for_ = Milliseconds{0};
    feedback_on_screen_since_.reset();
    arm_feedback_hide();
}

void PopoverViewModel::present_action_note(const ActionFeedbackSnapshot& note) {
    begin_change(theme::Motion::overlay);
    visible_action_note_ = note;
    emit visible_action_note_changed();
    if (action_note_task_) action_note_task_->cancel();
    action_note_task_ = schedule_guarded(action_feedback_duration_, [id = note.id](PopoverViewModel& self) {
        if (!self.visible_action_note_ || self.visible_action_note_->id != id) return;
        self.action_note_task_.reset();
        self.begin_change(theme::Motion::overlay);
        self.visible_action_note_.reset();
        emit self.visible_action_note_changed();
    });
}

void PopoverViewModel::dismissActionNote() {
    if (!visible_action_note_) return;
    if (action_note_task_) action_note_task_->cancel();
    action_note_task_.reset();
    begin_change(theme::Motion::overlay);
    visible_action_note_.reset();
    emit visible_action_note_changed();
}

void PopoverViewModel::follow_program_states(const PopoverSnapshot& previous, const PopoverSnapshot& incoming,
                                             bool answers_request) {
    auto states = program_states_;
    const std::set<std::string> live = live_program_keys(incoming);
    // A Restart or a wrapped relaunch that failed, or that did nothing because the process it
    // named had ended, started nothing: its program is not starting. Whether it still runs is the
    // engine's to say; until it names it ended, its controls are as they were before the click.
    const auto& feedback = incoming.action_feedback;
    const bool new_feedback = feedback && (!previous.action_feedback || previous.action_feedback->id != feedback->id);
    const bool started_nothing =
        new_feedback && (feedback->kind == ActionFeedbackKind::Error || is_nothing_done_note(*feedback));
    if (answers_request && started_nothing && last_action_target_ && restarts_sent_.erase(*last_action_target_) > 0) {
        restarts_unanswered_.erase(*last_action_target_);
        states.erase(*last_action_target_);
    }
    // Only the engine knows that no process of a program is left. A program that left the rows,
    // the card or the detail for anything else (another copy runs on, it was ignored or
    // outranked, its processes were taken under another key) has not ended: what is held of it
    // on screen keeps its controls, and the engine answers a click on them.
    for (const auto& key : incoming.ended_program_keys) {
        if (live.contains(key)) continue;
        states[key] = restarts_sent_.contains(key) ? ProgramState::Starting : ProgramState::Ended;
    }
    if (answers_request) restarts_unanswered_.clear();
    release_running_programs(states, live);
    set_program_states(std::move(states));
}

void PopoverViewModel::release_running_programs(std::map<std::string, ProgramState>& states,
                                                const std::set<std::string>& live) {
    for (const auto& key : live) {
        // Until a Restart or a wrapped relaunch is answered, the updates before its answer still
        // show the process it is ending; they do not turn its controls back on.
        if (restarts_unanswered_.contains(key)) continue;
        // A process that shows under the key of a program that ended is another one (a copy
        // started meanwhile): under a resting pointer the card and detail held on screen still
        // show the ended one, whose controls stay off until the pointer leaves and the new one
        // is shown in their place.
        const auto state = states.find(key);
        if (pointer_resting_ && state != states.end() && state->second == ProgramState::Ended) continue;
        states.erase(key);
        restarts_sent_.erase(key);
    }
}

void PopoverViewModel::set_program_states(std::map<std::string, ProgramState> states) {
    if (states == program_states_) return;
    program_states_ = std::move(states);
    begin_change(std::nullopt);
    emit program_states_changed();
}

void PopoverViewModel::set_pointer_resting(bool resting) {
    if (resting == pointer_resting_) return;
    pointer_resting_ = resting;
    emit pointer_resting_changed();
    if (resting) return;
    auto states = program_states_;
    release_running_programs(states, live_program_keys(latest_backend_snapshot_));
    set_program_states(std::move(states));
}

void PopoverViewModel::arm_feedback_hide() {
    if (action_feedback_task_) action_feedback_task_->cancel();
    action_feedback_task_.reset();
    if (!visible_action_feedback_) return;
    Milliseconds left = action_feedback_duration_;
    if (feedback_stays_until_seen(visible_action_feedback_->kind)) {
        if (!feedback_on_screen_) return;
        feedback_on_screen_since_ = scheduler_->now();
        left = std::max(action_feedback_duration_ - feedback_seen_for_, Milliseconds{0});
    }
    action_feedback_task_ = schedule_guarded(left, [id = visible_action_feedback_->id](PopoverViewModel& self) {
        // Only the banner this job was armed for: a newer one has its own job and full time.
        if (self.visible_action_feedback_ && self.visible_action_feedback_->id == id) {
            self.begin_change(theme::Motion::overlay);
            self.set_visible_action_feedback(std::nullopt);
        }
    });
}

void PopoverViewModel::set_feedback_on_screen(bool on_screen) {
    if (on_screen == feedback_on_screen_) return;
    feedback_on_screen_ = on_screen;
    emit feedback_on_screen_changed();
    if (!visible_action_feedback_ || !feedback_stays_until_seen(visible_action_feedback_->kind)) return;
    if (on_screen) {
        arm_feedback_hide();
        return;
    }
    if (feedback_on_screen_since_) feedback_seen_for_ += scheduler_->now() - *feedback_on_screen_since_;
    feedback_on_screen_since_.reset();
    if (action_feedback_task_) action_feedback_task_->cancel();
    action_feedback_task_.reset();
}

void PopoverViewModel::dismiss_action_feedback() {
    if (!visible_action_feedback_) return;
    if (action_feedback_task_) action_feedback_task_->cancel();
    action_feedback_task_.reset();
    begin_change(theme::Motion::overlay);
    set_visible_action_feedback(std::nullopt);
}

void PopoverViewModel::highlight_new_critical_rows(const PopoverSnapshot& previous, const PopoverSnapshot& incoming) {
    const auto keys = newly_critical_keys(previous, incoming);
    if (keys.empty()) return;
    for (const auto& key : keys) {
        highlighted_critical_keys_.insert(key);
        // A row that becomes critical again restarts its highlight.
        if (const auto running = critical_highlight_tasks_.find(key); running != critical_highlight_tasks_.end()) {
            running->second.cancel();
        }
        critical_highlight_tasks_[key] = schedule_guarded(critical_highlight_duration, [key](PopoverViewModel& self) {
            self.highlighted_critical_keys_.erase(key);
            self.critical_highlight_tasks_.erase(key);
            self.begin_change(std::nullopt);
            emit self.highlighted_critical_keys_changed();
        });
    }
    begin_change(std::nullopt);
    emit highlighted_critical_keys_changed();
}

PopoverSnapshot PopoverViewModel::stabilized_display_snapshot(const PopoverSnapshot& incoming) {
    auto decision = app_ui::stabilized_display_snapshot(snapshot_.rows, incoming);
    if (decision.focus_flip == FocusFlip::Hold) {
        queue_delayed_focus_flip(incoming);
    } else {
        cancel_delayed_focus_flip();
    }
    return std::move(decision.display);
}

void PopoverViewModel::queue_delayed_focus_flip(const PopoverSnapshot& incoming) {
    // The newest snapshot that asks for the delay is the one finally shown...
    delayed_focus_snapshot_ = incoming;
    std::optional<std::string> top_key;
    if (!incoming.rows.empty()) top_key = incoming.rows.front().key;
    // ...while the wait runs from the latest change of the incoming top row.
    if (top_key == delayed_focus_top_key_) return;
    delayed_focus_top_key_ = std::move(top_key);
    if (focus_flip_task_) focus_flip_task_->cancel();
    focus_flip_task_ = schedule_guarded(focus_flip_delay_, [](PopoverViewModel& self) {
        self.apply_delayed_focus_flip_if_still_needed();
    });
}

void PopoverViewModel::cancel_delayed_focus_flip() {
    if (focus_flip_task_) focus_flip_task_->cancel();
    focus_flip_task_.reset();
    delayed_focus_snapshot_.reset();
    delayed_focus_top_key_.reset();
}

void PopoverViewModel::apply_delayed_focus_flip_if_still_needed() {
    if (!delayed_focus_snapshot_) return;
    if (snapshot_.selected_detail) return;
    // Judged against what is displayed now, which later snapshots may have changed.
    if (should_delay_focus_flip(snapshot_.rows, delayed_focus_snapshot_->rows)) {
        auto held = std::move(*delayed_focus_snapshot_);
        cancel_delayed_focus_flip();
        commit(std::move(held));
    } else {
        cancel_delayed_focus_flip();
    }
}

void PopoverViewModel::commit(PopoverSnapshot next) {
    const auto motion = commit_motion(snapshot_, next);
    begin_change(motion);
    set_snapshot(std::move(next));
    present_first_undismissed_tooltip(snapshot_);
}

void PopoverViewModel::present_first_undismissed_tooltip(const PopoverSnapshot& snapshot) {
    // A tooltip on show stays until the user dismisses it, whatever the rows do meanwhile.
    if (active_verdict_tooltip_) return;
    auto tooltip = first_undismissed_tooltip(snapshot, tooltip_catalog_, *tooltip_dismissal_store_);
    if (!tooltip) return;
    begin_change(theme::Motion::overlay);
    set_active_verdict_tooltip(std::move(tooltip));
}

std::string PopoverViewModel::active_summary_text() const {
    // The live summary is a verdict on the machine now, which no stopped engine can give.
    if (surface_ == PopoverSurface::Live && !engine_watches(engine_status().state)) {
        return std::string(kUnwatchedHeadline);
    }
    return app_ui::active_summary_text(surface_, snapshot_, advanced_history_, is_advanced_history_loading_);
}

// Change announcements.

void PopoverViewModel::begin_change(std::optional<theme::Motion> motion) {
    motion_ = motion;
    ++motion_serial_;
    emit motion_changed();
}

void PopoverViewModel::set_snapshot(PopoverSnapshot next) {
    snapshot_ = std::move(next);
    snapshot_value_cache_.reset();
    emit snapshot_changed();
    emit active_summary_text_changed();
}

void PopoverViewModel::set_surface(PopoverSurface surface) {
    surface_ = surface;
    emit surface_changed();
    emit active_summary_text_changed();
}

void PopoverViewModel::set_visible_action_feedback(std::optional<ActionFeedbackSnapshot> feedback) {
    visible_action_feedback_ = std::move(feedback);
    emit visible_action_feedback_changed();
}

void PopoverViewModel::set_active_verdict_tooltip(std::optional<VerdictTooltip> tooltip) {
    active_verdict_tooltip_ = std::move(tooltip);
    emit active_verdict_tooltip_changed();
}

void PopoverViewModel::set_advanced_history(AdvancedHistorySnapshot history) {
    advanced_history_ = std::move(history);
    emit advanced_history_changed();
    emit active_summary_text_changed();
}

void PopoverViewModel::set_advanced_history_loading(bool loading) {
    is_advanced_history_loading_ = loading;
    emit advanced_history_loading_changed();
    emit active_summary_text_changed();
}

void PopoverViewModel::set_advanced_history_error(std::optional<std::string> error) {
    advanced_history_error_ = std::move(error);
    emit advanced_history_error_changed();
}

// QML values.

QVariantMap PopoverViewModel::snapshot_value() const {
    if (!snapshot_value_cache_) snapshot_value_cache_ = to_qml(snapshot_).toMap();
    return *snapshot_value_cache_;
}

QString PopoverViewModel::surface_value() const { return from_utf8(to_string(surface_)); }

QVariant PopoverViewModel::active_verdict_tooltip_value() const {
    if (!active_verdict_tooltip_) return {};
    const auto& tooltip = *active_verdict_tooltip_;
    return QVariantMap{{QStringLiteral("id"), from_utf8(tooltip.id)},
                       {QStringLiteral("title"), from_utf8(tooltip.title)},
                       {QStringLiteral("meaning"), from_utf8(tooltip.meaning)},
                       {QStringLiteral("wrong"), from_utf8(tooltip.wrong)},
                       {QStringLiteral("posture"), from_utf8(tooltip.posture)}};
}

QVariant PopoverViewModel::visible_action_feedback_value() const {
    return visible_action_feedback_ ? to_qml(*visible_action_feedback_) : QVariant();
}

QVariant PopoverViewModel::advanced_history_value() const {
    return advanced_history_ ? to_qml(*advanced_history_) : QVariant();
}

QVariant PopoverViewModel::advanced_history_error_value() const {
    return advanced_history_error_ ? QVariant(from_utf8(*advanced_history_error_)) : QVariant();
}

QStringList PopoverViewModel::pending_actions_value() const {
    return string_list(pending_actions_, [](const std::string& key) -> std::string_view { return key; });
}

QStringList PopoverViewModel::pending_commands_value() const {
    return string_list(pending_commands_, [](ShellCommand command) { return to_string(command); });
}

QStringList PopoverViewModel::highlighted_critical_keys_value() const {
    return string_list(highlighted_critical_keys_, [](const std::string& key) -> std::string_view { return key; });
}

QString PopoverViewModel::active_summary_text_value() const { return from_utf8(active_summary_text()); }

QVariant PopoverViewModel::engine_status_value() const {
    const auto text = engine_status_text(engine_status());
    if (!text) return {};
    const QVariantMap feedback{
        {QStringLiteral("id"), QStringLiteral("engine")},
        {QStringLiteral("kind"), text->is_error ? QStringLiteral("error") : QStringLiteral("warning")},
        {QStringLiteral("title"), from_utf8(text->title)},
        {QStringLiteral("message"), from_utf8(text->message)}};
    return QVariantMap{{QStringLiteral("feedback"), feedback},
                       {QStringLiteral("retryLabel"), from_utf8(text->retry_label)}};
}

QString PopoverViewModel::shown_reading_value() const {
    return from_utf8(to_string(shown_reading(engine_status().state)));
}

QVariantMap PopoverViewModel::program_states_value() const {
    QVariantMap states;
    for (const auto& [key, state] : program_states_) {
        states.insert(from_utf8(key), state == ProgramState::Ended ? QStringLiteral("ended") : QStringLiteral("starting"));
    }
    return states;
}

QVariant PopoverViewModel::visible_action_note_value() const {
    return visible_action_note_ ? to_qml(*visible_action_note_) : QVariant();
}

QString PopoverViewModel::motion() const { return motion_ ? theme::motion_name(*motion_) : QString(); }

}  // namespace tembrix::app_ui
