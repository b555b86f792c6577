// The view model's timed and stateful behaviour, driven by a scripted backend and a manual
// clock: the held-back top row, highlights, the feedback banner, pending marks, the advanced
// history's requests, the settings operations, tooltips, and replies that outlive the model.
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "app/popover_view_model.hpp"
#include "contract/texts.hpp"
#include "view_model_fixtures.hpp"
#include "qt_test_main.hpp"

using namespace std::chrono_literals;
using namespace tembrix::app_ui;
using tembrix::test::deliver_queued;
using tembrix::test::keys_of;
using tembrix::test::row;
using tembrix::test::ScriptedBackend;
using tembrix::test::snapshot_with;

namespace {

using Keys = std::vector<std::string>;
using Calls = std::vector<std::string>;

const auto tooltip_text = "[suspect]\ntitle=S\nmeaning=m\nwrong=w\nposture=p\n"
                          "[watch]\ntitle=W\nmeaning=m\nwrong=w\nposture=p\n";

// One view model over a scripted backend and a manual clock, with the app's two durations.
struct Harness {
    explicit Harness(PopoverSnapshot initial, VerdictTooltipCatalog catalog = {})
        : backend(std::make_shared<ScriptedBackend>(std::move(initial))),
          scheduler(std::make_shared<ManualScheduler>()),
          store(std::make_shared<MemoryVerdictTooltipDismissalStore>()),
          model(std::make_unique<PopoverViewModel>(backend, std::move(catalog), store, 10s, 4s, scheduler)) {
        deliver_queued();
    }

    void publish(PopoverSnapshot snapshot) {
        backend->publish(std::move(snapshot));
        deliver_queued();
    }
    void answer(PopoverSnapshot snapshot) {
        backend->answer(std::move(snapshot));
        deliver_queued();
    }
    [[nodiscard]] Keys shown_keys() const { return keys_of(model->snapshot().rows); }
    [[nodiscard]] QString motion() const { return model->property("motion").toString(); }

    std::shared_ptr<ScriptedBackend> backend;
    std::shared_ptr<ManualScheduler> scheduler;
    std::shared_ptr<MemoryVerdictTooltipDismissalStore> store;
    std::unique_ptr<PopoverViewModel> model;
};

PopoverSnapshot rows_snapshot(std::initializer_list<const char*> keys) {
    std::vector<FindingSnapshot> rows;
    for (const auto* key : keys) rows.push_back(row(key));
    return snapshot_with(std::move(rows));
}

PopoverSnapshot with_feedback(PopoverSnapshot snapshot, std::string id) {
    snapshot.action_feedback = ActionFeedbackSnapshot{std::move(id), ActionFeedbackKind::Success, "Done", "ok"};
    return snapshot;
}

PopoverSnapshot with_severity(FindingSeverity severity) {
    return snapshot_with({row("a", severity)});
}

const ActionDescriptor restart{"restart", "Restart", ActionStyle::Primary, "com.example"};

}  // namespace

class PopoverViewModelTest : public QObject {
    Q_OBJECT

private slots:
    void focus_flip_is_held_then_committed_in_the_held_snapshots_order();
    void an_answer_is_announced_just_before_its_snapshot();
    void focus_flip_wait_restarts_when_the_incoming_top_changes();
    void focus_flip_is_dropped_when_the_displayed_top_disappears();
    void focus_flip_waits_with_a_detail_open();
    void critical_highlight_lasts_and_restarts_on_a_new_trigger();
    void feedback_banner_is_shown_once_per_id();
    void newer_feedback_replaces_the_banner_with_its_full_time();
    void a_failure_banner_stays_until_it_has_been_on_screen_for_its_time();
    void pending_marks_end_with_the_next_snapshot_or_their_timer();
    void repeated_snapshot_commits_quietly();
    void stale_advanced_history_reply_is_dropped();
    void advanced_history_surface_and_errors();
    void replies_and_timers_after_destruction_are_ignored();
    void refresh_interval_no_op_rule();
    void storage_mode_and_capture_are_edited_locally();
    void close_detail_dismisses_locally_and_tells_the_engine();
    void programs_that_end_or_start_again_are_followed_by_key();
    void a_program_has_ended_only_once_the_engine_names_it_data();
    void a_program_has_ended_only_once_the_engine_names_it();
    void a_note_that_nothing_was_done_stands_beside_the_actions_banner();
    void tooltip_stays_until_dismissed_then_the_next_follows();
    void a_replaced_engine_shows_nothing_until_it_has_read_the_machine();
    void the_detail_open_when_the_engine_stopped_is_asked_of_the_next_one();
    void while_no_engine_watches_the_summary_says_so_and_the_last_reading_stays();
};

void PopoverViewModelTest::focus_flip_is_held_then_committed_in_the_held_snapshots_order() {
    Harness h(rows_snapshot({"a", "b"}));
    h.publish(rows_snapshot({"b", "a", "c"}));
    QCOMPARE(h.shown_keys(), (Keys{"a", "b", "c"}));

    h.scheduler->advance(6s);
    // Same incoming top: the newest snapshot is held, the wait keeps its timing.
    auto newest = rows_snapshot({"b", "a", "c", "d"});
    newest.summary_text = "newest";
    h.publish(newest);
    QCOMPARE(h.shown_keys(), (Keys{"a", "b", "c", "d"}));
    QCOMPARE(h.model->snapshot().summary_text, std::string("newest"));

    h.scheduler->advance(3999ms);
    QCOMPARE(h.shown_keys(), (Keys{"a", "b", "c", "d"}));
    h.scheduler->advance(1ms);
    QCOMPARE(h.shown_keys(), (Keys{"b", "a", "c", "d"}));
    QCOMPARE(h.motion(), QStringLiteral("shellRefresh"));

    // A later snapshot in the same order commits with no hold at all.
    h.publish(rows_snapshot({"b", "a", "c", "d"}));
    QCOMPARE(h.scheduler->waiting(), std::size_t{0});
}

