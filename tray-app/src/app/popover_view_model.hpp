// The popover's one state object: the displayed snapshot with its stabilised rows and held-back
// top-row change, the pending marks, the highlights of rows that just became critical, the
// feedback banner, the advanced-history surface and the verdict explanation on offer. Views read
// its properties and call its operations on the GUI thread; only the popover's root view and the
// shell talk to it.
//
// Every change names the motion it carries (`motion`, an animation token name, empty for a plain
// change) and bumps `motionSerial` just before its own change signal, so a view animates each
// change with the token of that change.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/engine_supervisor.hpp"
#include "app/scheduler.hpp"
#include "app/snapshot_application.hpp"
#include "app/verdict_tooltips.hpp"
#include "backend/protocol.hpp"
#include "backend/tembrix_backend.hpp"
#include "models/advanced_history.hpp"
#include "models/popover_snapshot.hpp"
#include "theme/motion.hpp"

namespace tembrix::app_ui {

// What became of a program whose controls may still be on screen.
enum class ProgramState { Ended, Starting };

// The engine settings the Settings window changes, each with a control of its own.
enum class SettingKind { RefreshInterval, StorageMode, EvidenceCapture };
[[nodiscard]] std::string_view to_string(SettingKind setting);

// The engine's refusal of a change of settings, for the control the change was made with.
struct SettingsRefusal {
    SettingKind setting;
    ActionFeedbackSnapshot feedback;
};

class PopoverViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app creates the one popover view model around its backend.")

    Q_PROPERTY(QVariantMap snapshot READ snapshot_value NOTIFY snapshot_changed)
    Q_PROPERTY(QString surface READ surface_value NOTIFY surface_changed)
    // {id, title, meaning, wrong, posture}; undefined when none is offered.
    Q_PROPERTY(QVariant activeVerdictTooltip READ active_verdict_tooltip_value NOTIFY active_verdict_tooltip_changed)
    Q_PROPERTY(QVariant visibleActionFeedback READ visible_action_feedback_value NOTIFY visible_action_feedback_changed)
    Q_PROPERTY(QVariant advancedHistory READ advanced_history_value NOTIFY advanced_history_changed)
    Q_PROPERTY(bool isAdvancedHistoryLoading READ is_advanced_history_loading NOTIFY advanced_history_loading_changed)
    Q_PROPERTY(QVariant advancedHistoryError READ advanced_history_error_value NOTIFY advanced_history_error_changed)
    Q_PROPERTY(QStringList pendingActions READ pending_actions_value NOTIFY pending_actions_changed)
    Q_PROPERTY(QStringList pendingCommands READ pending_commands_value NOTIFY pending_commands_changed)
    Q_PROPERTY(QStringList highlightedCriticalKeys READ highlighted_critical_keys_value NOTIFY highlighted_critical_keys_changed)
    Q_PROPERTY(QString activeSummaryText READ active_summary_text_value NOTIFY active_summary_text_changed)
    // {feedback: {id, kind, title, message}, retryLabel} while the engine is stopped, in the shape
    // of an action feedback so that it takes the banner's look; undefined while it runs.
    Q_PROPERTY(QVariant engineStatus READ engine_status_value NOTIFY engine_status_changed)
    // What the snapshot shown is of (see ShownReading): "current", "last" or "unwatched".
    Q_PROPERTY(QString shownReading READ shown_reading_value NOTIFY engine_status_changed)
    // Set by the view: the feedback banner is on screen (the popover open, the banner in view).
    // A failure's display time runs only meanwhile.
    Q_PROPERTY(bool feedbackOnScreen READ feedback_on_screen WRITE set_feedback_on_screen NOTIFY feedback_on_screen_changed)
    // Set by the view: the pointer rests on the popover, which then holds its controls in place
    // (see SnapshotHold). A program that ended keeps its controls off meanwhile, even when a new
    // process shows under its key: the controls held on screen are still the ended one's.
    Q_PROPERTY(bool pointerResting READ pointer_resting WRITE set_pointer_resting NOTIFY pointer_resting_changed)
    // Counts the snapshots that answered a person's request; it changes just before the
    // snapshot change of each one.
    Q_PROPERTY(int answerSerial READ answer_serial NOTIFY answer_serial_changed)
    // The programs whose controls a resting pointer may still hold on screen although they cannot
    // act, by key: "ended" (the engine names it among the programs of which no process is left)
    // or "starting" (a Restart or a Wrap & capture was sent for it, and the engine does not show
    // the process it started yet). A program shown live again leaves the map; one that merely
    // left the rows, the card or the detail never enters it. An ended program shown live again
    // leaves it only once the pointer no longer rests on the popover.
    Q_PROPERTY(QVariantMap programStates READ program_states_value NOTIFY program_states_changed)
    // The note that a click did nothing, in a banner of its own beside the action's banner;
    // undefined when none is on show.
    Q_PROPERTY(QVariant visibleActionNote READ visible_action_note_value NOTIFY visible_action_note_changed)
    // The answer to a change made in the Settings window that the engine refused, for that
    // window to show beside the control: {setting, id, kind, title, message}, `setting` one of
    // "refreshInterval", "storageMode", "evidenceCapture"; undefined when none. Such a refusal is
    // never also the popover's banner. It stays until the next change is answered or the window
    // dismisses it.
    Q_PROPERTY(QVariant settingsRefusal READ settings_refusal_value NOTIFY settings_refusal_changed)
    Q_PROPERTY(QString motion READ motion NOTIFY motion_changed)
    Q_PROPERTY(int motionSerial READ motion_serial NOTIFY motion_changed)

public:
    // The app passes 10 s and 4 s; without a scheduler the jobs run on Qt timers.
    PopoverViewModel(std::shared_ptr<TembrixBackend> backend, VerdictTooltipCatalog tooltip_catalog,
                     std::shared_ptr<VerdictTooltipDismissalStore> tooltip_dismissal_store,
                     Milliseconds focus_flip_delay, Milliseconds action_feedback_duration,
                     std::shared_ptr<Scheduler> scheduler = nullptr, QObject* parent = nullptr);
    ~PopoverViewModel() override;