// The popover lets the answer to a person's request through whole: it learns which snapshot that
// is from the answer count, which changes just before the snapshot and never for a poll.
void PopoverViewModelTest::an_answer_is_announced_just_before_its_snapshot() {
    Harness h(rows_snapshot({"a"}));
    QStringList order;
    QObject::connect(h.model.get(), &PopoverViewModel::answer_serial_changed, [&] { order.push_back("answer"); });
    QObject::connect(h.model.get(), &PopoverViewModel::snapshot_changed, [&] { order.push_back("snapshot"); });
    h.publish(rows_snapshot({"a", "b"}));
    QCOMPARE(order, QStringList{"snapshot"});
    h.answer(rows_snapshot({"a", "c"}));
    QCOMPARE(order, (QStringList{"snapshot", "answer", "snapshot"}));
    QCOMPARE(h.model->property("answerSerial").toInt(), 1);
    // A poll already on its way when the request went out arrives first, unmarked.
    h.backend->publish(rows_snapshot({"a", "d"}));
    h.backend->answer(rows_snapshot({"a", "e"}));
    deliver_queued();
    QCOMPARE(order, (QStringList{"snapshot", "answer", "snapshot", "snapshot", "answer", "snapshot"}));
    QCOMPARE(h.model->property("answerSerial").toInt(), 2);
}

void PopoverViewModelTest::focus_flip_wait_restarts_when_the_incoming_top_changes() {
    auto critical = rows_snapshot({"a", "b"});
    Harness h(critical);
    h.publish(rows_snapshot({"b", "a"}));
    h.scheduler->advance(6s);
    auto c_first = rows_snapshot({"c", "a", "b"});
    c_first.global_tone = SnapshotTone::Critical;
    h.publish(c_first);
    QCOMPARE(h.shown_keys(), (Keys{"a", "b", "c"}));
    h.scheduler->advance(9999ms);
    QCOMPARE(h.shown_keys(), (Keys{"a", "b", "c"}));
    h.scheduler->advance(1ms);
    QCOMPARE(h.shown_keys(), (Keys{"c", "a", "b"}));
    QCOMPARE(h.motion(), QStringLiteral("shellEmphasis"));
}

void PopoverViewModelTest::focus_flip_is_dropped_when_the_displayed_top_disappears() {
    Harness h(rows_snapshot({"a", "b"}));
    h.publish(rows_snapshot({"b", "a"}));
    h.publish(rows_snapshot({"b", "c"}));
    QCOMPARE(h.shown_keys(), (Keys{"b", "c"}));
    h.publish(rows_snapshot({}));
    QCOMPARE(h.shown_keys(), Keys{});
    const auto serial = h.model->property("motionSerial").toInt();
    h.scheduler->advance(20s);
    QCOMPARE(h.shown_keys(), Keys{});
    QCOMPARE(h.model->property("motionSerial").toInt(), serial);
}

void PopoverViewModelTest::focus_flip_waits_with_a_detail_open() {
    Harness h(rows_snapshot({"a", "b"}));
    auto with_detail = rows_snapshot({"b", "a"});
    with_detail.selected_detail = ScenarioLibrary::detail("b", FindingSeverity::Suspect);
    h.publish(with_detail);
    QCOMPARE(h.shown_keys(), (Keys{"a", "b"}));
    QCOMPARE(h.motion(), QStringLiteral("detail"));
    h.scheduler->advance(60s);
    QCOMPARE(h.shown_keys(), (Keys{"a", "b"}));
}

void PopoverViewModelTest::critical_highlight_lasts_and_restarts_on_a_new_trigger() {
    Harness h(with_severity(FindingSeverity::Suspect));
    const std::set<std::string> a{"a"};
    h.publish(with_severity(FindingSeverity::Critical));
    QCOMPARE(h.model->highlighted_critical_keys(), a);
    h.scheduler->advance(2s);
    // Staying critical triggers nothing; dropping keeps the highlight; returning restarts it.
    h.publish(with_severity(FindingSeverity::Critical));
    h.publish(with_severity(FindingSeverity::Suspect));
    QCOMPARE(h.model->highlighted_critical_keys(), a);
    h.scheduler->advance(500ms);
    h.publish(with_severity(FindingSeverity::Critical));
    h.scheduler->advance(2799ms);
    QCOMPARE(h.model->highlighted_critical_keys(), a);
    QCOMPARE(h.model->property("highlightedCriticalKeys").toStringList(), QStringList{"a"});
    h.scheduler->advance(1ms);
    QVERIFY(h.model->highlighted_critical_keys().empty());
}

void PopoverViewModelTest::feedback_banner_is_shown_once_per_id() {
    // The backend's current value counts as a delivery: its feedback shows.
    Harness h(with_feedback(rows_snapshot({"a"}), "f1"));
    QCOMPARE(h.model->visible_action_feedback().value().id, std::string("f1"));
    h.scheduler->advance(2s);
    h.publish(with_feedback(rows_snapshot({"a"}), "f1"));
    h.scheduler->advance(1999ms);
    QVERIFY(h.model->visible_action_feedback());
    h.scheduler->advance(1ms);
    QVERIFY(!h.model->visible_action_feedback());
    QVERIFY(!h.model->property("visibleActionFeedback").isValid());
    for (int i = 0; i < 3; ++i) h.publish(with_feedback(rows_snapshot({"a"}), "f1"));
    QVERIFY(!h.model->visible_action_feedback());
}

// At 1024x700 a failure's banner below the fold, or in a closed popover, would go unseen in its
// 4 s: its time runs only while the view says it is on screen, and a person can dismiss it.
// Other banners keep their plain 4 s.
void PopoverViewModelTest::a_failure_banner_stays_until_it_has_been_on_screen_for_its_time() {
    Harness h(rows_snapshot({"a"}));
    auto failed = with_feedback(rows_snapshot({"a"}), "f1");
    failed.action_feedback->kind = ActionFeedbackKind::Error;
    h.publish(failed);
    h.scheduler->advance(std::chrono::minutes(5));
    QVERIFY(h.model->visible_action_feedback());

    h.model->set_feedback_on_screen(true);
    h.scheduler->advance(3s);
    h.model->set_feedback_on_screen(false);
    h.scheduler->advance(std::chrono::minutes(5));
    QVERIFY(h.model->visible_action_feedback());
    h.model->set_feedback_on_screen(true);
    h.scheduler->advance(999ms);
    QVERIFY(h.model->visible_action_feedback());
    h.scheduler->advance(1ms);
    QVERIFY(!h.model->visible_action_feedback());

    // A newer failure starts its time afresh, on screen from the start; dismissed, it goes.
    auto again = with_feedback(rows_snapshot({"a"}), "f2");
    again.action_feedback->kind = ActionFeedbackKind::Error;
    h.publish(again);
    h.scheduler->advance(3s);
    QVERIFY(h.model->visible_action_feedback());
    h.model->dismiss_action_feedback();
    QVERIFY(!h.model->visible_action_feedback());
    h.scheduler->advance(2s);
    QVERIFY(!h.model->visible_action_feedback());

    // A success goes after its 4 s wherever it is.
    h.model->set_feedback_on_screen(false);
    h.publish(with_feedback(rows_snapshot({"a"}), "f3"));
    h.scheduler->advance(4s);
    QVERIFY(!h.model->visible_action_feedback());
}

void PopoverViewModelTest::newer_feedback_replaces_the_banner_with_its_full_time() {
    Harness h(rows_snapshot({"a"}));
    QVERIFY(!h.model->visible_action_feedback());
    h.publish(with_feedback(rows_snapshot({"a"}), "f1"));
    h.scheduler->advance(3s);
    h.publish(with_feedback(rows_snapshot({"a"}), "f2"));
    QCOMPARE(h.model->visible_action_feedback().value().id, std::string("f2"));
    // Without feedback the banner stays.
    h.publish(rows_snapshot({"a"}));
    h.scheduler->advance(3999ms);
    QCOMPARE(h.model->visible_action_feedback().value().id, std::string("f2"));
    h.scheduler->advance(1ms);
    QVERIFY(!h.model->visible_action_feedback());
}

void PopoverViewModelTest::pending_marks_end_with_the_next_snapshot_or_their_timer() {
    Harness h(rows_snapshot({"a"}));
    QSignalSpy commands_changed(h.model.get(), &PopoverViewModel::pending_commands_changed);
    h.model->dispatch(restart);
    h.model->send_command(ShellCommand::ExportReport);
    QCOMPARE(h.model->property("pendingActions").toStringList(), QStringList{"restart::com.example"});
    QCOMPARE(h.model->property("pendingCommands").toStringList(), QStringList{"export_report"});
    QCOMPARE(h.backend->calls, (Calls{"action restart com.example", "command export_report"}));

    h.publish(rows_snapshot({"a"}));
    QVERIFY(h.model->pending_actions().empty());
    QVERIFY(h.model->pending_commands().empty());

    // Pressed again, and again a second later: the first press's timer ends the mark.
    h.model->dispatch(restart);
    h.scheduler->advance(1s);
    h.model->dispatch(restart);
    h.model->send_command(ShellCommand::Quit);
    h.scheduler->advance(199ms);
    QCOMPARE(h.model->pending_actions().size(), std::size_t{1});
    h.scheduler->advance(1ms);
    QVERIFY(h.model->pending_actions().empty());
    QCOMPARE(h.model->pending_commands().size(), std::size_t{1});
    h.scheduler->advance(1s);
    QVERIFY(h.model->pending_commands().empty());

    // An applied snapshot announces the emptied sets even when nothing was pending.
    commands_changed.clear();
    h.publish(rows_snapshot({"a"}));
    QCOMPARE(commands_changed.count(), 1);
}

void PopoverViewModelTest::repeated_snapshot_commits_quietly() {
    Harness h(rows_snapshot({"a"}));
    QSignalSpy snapshot_changed(h.model.get(), &PopoverViewModel::snapshot_changed);
    h.publish(rows_snapshot({"a"}));
    QCOMPARE(snapshot_changed.count(), 1);
    QCOMPARE(h.motion(), QString());
    QVERIFY(!h.model->latest_motion());
}

void PopoverViewModelTest::stale_advanced_history_reply_is_dropped() {
    Harness h(rows_snapshot({"a"}));
    h.model->load_advanced_history(std::nullopt);
    h.model->load_advanced_history(std::string("chrome"));
    QCOMPARE(h.backend->calls, (Calls{"history -", "history chrome"}));
    QCOMPARE(h.backend->history_requests.size(), std::size_t{2});

    h.backend->history_requests[0](tembrix::test::history_with(2));
    QVERIFY(h.model->is_advanced_history_loading());
    QVERIFY(!h.model->advanced_history());

    h.backend->history_requests[1](std::unexpected(BackendRequestError{"engine said no"}));
    QVERIFY(!h.model->is_advanced_history_loading());
    QVERIFY(!h.model->advanced_history());
    QCOMPARE(h.model->property("advancedHistoryError").toString(), QStringLiteral("engine said no"));
}

void PopoverViewModelTest::advanced_history_surface_and_errors() {
    Harness h(rows_snapshot({"a"}));
    h.model->toggle_advanced_history();
    QCOMPARE(h.model->property("surface").toString(), QStringLiteral("advanced"));
    QCOMPARE(h.model->property("activeSummaryText").toString(), QStringLiteral("LOADING ADVANCED HISTORY"));
    h.backend->history_requests.back()(tembrix::test::history_with(3));
    QCOMPARE(h.motion(), QStringLiteral("shellRefresh"));
    QCOMPARE(h.model->property("activeSummaryText").toString(), QStringLiteral("3 RECURRING ISSUES"));

    // Selecting after an error keeps the error until that reply; its success clears it.
    h.model->load_advanced_history(std::string("x"));
    h.backend->history_requests.back()(std::unexpected(BackendRequestError{"gone"}));
    h.model->load_advanced_history(std::string("chrome"));
    QVERIFY(h.model->advanced_history_error());
    h.backend->history_requests.back()(ScenarioLibrary::advanced_history_detail("com.google.Chrome"));
    QVERIFY(!h.model->advanced_history_error());
    QCOMPARE(h.motion(), QStringLiteral("detail"));

    // Leaving with a load outstanding: the error clears at once, the late reply still lands.
    h.model->load_advanced_history(std::string("y"));
    h.backend->history_requests.back()(std::unexpected(BackendRequestError{"again"}));
    h.model->load_advanced_history(std::nullopt);
    QVERIFY(!h.model->advanced_history_error());
    h.model->toggle_advanced_history();
    QCOMPARE(h.model->surface(), PopoverSurface::Live);
    QCOMPARE(h.motion(), QStringLiteral("detailDismiss"));
    QVERIFY(h.model->is_advanced_history_loading());
    h.backend->history_requests.back()(tembrix::test::history_with(1));
    QVERIFY(!h.model->is_advanced_history_loading());
    QCOMPARE(h.model->advanced_history().value().offenders.size(), std::size_t{1});
    QCOMPARE(h.model->active_summary_text(), h.model->snapshot().summary_text);
}