    // Lengths of the timed effects that are not constructor arguments.
    static constexpr Milliseconds critical_highlight_duration{2800};
    static constexpr Milliseconds pending_mark_duration{1200};

    // The shell's view of the state.
    [[nodiscard]] const PopoverSnapshot& snapshot() const { return snapshot_; }
    [[nodiscard]] PopoverSurface surface() const { return surface_; }
    [[nodiscard]] const std::optional<VerdictTooltip>& active_verdict_tooltip() const { return active_verdict_tooltip_; }
    [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& visible_action_feedback() const {
        return visible_action_feedback_;
    }
    [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& visible_action_note() const { return visible_action_note_; }
    [[nodiscard]] const std::map<std::string, ProgramState>& program_states() const { return program_states_; }
    [[nodiscard]] const std::optional<SettingsRefusal>& settings_refusal() const { return settings_refusal_; }
    [[nodiscard]] const std::optional<AdvancedHistorySnapshot>& advanced_history() const { return advanced_history_; }
    [[nodiscard]] bool is_advanced_history_loading() const { return is_advanced_history_loading_; }
    [[nodiscard]] const std::optional<std::string>& advanced_history_error() const { return advanced_history_error_; }
    [[nodiscard]] const std::set<std::string>& pending_actions() const { return pending_actions_; }
    [[nodiscard]] const std::set<ShellCommand>& pending_commands() const { return pending_commands_; }
    [[nodiscard]] const std::set<std::string>& highlighted_critical_keys() const { return highlighted_critical_keys_; }
    [[nodiscard]] std::string active_summary_text() const;
    // The token of the latest change; none for a plain one.
    [[nodiscard]] std::optional<theme::Motion> latest_motion() const { return motion_; }
    [[nodiscard]] TembrixBackend& backend() const { return *backend_; }
    [[nodiscard]] const EngineStatus& engine_status() const { return engine_supervisor_->status(); }

    // Operations, as the views and the shell call them.
    void dispatch(const ActionDescriptor& action);
    void send_command(ShellCommand command);
    void update_refresh_interval(double seconds);
    void update_storage_mode(SettingsStorageMode mode);
    void update_evidence_capture_enabled(bool enabled);
    void dismiss_settings_refusal();
    void close_detail();
    // Takes back the question on show (force quit, wrap & capture): gone from the view at once,
    // and its cancel sent to the engine. Nothing when none is on show.
    void cancel_question();
    void open_advanced_history();
    void toggle_advanced_history();
    void load_advanced_history(std::optional<std::string> selected_key);
    void dismiss_active_verdict_tooltip();
    // Hides the feedback banner at once.
    void dismiss_action_feedback();
    [[nodiscard]] bool feedback_on_screen() const { return feedback_on_screen_; }
    void set_feedback_on_screen(bool on_screen);
    [[nodiscard]] bool pointer_resting() const { return pointer_resting_; }
    void set_pointer_resting(bool resting);
    // Starts the engine again after it was given up on or quit by the user.
    void retry_engine() { engine_supervisor_->retry(); }

    // The same operations for QML. Values that do not read (an action that is not an action
    // descriptor, an unknown command or storage-mode word) are refused with a warning.
    Q_INVOKABLE void dispatch(const QVariant& action);
    Q_INVOKABLE void sendCommand(const QString& command);
    Q_INVOKABLE void closeDetail() { close_detail(); }
    Q_INVOKABLE void cancelQuestion() { cancel_question(); }
    Q_INVOKABLE void toggleAdvancedHistory() { toggle_advanced_history(); }
    Q_INVOKABLE void openAdvancedHistory() { open_advanced_history(); }
    // An empty key asks for the list without a selected offender.
    Q_INVOKABLE void loadAdvancedHistory(const QString& selectedKey);
    Q_INVOKABLE void dismissActiveVerdictTooltip() { dismiss_active_verdict_tooltip(); }
    Q_INVOKABLE void dismissActionFeedback() { dismiss_action_feedback(); }
    Q_INVOKABLE void dismissActionNote();
    Q_INVOKABLE void updateRefreshInterval(double seconds) { update_refresh_interval(seconds); }
    Q_INVOKABLE void updateStorageMode(const QString& mode);
    Q_INVOKABLE void updateEvidenceCaptureEnabled(bool enabled) { update_evidence_capture_enabled(enabled); }
    Q_INVOKABLE void dismissSettingsRefusal() { dismiss_settings_refusal(); }
    // Opens a row's detail: "select_detail" straight to the backend, with no pending mark.
    Q_INVOKABLE void selectDetail(const QString& key);
    Q_INVOKABLE void retryEngine() { retry_engine(); }

signals:
    void snapshot_changed();
    void surface_changed();
    void active_verdict_tooltip_changed();
    void visible_action_feedback_changed();
    void advanced_history_changed();
    void advanced_history_loading_changed();
    void advanced_history_error_changed();
    void pending_actions_changed();
    void pending_commands_changed();
    void highlighted_critical_keys_changed();
    void active_summary_text_changed();
    void engine_status_changed();
    void feedback_on_screen_changed();
    void pointer_resting_changed();
    void answer_serial_changed();
    void program_states_changed();
    void visible_action_note_changed();
    void settings_refusal_changed();
    void motion_changed();

private:
    // Snapshot application (snapshot_application side of the class).
    // `unread`: the snapshot is a new engine's from before it read the machine; it is not shown.
    void apply(const PopoverSnapshot& incoming, bool unread = false);
    // A new engine knows nothing of the detail open with the engine before it: its first reading
    // asks it for that detail again, and carries the detail as last shown until it answers. While
    // the program runs the detail comes back; the new engine knows nothing of the processes of
    // the one before, so a detail it does not bring back closes without being called ended.
    PopoverSnapshot with_detail_reopened(const PopoverSnapshot& incoming);
    void present_action_feedback_if_needed(const PopoverSnapshot& incoming);
    // Shows the local edit `next` of a change of settings about to be sent, and waits for its answer.
    void show_settings_change(SettingKind setting, PopoverSnapshot next);
    // Takes the answer to the oldest change of settings unanswered: a new error it brings while
    // the change is not in force is that change's refusal, kept for the Settings window and never
    // shown as the popover's banner. A snapshot of a new engine drops the changes the old one
    // left unanswered.
    void take_settings_answer(const PopoverSnapshot& incoming, bool answers_request, bool unread);
    void set_settings_refusal(std::optional<SettingsRefusal> refusal);
    // Shows the note that a click did nothing in its own banner for the banner's display time.
    void present_action_note(const ActionFeedbackSnapshot& note);
    // Learns from a delivered snapshot which programs ended or start again (see programStates).
    void follow_program_states(const PopoverSnapshot& previous, const PopoverSnapshot& incoming, bool answers_request);
    // Takes out of `states` the programs of `live` that run again, but for a relaunch not yet
    // answered and, while the pointer rests, a program that ended.
    void release_running_programs(std::map<std::string, ProgramState>& states, const std::set<std::string>& live);
    void set_program_states(std::map<std::string, ProgramState> states);
    // Arms the job that hides the banner on show after what is left of its display time; a
    // failure's time runs only while it is on screen.
    void arm_feedback_hide();
    void highlight_new_critical_rows(const PopoverSnapshot& previous, const PopoverSnapshot& incoming);
    PopoverSnapshot stabilized_display_snapshot(const PopoverSnapshot& incoming);
    void queue_delayed_focus_flip(const PopoverSnapshot& incoming);
    void cancel_delayed_focus_flip();
    void apply_delayed_focus_flip_if_still_needed();
    void commit(PopoverSnapshot next);
    void present_first_undismissed_tooltip(const PopoverSnapshot& snapshot);
    void finish_advanced_history(std::uint64_t token, bool had_key, TembrixBackend::AdvancedHistoryResult result);

    // One change transaction: the motion that the changes after it carry, until the next one.
    void begin_change(std::optional<theme::Motion> motion);
    // Setters that store a value and announce it.
    void set_snapshot(PopoverSnapshot next);
    void set_surface(PopoverSurface surface);
    void set_visible_action_feedback(std::optional<ActionFeedbackSnapshot> feedback);
    void set_active_verdict_tooltip(std::optional<VerdictTooltip> tooltip);
    void set_advanced_history(AdvancedHistorySnapshot history);
    void set_advanced_history_loading(bool loading);
    void set_advanced_history_error(std::optional<std::string> error);
    // Runs `job(*this)` after `delay` if this view model still exists then; a job acts on the
    // state as it is when it runs, never on a copy taken when it was armed.
    template <typename Job>
    JobHandle schedule_guarded(Milliseconds delay, Job job);

    // QML values, built on read.
    [[nodiscard]] QVariantMap snapshot_value() const;
    [[nodiscard]] QString surface_value() const;
    [[nodiscard]] QVariant active_verdict_tooltip_value() const;
    [[nodiscard]] QVariant visible_action_feedback_value() const;
    [[nodiscard]] QVariant advanced_history_value() const;
    [[nodiscard]] QVariantMap program_states_value() const;
    [[nodiscard]] QVariant visible_action_note_value() const;
    [[nodiscard]] QVariant settings_refusal_value() const;
    [[nodiscard]] QVariant advanced_history_error_value() const;
    [[nodiscard]] QStringList pending_actions_value() const;
    [[nodiscard]] QStringList pending_commands_value() const;
    [[nodiscard]] QStringList highlighted_critical_keys_value() const;
    [[nodiscard]] QString active_summary_text_value() const;
    [[nodiscard]] QVariant engine_status_value() const;
    [[nodiscard]] QString shown_reading_value() const;
    [[nodiscard]] QString motion() const;
    [[nodiscard]] int motion_serial() const { return motion_serial_; }
    [[nodiscard]] int answer_serial() const { return answer_serial_; }

    // Published state.
    PopoverSnapshot snapshot_;
    std::set<std::string> pending_actions_;
    std::set<ShellCommand> pending_commands_;
    std::set<std::string> highlighted_critical_keys_;
    std::optional<ActionFeedbackSnapshot> visible_action_feedback_;
    PopoverSurface surface_ = PopoverSurface::Live;
    std::optional<AdvancedHistorySnapshot> advanced_history_;
    bool is_advanced_history_loading_ = false;
    std::optional<std::string> advanced_history_error_;
    std::optional<VerdictTooltip> active_verdict_tooltip_;

    // Fixed at construction.
    std::shared_ptr<TembrixBackend> backend_;
    VerdictTooltipCatalog tooltip_catalog_;
    std::shared_ptr<VerdictTooltipDismissalStore> tooltip_dismissal_store_;
    Milliseconds focus_flip_delay_;
    Milliseconds action_feedback_duration_;
    std::shared_ptr<Scheduler> scheduler_;
    std::unique_ptr<EngineSupervisor> engine_supervisor_;

    PopoverSnapshot latest_backend_snapshot_;
    std::map<std::string, JobHandle> critical_highlight_tasks_;
    std::optional<PopoverSnapshot> delayed_focus_snapshot_;
    std::optional<std::string> delayed_focus_top_key_;
    std::optional<JobHandle> focus_flip_task_;
    std::optional<std::uint64_t> advanced_history_request_token_;
    std::uint64_t next_request_token_ = 0;
    std::optional<JobHandle> action_feedback_task_;
    bool feedback_on_screen_ = false;
    // How long the banner on show has been on screen before the current stretch, and since when
    // it is on screen now.
    Milliseconds feedback_seen_for_{0};
    std::optional<Milliseconds> feedback_on_screen_since_;
    std::optional<std::string> last_presented_action_feedback_id_;

    std::map<std::string, ProgramState> program_states_;
    bool pointer_resting_ = false;
    // The programs a Restart or a Wrap & capture was sent for (both end the program and start
    // it again), until they are shown live again.
    std::set<std::string> restarts_sent_;
    // Those of them whose action the engine has not answered yet. Requests are answered in
    // the order sent: the first answer after the action is taken for its own.
    std::set<std::string> restarts_unanswered_;
    // The target of the latest action sent, which the next answer concerns.
    std::optional<std::string> last_action_target_;
    // The detail that was open when the engine stopped, to ask the next engine for.
    std::optional<std::string> detail_to_reopen_;
    std::optional<ActionFeedbackSnapshot> visible_action_note_;
    std::optional<JobHandle> action_note_task_;
    // The changes of settings sent and not yet answered, oldest first, with the values their local
    // edits showed. Requests are answered in the order sent.
    struct SettingsChangeSent {
        SettingKind setting;
        std::uint64_t refresh_interval_ms = 0;
        SettingsSnapshot settings;
    };
    std::deque<SettingsChangeSent> settings_changes_sent_;
    std::optional<SettingsRefusal> settings_refusal_;

    // The next snapshot delivered answers a person's request.
    bool answer_due_ = false;
    int answer_serial_ = 0;

    std::optional<theme::Motion> motion_;
    int motion_serial_ = 0;
    // The snapshot's QML value, rebuilt on the first read after a change.
    mutable std::optional<QVariantMap> snapshot_value_cache_;
};

template <typename Job>
JobHandle PopoverViewModel::schedule_guarded(Milliseconds delay, Job job) {
    return scheduler_->schedule(delay, [self = QPointer<PopoverViewModel>(this), job = std::move(job)]() mutable {
        if (self) job(*self);
    });
}

}  // namespace tembrix::app_ui