void PopoverViewModelTest::replies_and_timers_after_destruction_are_ignored() {
    Harness h(rows_snapshot({"a", "b"}));
    h.model->load_advanced_history(std::nullopt);
    h.model->dispatch(restart);
    h.backend->publish(rows_snapshot({"b", "a"}));  // queued, not yet delivered
    h.model.reset();
    h.backend->history_requests.front()(tembrix::test::history_with(1));
    deliver_queued();
    h.scheduler->advance(60s);
    h.backend->publish(rows_snapshot({"a"}));
    deliver_queued();
    QCOMPARE(h.backend->calls, (Calls{"history -", "action restart com.example"}));
}

void PopoverViewModelTest::refresh_interval_no_op_rule() {
    auto initial = rows_snapshot({"a"});
    initial.refresh_interval_ms = 2000;
    Harness h(initial);
    h.model->update_refresh_interval(2.0);
    h.model->update_refresh_interval(2.0004);  // rounds to the 2000 ms already shown
    QVERIFY(h.backend->calls.empty());

    h.model->update_refresh_interval(1.2345);
    QCOMPARE(h.model->snapshot().refresh_interval_ms, std::uint64_t{1235});
    QCOMPARE(h.motion(), QStringLiteral("settings"));
    h.model->update_refresh_interval(0.2);
    QCOMPARE(h.model->snapshot().refresh_interval_ms, std::uint64_t{500});
    QCOMPARE(h.backend->refresh_seconds, (std::vector<double>{1.2345, 0.5}));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a number"));
    h.model->update_refresh_interval(std::numeric_limits<double>::quiet_NaN());
    QCOMPARE(h.backend->refresh_seconds.size(), std::size_t{2});
}

void PopoverViewModelTest::storage_mode_and_capture_are_edited_locally() {
    auto initial = rows_snapshot({"a"});
    initial.settings = updated_settings(fallback_settings(), SettingsStorageMode::Balanced, true);
    Harness h(initial);
    h.model->update_storage_mode(SettingsStorageMode::Balanced);
    h.model->update_evidence_capture_enabled(true);
    QVERIFY(h.backend->calls.empty());

    h.model->update_storage_mode(SettingsStorageMode::DeepInvestigation);
    QCOMPARE(h.model->snapshot().settings, updated_settings(initial.settings, SettingsStorageMode::DeepInvestigation, std::nullopt));
    h.model->update_evidence_capture_enabled(false);
    QCOMPARE(h.model->snapshot().settings.storage_mode, SettingsStorageMode::DeepInvestigation);
    QVERIFY(!h.model->snapshot().settings.evidence_capture_enabled);
    QCOMPARE(h.backend->calls, (Calls{"storage deep_investigation", "capture false"}));

    // The next snapshot replaces the local edit with what the engine reports.
    h.publish(initial);
    QCOMPARE(h.model->snapshot().settings, initial.settings);
}

void PopoverViewModelTest::close_detail_dismisses_locally_and_tells_the_engine() {
    Harness h(rows_snapshot({"a"}));
    // The detail on screen may be one the engine has closed already (its program ended under a
    // resting pointer): Back still answers at once, so that the view lets the closed layout in,
    // and tells the engine.
    QSignalSpy answers(h.model.get(), &PopoverViewModel::answer_serial_changed);
    QSignalSpy changes(h.model.get(), &PopoverViewModel::snapshot_changed);
    h.model->close_detail();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(h.backend->calls, (Calls{"action dismiss_detail "}));
    h.backend->calls.clear();

    auto opened = ScenarioLibrary::detail_opened();
    const ActionDescriptor action{"x", "X", ActionStyle::Destructive, "k"};
    opened.destructive_confirmation = DestructiveConfirmationSnapshot{"Force quit?", "m", action, action};
    h.publish(opened);
    const auto key = opened.selected_detail->key;
    h.model->close_detail();
    QVERIFY(!h.model->snapshot().selected_detail);
    QVERIFY(!h.model->snapshot().destructive_confirmation);
    QCOMPARE(h.motion(), QStringLiteral("detailDismiss"));
    QCOMPARE(h.backend->calls, (Calls{"action dismiss_detail " + key}));
    QVERIFY(h.model->pending_actions().empty());
}

namespace {

PopoverSnapshot detail_of(const std::string& key) {
    PopoverSnapshot snapshot = ScenarioLibrary::detail_opened();
    snapshot.rows.clear();
    snapshot.incident.key.reset();
    snapshot.relief.reset();
    snapshot.selected_detail->key = key;
    return snapshot;
}

PopoverSnapshot nothing_of(const std::string& key) {
    PopoverSnapshot snapshot = detail_of(key);
    snapshot.selected_detail.reset();
    return snapshot;
}

PopoverSnapshot named_ended(PopoverSnapshot snapshot, const std::string& key) {
    snapshot.ended_program_keys = {key};
    return snapshot;
}

PopoverSnapshot fed_back(PopoverSnapshot snapshot, std::string id, ActionFeedbackKind kind, std::string title) {
    snapshot.action_feedback = ActionFeedbackSnapshot{std::move(id), kind, std::move(title), "m"};
    return snapshot;
}

std::map<std::string, ProgramState> state_of(const std::string& key, ProgramState state) { return {{key, state}}; }

}  // namespace

// Which programs of the controls held on screen cannot be acted on: one the engine names among
// the programs of which no process is left, and one restarted or relaunched under the tracer
// until the engine shows it again. A program shown live again (in the detail, a row, the card)
// is running. A detail the engine closed, a relaunch that failed and a note that nothing was done
// say nothing of their own: only the engine's list of ended programs does.
void PopoverViewModelTest::programs_that_end_or_start_again_are_followed_by_key() {
    using enum ProgramState;
    const std::string k = "/opt/bin/slowleak";
    {
        Harness h(detail_of(k));
        // Closed by the engine while the program runs on elsewhere (another copy, another key).
        h.publish(nothing_of(k));
        QVERIFY(h.model->program_states().empty());
        h.publish(named_ended(nothing_of(k), k));
        QCOMPARE(h.model->program_states(), state_of(k, Ended));
        QCOMPARE(h.model->property("programStates").toMap().value(QString::fromStdString(k)).toString(),
                 QStringLiteral("ended"));
        // Off the engine's list again (forgotten, or a copy started that shows nowhere yet): what
        // is held of the program that ended still has.
        h.publish(nothing_of(k));
        QCOMPARE(h.model->program_states(), state_of(k, Ended));
        auto again = rows_snapshot({"x"});
        again.rows.front().key = k;
        h.publish(again);
        QVERIFY(h.model->program_states().empty());
    }
    {
        Harness h(detail_of(k));
        h.model->close_detail();
        h.answer(nothing_of(k));
        QVERIFY(h.model->program_states().empty());
    }
    // A Restart and a confirmed Wrap & capture both end the program and start it again: one rule.
    for (const std::string id : {"restart", "confirm_wrap_capture"}) {
        const ActionDescriptor relaunch{id, "Relaunch", ActionStyle::Warning, k};
        {
            // Its answer shows no process yet, nor do the polls after it, until the engine shows
            // the process started; the engine naming the program ended meanwhile changes nothing.
            Harness h(detail_of(k));
            h.model->dispatch(relaunch);
            h.answer(fed_back(named_ended(nothing_of(k), k), "feedback-1", ActionFeedbackKind::Success, "Relaunched"));
            QCOMPARE(h.model->program_states(), state_of(k, Starting));
            h.publish(fed_back(nothing_of(k), "feedback-1", ActionFeedbackKind::Success, "Relaunched"));
            QCOMPARE(h.model->program_states(), state_of(k, Starting));
            h.publish(detail_of(k));
            QVERIFY(h.model->program_states().empty());
            // Once shown again, the program ends like any other.
            h.publish(nothing_of(k));
            QVERIFY(h.model->program_states().empty());
            h.publish(named_ended(nothing_of(k), k));
            QCOMPARE(h.model->program_states(), state_of(k, Ended));
        }
        {
            // The process on screen is being ended from the moment the action goes out: the polls
            // answered before it still show that process, and do not turn its controls back on.
            Harness h(detail_of(k));
            h.model->dispatch(relaunch);
            QCOMPARE(h.model->program_states(), state_of(k, Starting));
            h.publish(detail_of(k));
            QCOMPARE(h.model->program_states(), state_of(k, Starting));
            // Answered with the new process in its group at once.
            h.answer(detail_of(k));
            QVERIFY(h.model->program_states().empty());
        }
        // A relaunch that failed starts nothing. The program it names has ended only when the
        // engine says so (it ended the program and could not start it again); otherwise a copy
        // of it may run on, and its controls are as they were.
        for (const bool named : {false, true}) {
            Harness h(detail_of(k));
            h.model->dispatch(relaunch);
            const auto failed = named ? named_ended(nothing_of(k), k) : nothing_of(k);
            h.answer(fed_back(failed, "feedback-1", ActionFeedbackKind::Error, "Relaunch failed"));
            const auto expected = named ? state_of(k, Ended) : std::map<std::string, ProgramState>();
            QCOMPARE(h.model->program_states(), expected);
        }
    }
    {
        // A Wrap & capture asked but not confirmed starts nothing: the program on screen is live.
        Harness h(detail_of(k));
        h.model->dispatch(ActionDescriptor{"request_wrap_capture", "Wrap & capture", ActionStyle::Warning, k});
        QVERIFY(h.model->program_states().empty());
        h.model->dispatch(ActionDescriptor{"cancel_wrap_capture", "Cancel", ActionStyle::Secondary, k});
        h.answer(detail_of(k));
        QVERIFY(h.model->program_states().empty());
    }
    {
        // The card's Recover on a program that shows nowhere: the engine's note that nothing was
        // done is a banner, and says nothing of the program's state.
        Harness h(rows_snapshot({"a"}));
        h.model->dispatch(ActionDescriptor{"recover", "Recover", ActionStyle::Primary, k});
        h.answer(fed_back(rows_snapshot({"a"}), "feedback-1", ActionFeedbackKind::Warning,
                          std::string(tembrix::contract::kNothingDoneTitle)));
        QVERIFY(h.model->visible_action_note());
        QVERIFY(h.model->program_states().empty());
    }
}

// The card's program, ended by the person (Recover, a confirmed force quit, a Wrap & capture) or
// with no action of theirs (it crashed, was killed elsewhere, quit), has ended once the engine
// names it among the programs of which no process is left, unless a Restart of it is under way:
// it is starting. Going from the rows, the card and the detail tells nothing: one of two copies
// ended, an ignored program, a lower score, an action that failed.
// Each step: "recover", "force quit", "ignore", "restart", "wrap" (sent on the card's program);
// "answer" or "poll" with "live" (the program is the card and a row), "gone" (the update shows it
// nowhere), "ended" (shows it nowhere and names it ended) or "live ended" (shows it and names
// it ended); "answer failed" (an error banner, the program still live), "answer failed gone" (an
// error banner, the program shown nowhere), "wait" (31 s pass).
void PopoverViewModelTest::a_program_has_ended_only_once_the_engine_names_it_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("state");
    const QString ended = QStringLiteral("ended");
    const QString runs = QStringLiteral("runs");
    QTest::newRow("Recover answered while the program still shows, then a poll without it")
        << QStringList{"recover", "answer live", "poll live", "poll gone"} << runs;
    QTest::newRow("Recover answered while the program still shows, then a poll naming it ended")
        << QStringList{"recover", "answer live", "poll live", "poll ended"} << ended;
    QTest::newRow("Recover answered with the program gone") << QStringList{"recover", "answer gone"} << runs;
    QTest::newRow("Recover answered with the program named ended") << QStringList{"recover", "answer ended"} << ended;
    QTest::newRow("a confirmed force quit, then a poll without it")
        << QStringList{"force quit", "answer live", "poll gone"} << runs;
    QTest::newRow("a confirmed force quit, then a poll naming it ended")
        << QStringList{"force quit", "answer live", "poll ended"} << ended;
    QTest::newRow("ended, then a new instance is shown: it runs")
        << QStringList{"recover", "answer ended", "poll live"} << runs;
    QTest::newRow("a Recover that failed, then the program leaves the list")
        << QStringList{"recover", "answer failed", "poll gone"} << runs;
    QTest::newRow("a program that outlived its Recover, then leaves the list")
        << QStringList{"recover", "answer live", "wait", "poll gone"} << runs;
    QTest::newRow("a Wrap & capture that failed with the program shown nowhere: a copy may run on")
        << QStringList{"wrap", "answer failed gone", "poll gone"} << runs;
    QTest::newRow("a Wrap & capture that failed, then the engine names the program ended")
        << QStringList{"wrap", "answer failed gone", "poll ended"} << ended;
    QTest::newRow("an ignored program leaves the list") << QStringList{"ignore", "answer gone"} << runs;
    QTest::newRow("a program that leaves the list with no action") << QStringList{"poll live", "poll gone"} << runs;
    QTest::newRow("a program that ended on its own") << QStringList{"poll live", "poll ended"} << ended;
    QTest::newRow("left the list for a lower score, then ended on its own")
        << QStringList{"poll live", "poll gone", "poll ended"} << ended;
    QTest::newRow("ended on its own, then a new instance is shown: it runs")
        << QStringList{"poll ended", "poll live"} << runs;
    QTest::newRow("named ended while a new copy already shows: it runs") << QStringList{"poll live ended"} << runs;
    QTest::newRow("named ended while its Restart is under way: it is starting")
        << QStringList{"restart", "poll ended", "answer ended", "poll ended"} << QStringLiteral("starting");
    // The process a Restart or a Wrap & capture named had ended before it was sent: the engine did
    // nothing, and nothing is starting.
    QTest::newRow("a Restart answered that nothing was done: it has ended")
        << QStringList{"restart", "answer nothing done ended", "poll ended"} << ended;
    QTest::newRow("a Wrap & capture answered that nothing was done: it has ended")
        << QStringList{"wrap", "answer nothing done ended", "poll ended"} << ended;
    // Under a resting pointer the card and detail held on screen are still the ended process's:
    // a new copy under the key does not turn them back on until the pointer leaves.
    QTest::newRow("ended under a resting pointer, then a new copy is shown: still ended")
        << QStringList{"rest", "poll live", "poll ended", "poll live"} << ended;
    QTest::newRow("Recover ended it under a resting pointer, then a new copy is shown: still ended")
        << QStringList{"rest", "recover", "answer ended", "poll live"} << ended;
    QTest::newRow("ended under a resting pointer, a new copy shown, then the pointer leaves: it runs")
        << QStringList{"rest", "poll ended", "poll live", "leave"} << runs;
    QTest::newRow("ended under a resting pointer, the pointer leaves, then a new copy is shown: it runs")
        << QStringList{"rest", "poll ended", "leave", "poll live"} << runs;
    QTest::newRow("ended under a resting pointer and gone when the pointer leaves: still ended")
        << QStringList{"rest", "poll ended", "poll live", "poll ended", "leave"} << ended;
    QTest::newRow("ended, the pointer rests after the new copy showed: it runs")
        << QStringList{"poll ended", "poll live", "rest"} << runs;
    // A Restart's own new process is what the person asked for: it turns the controls on at once.
    QTest::newRow("restarted under a resting pointer, then the new process is shown: it runs")
        << QStringList{"rest", "restart", "answer ended", "poll live"} << runs;
}

void PopoverViewModelTest::a_program_has_ended_only_once_the_engine_names_it() {
    QFETCH(QStringList, steps);
    QFETCH(QString, state);
    const std::string k = "/opt/bin/burst";
    const auto live = [&] {
        auto snapshot = rows_snapshot({"other"});
        snapshot.rows.insert(snapshot.rows.begin(), row(k.c_str()));
        snapshot.incident.key = k;
        return snapshot;
    };
    const auto gone = [] { return rows_snapshot({"other"}); };
    const auto send = [&](const char* id) { return ActionDescriptor{id, "x", ActionStyle::Primary, k}; };
    Harness h(live());
    int feedback = 0;
    for (const auto& step : steps) {
        if (step == "recover") h.model->dispatch(send("recover"));
        if (step == "force quit") h.model->dispatch(send("confirm_force_quit"));
        if (step == "ignore") h.model->dispatch(send("ignore"));
        if (step == "restart") h.model->dispatch(send("restart"));
        if (step == "wrap") h.model->dispatch(send("confirm_wrap_capture"));
        if (step == "wait") h.scheduler->advance(31s);
        // As the root view reports the pointer, under the property's QML name.
        if (step == "rest") h.model->setProperty("pointerResting", true);
        if (step == "leave") h.model->setProperty("pointerResting", false);
        const auto done = [&](PopoverSnapshot snapshot, ActionFeedbackKind kind) {
            return fed_back(std::move(snapshot), "feedback-" + std::to_string(++feedback), kind, "Done");
        };
        if (step == "answer live") h.answer(done(live(), ActionFeedbackKind::Success));
        if (step == "answer gone") h.answer(done(gone(), ActionFeedbackKind::Success));
        if (step == "answer ended") h.answer(done(named_ended(gone(), k), ActionFeedbackKind::Success));
        if (step == "answer failed") h.answer(done(live(), ActionFeedbackKind::Error));
        if (step == "answer failed gone") h.answer(done(gone(), ActionFeedbackKind::Error));
        if (step == "answer nothing done ended") {
            h.answer(fed_back(named_ended(gone(), k), "feedback-" + std::to_string(++feedback),
                              ActionFeedbackKind::Warning, std::string(tembrix::contract::kNothingDoneTitle)));
        }
        if (step == "poll live") h.publish(live());
        if (step == "poll gone") h.publish(gone());
        if (step == "poll ended") h.publish(named_ended(gone(), k));
        if (step == "poll live ended") h.publish(named_ended(live(), k));
    }
    std::map<std::string, ProgramState> expected;
    if (state == QStringLiteral("ended")) expected = state_of(k, ProgramState::Ended);
    if (state == QStringLiteral("starting")) expected = state_of(k, ProgramState::Starting);
    QCOMPARE(h.model->program_states(), expected);
}

// A click that did nothing is told in a banner of its own: the banner of the action that went
// through stays for its whole time beside it, and each goes after its own time.
void PopoverViewModelTest::a_note_that_nothing_was_done_stands_beside_the_actions_banner() {
    Harness h(rows_snapshot({"a"}));
    h.answer(fed_back(rows_snapshot({"a"}), "feedback-1", ActionFeedbackKind::Success, "Recovery completed"));
    h.scheduler->advance(1s);
    h.answer(fed_back(rows_snapshot({"a"}), "feedback-2", ActionFeedbackKind::Warning,
                      std::string(tembrix::contract::kNothingDoneTitle)));
    QCOMPARE(h.model->visible_action_feedback()->id, std::string("feedback-1"));
    QCOMPARE(h.model->visible_action_note()->id, std::string("feedback-2"));
    QCOMPARE(h.model->property("visibleActionNote").toMap().value("title").toString(),
             QString::fromUtf8(tembrix::contract::kNothingDoneTitle.data(),
                               static_cast<qsizetype>(tembrix::contract::kNothingDoneTitle.size())));
    h.scheduler->advance(3s);
    QVERIFY(!h.model->visible_action_feedback());
    QVERIFY(h.model->visible_action_note());
    h.scheduler->advance(1s);
    QVERIFY(!h.model->visible_action_note());

    h.answer(fed_back(rows_snapshot({"a"}), "feedback-3", ActionFeedbackKind::Warning,
                      std::string(tembrix::contract::kNothingDoneTitle)));
    QVERIFY(h.model->visible_action_note());
    h.model->dismissActionNote();
    QVERIFY(!h.model->visible_action_note());
    QVERIFY(!h.model->visible_action_feedback());
}

void PopoverViewModelTest::tooltip_stays_until_dismissed_then_the_next_follows() {
    const auto catalog = VerdictTooltipCatalog::parse(tooltip_text);
    // Offered at construction, before any delivery.
    Harness h(snapshot_with({row("s", FindingSeverity::Suspect, FindingVerdict::Suspect)}), catalog);
    QCOMPARE(h.model->active_verdict_tooltip().value().id, std::string("suspect"));

    const auto both = snapshot_with({row("n", FindingSeverity::AllClear, FindingVerdict::Normal),
                                     row("w", FindingSeverity::Watch, FindingVerdict::Watch),
                                     row("s", FindingSeverity::Suspect, FindingVerdict::Suspect)});
    h.publish(snapshot_with({row("w", FindingSeverity::Watch, FindingVerdict::Watch)}));
    QCOMPARE(h.model->active_verdict_tooltip().value().id, std::string("suspect"));

    h.publish(both);
    h.model->dismiss_active_verdict_tooltip();
    QVERIFY(h.store->is_dismissed("suspect"));
    QCOMPARE(h.model->active_verdict_tooltip().value().id, std::string("watch"));
    QCOMPARE(h.motion(), QStringLiteral("overlay"));
    h.model->dismiss_active_verdict_tooltip();
    QVERIFY(!h.model->active_verdict_tooltip());
    QVERIFY(!h.model->property("activeVerdictTooltip").isValid());
    h.model->dismiss_active_verdict_tooltip();
    QVERIFY(h.store->is_dismissed("watch"));
}

// kill -9 of the engine while three programs leak: the new engine's start knows no program and
// would read "0 process families · no suspects", "All clear". The popover keeps what it showed,
// marked as waiting, until the new engine's collector has published.
void PopoverViewModelTest::a_replaced_engine_shows_nothing_until_it_has_read_the_machine() {
    auto leaking = rows_snapshot({"a", "b", "c"});
    leaking.summary_text = "3 SUSPECTS DETECTED";
    Harness h(leaking);
    auto started = snapshot_with({});
    started.summary_text = "ALL CLEAR";
    started.footer_telemetry.storage_text = "Storage pending";
    started.bootstrap_scan.watched_process_count = 0;
    // The first engine of the app has nothing to keep.
    h.backend->engine_starts();

    h.backend->engine_ends({.cause = EngineExit::Cause::Signalled, .code = 9});
    h.scheduler->advance(1s);
    QCOMPARE(h.backend->calls.back(), std::string("restart"));
    h.backend->engine_starts();
    for (int i = 0; i < 3; ++i) {
        h.publish(started);
        QCOMPARE(h.shown_keys(), (Keys{"a", "b", "c"}));
        QCOMPARE(h.model->snapshot().summary_text, std::string("3 SUSPECTS DETECTED"));
        QCOMPARE(h.model->engine_status().state, EngineState::Waiting);
        QVERIFY(h.model->property("engineStatus").isValid());
    }
    // A reply to a request meanwhile still says how it went.
    auto refused = with_feedback(started, "feedback-1");
    refused.action_feedback->kind = ActionFeedbackKind::Error;
    h.answer(refused);
    QCOMPARE(h.shown_keys(), (Keys{"a", "b", "c"}));
    QCOMPARE(h.model->visible_action_feedback()->id, std::string("feedback-1"));

    auto read = rows_snapshot({"b", "c"});
    read.summary_text = "2 SUSPECTS DETECTED";
    h.publish(read);
    QCOMPARE(h.shown_keys(), (Keys{"b", "c"}));
    QCOMPARE(h.model->engine_status().state, EngineState::Running);
    QVERIFY(!h.model->property("engineStatus").isValid());
    // Once read, a quiet machine is shown as it is.
    auto quiet = snapshot_with({});
    quiet.summary_text = "ALL CLEAR";
    h.publish(quiet);
    QCOMPARE(h.model->snapshot().summary_text, std::string("ALL CLEAR"));
}

// The engine ends with a detail open; the next engine knows nothing of it. Its first reading asks
// it for the detail again, which stays on screen until the answer: the detail again while its
// program runs, or none, which does not make the program one that ended (the new engine never
// saw its processes). A detail the person closed meanwhile stays closed.
void PopoverViewModelTest::the_detail_open_when_the_engine_stopped_is_asked_of_the_next_one() {
    const auto replaced = [](Harness& h) {
        h.backend->engine_starts();
        h.backend->engine_ends({.cause = EngineExit::Cause::Signalled, .code = 9});
        h.scheduler->advance(1s);
        QCOMPARE(h.backend->calls.back(), std::string("restart"));
        h.backend->engine_starts();
        h.backend->calls.clear();
    };
    const auto detail_key = [](const Harness& h) {
        const auto& detail = h.model->snapshot().selected_detail;
        return detail ? detail->key : std::string("none");
    };

    for (const bool still_runs : {true, false}) {
        Harness h(detail_of("b"));
        replaced(h);
        h.publish(nothing_of("b"));
        QCOMPARE(h.backend->calls, (Calls{"action select_detail b"}));
        QCOMPARE(detail_key(h), std::string("b"));
        QVERIFY(h.model->program_states().empty());
        h.answer(still_runs ? detail_of("b") : nothing_of("b"));
        QCOMPARE(detail_key(h), std::string(still_runs ? "b" : "none"));
        QVERIFY(h.model->program_states().empty());
        // Asked once: the readings after it are taken as they come.
        h.publish(nothing_of("b"));
        QCOMPARE(h.backend->calls.size(), std::size_t{1});
    }

    Harness closed(detail_of("b"));
    replaced(closed);
    closed.model->close_detail();
    closed.backend->calls.clear();
    closed.publish(nothing_of("b"));
    QCOMPARE(closed.backend->calls, Calls{});
    QCOMPARE(detail_key(closed), std::string("none"));
    QVERIFY(closed.model->program_states().empty());
}

// The footer's Quit on a quiet machine: the last reading stays on screen (its snapshot as it
// came, for the card and the rows, which the views mark), but the live summary no longer says
// "All clear": nothing watches. The same while a stopped engine waits for its restart or for
// Retry; a new engine that reads the machine shows the kept reading again, as from before the
// stop, until its own is believed.
void PopoverViewModelTest::while_no_engine_watches_the_summary_says_so_and_the_last_reading_stays() {
    auto quiet = snapshot_with({});
    quiet.summary_text = "All clear: 1 process watched, baseline collection in progress";
    quiet.bootstrap_scan.watched_process_count = 1;
    Harness h(quiet);
    h.backend->engine_starts();
    const auto summary = [&h] { return h.model->property("activeSummaryText").toString(); };
    const auto reading = [&h] { return h.model->property("shownReading").toString(); };
    QCOMPARE(summary(), QString::fromStdString(quiet.summary_text));
    QCOMPARE(reading(), QStringLiteral("current"));

    QSignalSpy summary_changes(h.model.get(), &PopoverViewModel::active_summary_text_changed);
    h.model->send_command(ShellCommand::Quit);
    h.backend->engine_ends({.cause = EngineExit::Cause::Exited, .code = 0}, true);
    deliver_queued();
    QCOMPARE(h.model->engine_status().state, EngineState::Quit);
    QVERIFY(!summary_changes.isEmpty());
    QCOMPARE(summary(), QStringLiteral("Memory is not being watched"));
    QCOMPARE(reading(), QStringLiteral("unwatched"));
    QCOMPARE(h.model->snapshot().summary_text, quiet.summary_text);
    // The advanced history's summary is of the stored history, not of the machine now.
    h.model->open_advanced_history();
    QVERIFY(summary() != QStringLiteral("Memory is not being watched"));
    h.model->toggle_advanced_history();
    QCOMPARE(summary(), QStringLiteral("Memory is not being watched"));

    // Start engine: on its way, then reading the machine.
    h.model->retry_engine();
    QCOMPARE(h.model->engine_status().state, EngineState::Restarting);
    QCOMPARE(summary(), QStringLiteral("Memory is not being watched"));
    h.backend->engine_starts();
    h.publish(quiet);
    QCOMPARE(h.model->engine_status().state, EngineState::Waiting);
    QCOMPARE(reading(), QStringLiteral("last"));
    QCOMPARE(summary(), QString::fromStdString(quiet.summary_text));
    h.scheduler->advance(new_engine_settle_time);
    h.publish(quiet);
    QCOMPARE(reading(), QStringLiteral("current"));

    // Ends by itself: nothing watches while the restart waits, nor once Retry is offered.
    const EngineExit killed{.cause = EngineExit::Cause::Signalled, .code = 9};
    h.backend->engine_ends(killed);
    QCOMPARE(h.model->engine_status().state, EngineState::Restarting);
    QCOMPARE(summary(), QStringLiteral("Memory is not being watched"));
    for (int i = 0; i < restart_failures_to_give_up - 1; ++i) h.backend->engine_ends(killed);
    QCOMPARE(h.model->engine_status().state, EngineState::GaveUp);
    QCOMPARE(reading(), QStringLiteral("unwatched"));
    QCOMPARE(summary(), QStringLiteral("Memory is not being watched"));
}

TEMBRIX_QTEST_GUILESS_MAIN(PopoverViewModelTest)
#include "popover_view_model_test.moc"
