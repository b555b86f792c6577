/*
 * Runs one scripted pass over a live popover as a chain of delayed jobs: the start builds the tray
 * item and popover, a simulated click opens it, and one scenario is then chosen from the options.
 * A scenario acts on the view model and hands over to a wait, which looks again at intervals until
 * the state fits or its attempts run out. A single finished flag ties the chain together: jobs
 * queued through the common delay helper do nothing once it is set. Options and view model have to
 * be set before the start, and the harness has to outlive its queued jobs, which hold a plain
 * pointer to it.
 */
#include "shell/interactive_smoke_harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace tembrix::app_ui {
namespace {

namespace text = interactive_smoke_text;
namespace timing = interactive_smoke_timing;

// The id and target key are what `row_action` matches on; the label and style made here are
// dispatched only when the row offers no such action or no row is used.
ActionDescriptor restart_action(std::string target_key) {
    return ActionDescriptor{
        .id = "restart", .label = "Restart", .style = ActionStyle::Warning, .target_key = std::move(target_key)};
}

ActionDescriptor recover_action(std::string target_key) {
    return ActionDescriptor{
        .id = "recover", .label = "Recover", .style = ActionStyle::Primary, .target_key = std::move(target_key)};
}

// The row's own button for the action on its key when it offers one, as a person would click it
// (with the instance it names), else the one made for the row's key.
ActionDescriptor row_action(const FindingSnapshot& row, ActionDescriptor made) {
    // Both the id and the key must match, so a restart offered on the same row for a different
    // target is passed over.
    const auto offered = std::ranges::find_if(row.ordered_actions, [&](const ActionDescriptor& action) {
        return action.id == made.id && action.target_key == made.target_key;
    });
    // Returned by value, so the action stays valid even if the snapshot holding the row is
    // replaced.
    return offered == row.ordered_actions.end() ? made : *offered;
}

}  // namespace

// The pointer leads into `snapshot.rows`, so use it before that snapshot changes or goes away.
const FindingSnapshot* restart_feedback_target_row(const PopoverSnapshot& snapshot, const RuntimeOptions& options) {
    // A key that is given but empty still counts as given: the search is then for an empty key,
    // not for the default one.
    const std::string_view wanted = options.restart_feedback_target_key ? std::string_view(*options.restart_feedback_target_key)
                                                                        : text::default_restart_target_key;
    const auto row = std::ranges::find(snapshot.rows, wanted, &FindingSnapshot::key);
    return row == snapshot.rows.end() ? nullptr : &*row;
}

// The scheduler is shared and the surface owned, but the reporter is only referenced and must
// outlive the harness.
InteractiveMenuSmokeHarness::InteractiveMenuSmokeHarness(std::shared_ptr<Scheduler> scheduler,
                                                         std::unique_ptr<SmokeMenuSurface> surface,
                                                         SmokeReporter& reporter, EndRun end_run,
                                                         ExitProbe target_has_exited)
    : scheduler_(std::move(scheduler)),
      surface_(std::move(surface)),
      reporter_(reporter),
      end_run_(std::move(end_run)),
      target_has_exited_(std::move(target_has_exited)) {}

void InteractiveMenuSmokeHarness::start_if_requested() {
    if (!options_ || !options_->interactive_menu_smoke || started_) return;
    // Set before the view model is tested, so a failed start is not tried again; a call that came
    // before the options leaves it unset and can be repeated.
    started_ = true;
    if (view_model_.isNull()) {
        fail(text::no_view_model);
        return;
    }
    surface_->create_status_item([this] { toggle_popover(); });
    surface_->create_popover(*view_model_);
    // Only a restart run with its own key gets 20 seconds; a restart run on the default key keeps
    // the usual 10.
    const bool long_restart = options_->restart_feedback_smoke && options_->restart_feedback_target_key.has_value();
    // Nothing cancels the deadline: the run ends before it or by it.
    timeout_ = scheduler_->schedule(long_restart ? timing::deadline_with_restart_key : timing::deadline, [this] {
        // This job is scheduled directly rather than through `after`, so it tests the finished
        // flag itself.
        if (!finished_) fail(text::timed_out);
    });
    // The click comes 250 ms after the start and the scenario 300 ms later, so the scenario begins
    // at about 550 ms with the popover already toggled.
    after(timing::click_delay, [this] { first_step(); });
}

void InteractiveMenuSmokeHarness::first_step() {
    // The simulated click on the status item's button.
    if (surface_->button_present()) toggle_popover();
    after(timing::scenario_delay, [this] { choose_scenario(); });
}

void InteractiveMenuSmokeHarness::toggle_popover() {
    if (!surface_->button_present() || !surface_->has_popover()) return;
    if (surface_->popover_shown()) {
        surface_->close_popover();
    } else {
        surface_->show_popover();
    }
}

void InteractiveMenuSmokeHarness::choose_scenario() {
    const RuntimeOptions& options = *options_;
    // The first switch set wins: with both export and restart asked for, only the export runs.
    // With none set, the run falls back to detail routing.
    if (options.advanced_history_smoke) {
        drive_advanced_history();
    } else if (options.export_feedback_smoke) {
        if (view_model_.isNull()) return;
        view_model_->send_command(ShellCommand::ExportReport);
        wait_for_export_feedback(1);
    } else if (options.restart_feedback_smoke) {
        wait_for_restart_target(1);
    } else if (options.recovery_feedback_smoke) {
        drive_recovery_feedback();
    } else {
        drive_detail_routing();
    }
}

void InteractiveMenuSmokeHarness::drive_detail_routing() {
    if (view_model_.isNull()) return;
    const auto& rows = view_model_->snapshot().rows;
    if (rows.empty()) {
        fail(text::no_row_to_inspect);
        return;
    }
    // Straight to the backend, as the root view opens a detail: no pending mark.
    view_model_->backend().dispatch_action("select_detail", rows.front().key);
    // Looked at once, 250 ms later, without a retry: a detail that has not arrived by then fails
    // the run.
    after(timing::poll_interval, [this] {
        if (view_model_.isNull()) return;
        if (surface_->button_present() && surface_->popover_shown() && view_model_->snapshot().selected_detail) {
            save_screenshot_if_asked();
            reporter_.emit_success(*options_, view_model_->snapshot(), true, true);
            // Set before the run is ended, so jobs that still fire during shutdown find it
            // finished.
            finished_ = true;
            end_run_(0);
            return;
        }
        fail(text::no_selected_detail);
    });
}

void InteractiveMenuSmokeHarness::drive_advanced_history() {
    if (view_model_.isNull()) return;
    view_model_->open_advanced_history();
    view_model_->load_advanced_history(std::nullopt);
    wait_for_advanced_history_list(1);
}

void InteractiveMenuSmokeHarness::wait_for_advanced_history_list(int attempt) {
    poll(attempt, text::history_list_timeout, [this](PopoverViewModel& view_model) {
        const auto& history = view_model.advanced_history();
        if (!history) return false;
        if (history->offenders.empty()) {
            fail(text::no_historical_offenders);
            // True means that this wait is over, not that it succeeded; returning false here would
            // queue another poll after the failure.
            return true;
        }
        view_model.load_advanced_history(history->offenders.front().key);
        // The detail wait counts its attempts from 1 again, while the overall deadline keeps
        // running across both waits.
        wait_for_advanced_history_detail(1);
        return true;
    }, &InteractiveMenuSmokeHarness::wait_for_advanced_history_list);
}

void InteractiveMenuSmokeHarness::wait_for_advanced_history_detail(int attempt) {
    poll(attempt, text::history_detail_timeout, [this](PopoverViewModel& view_model) {
        const auto& history = view_model.advanced_history();
        // The button and popover are tested along with the data, so the two true arguments given
        // to the summary below hold at this moment.
        if (!surface_->button_present() || !surface_->popover_shown() || !history || !history->selected_detail) {
            return false;
        }
        SmokeSummary summary = SmokeSummary::from_snapshot(view_model.snapshot(), true, true);
        summary.advanced_history_shown = view_model.surface() == PopoverSurface::Advanced;
        summary.historical_offender_count = static_cast<std::int64_t>(history->offenders.size());
        summary.historical_detail_shown = true;
        succeed(summary);
        return true;
    }, &InteractiveMenuSmokeHarness::wait_for_advanced_history_detail);
}

void InteractiveMenuSmokeHarness::wait_for_export_feedback(int attempt) {
    poll(attempt, text::export_timeout, [this](PopoverViewModel& view_model) {
        if (!feedback_shows(view_model, text::report_exported)) return false;
        succeed_with_feedback(view_model, false);
        return true;
    }, &InteractiveMenuSmokeHarness::wait_for_export_feedback);
}

void InteractiveMenuSmokeHarness::wait_for_restart_target(int attempt) {
    // Unlike `poll`, this wait looks at once on attempt 1 and only then pauses.
    if (attempt > timing::restart_target_cap) {
        fail(text::restart_target_missing);
        return;
    }
    if (view_model_.isNull()) return;
    const auto& given_key = options_->restart_feedback_target_key;
    // Attempt 16 comes 15 intervals, or 3.75 seconds, after the first look. Until then a matching
    // row is preferred, since it may offer its own action; from here the row is not consulted, so
    // a run with a given key never reaches the cap.
    if (given_key && attempt >= timing::restart_key_without_row_attempt) {
        // The engine may list the target under a key this run cannot see; try the key itself.
        view_model_->dispatch(restart_action(*given_key));
        wait_for_restart_feedback(1);
        return;
    }
    if (const FindingSnapshot* row = restart_feedback_target_row(view_model_->snapshot(), *options_)) {
        view_model_->dispatch(row_action(*row, restart_action(row->key)));
        wait_for_restart_feedback(1);
        return;
    }
    after(timing::poll_interval, [this, attempt] { wait_for_restart_target(attempt + 1); });
}

void InteractiveMenuSmokeHarness::wait_for_restart_feedback(int attempt) {
    poll(attempt, text::restart_timeout, [this](PopoverViewModel& view_model) {
        if (!feedback_shows(view_model, text::restart_completed)) return false;
        succeed_with_feedback(view_model, false);
        return true;
    }, &InteractiveMenuSmokeHarness::wait_for_restart_feedback);
}

void InteractiveMenuSmokeHarness::drive_recovery_feedback() {
    if (view_model_.isNull()) return;
    const auto& rows = view_model_->snapshot().rows;
    // Searched once with no wait, so the recovery row must already be in the snapshot when the
    // scenario starts.
    const auto row = std::ranges::find(rows, text::recovery_target_key, &FindingSnapshot::key);
    if (row == rows.end()) {
        fail(text::recovery_target_missing);
        return;
    }
    view_model_->dispatch(row_action(*row, recover_action(row->key)));
    wait_for_recovery_feedback(1);
}

void InteractiveMenuSmokeHarness::wait_for_recovery_feedback(int attempt) {
    poll(attempt, text::recovery_timeout, [this](PopoverViewModel& view_model) {
        // Feedback and exit must both hold in the same poll. If the title shows while the process
        // still lives, polling goes on until it exits or the attempts run out.
        if (!feedback_shows(view_model, text::recovery_completed)) return false;
        // Without a pid to probe, the target never counts as gone.
        const auto& pid = options_->recovery_smoke_pid;
        if (!pid || !target_has_exited_(static_cast<pid_t>(*pid))) return false;
        succeed_with_feedback(view_model, true);
        return true;
    }, &InteractiveMenuSmokeHarness::wait_for_recovery_feedback);
}

void InteractiveMenuSmokeHarness::poll(int attempt, std::string_view timeout_text, Check check,
                                       void (InteractiveMenuSmokeHarness::*again)(int)) {
    // Attempts 1 to 20 each check after 250 ms, so the last look comes about 5 seconds in; if it
    // is false, attempt 21 fails at once without another delay.
    if (attempt > timing::poll_cap) {
        fail(timeout_text);
        return;
    }
    after(timing::poll_interval, [this, attempt, check = std::move(check), again] {
        // A view model that went away leaves the run to its deadline.
        if (view_model_.isNull()) return;
        // The retry goes through the wait method itself, which builds a fresh check and calls
        // `poll` with the next number. A check that returns true must have ended the run or begun
        // the next wait, or nothing but the deadline is left.
        if (!check(*view_model_)) (this->*again)(attempt + 1);
    });
}

bool InteractiveMenuSmokeHarness::feedback_shows(const PopoverViewModel& view_model, std::string_view title) const {
    const auto& feedback = view_model.visible_action_feedback();
    return surface_->button_present() && surface_->popover_shown() && feedback && feedback->title == title;
}

// Call only after `feedback_shows` has returned true for the same view model, because the feedback
// is dereferenced here without a test.
void InteractiveMenuSmokeHarness::succeed_with_feedback(const PopoverViewModel& view_model,
                                                        bool recovery_target_exited) {
    SmokeSummary summary = SmokeSummary::from_snapshot(view_model.snapshot(), true, true);
    summary.action_feedback_shown = true;
    summary.action_feedback_title = view_model.visible_action_feedback()->title;
    // Otherwise the field keeps what the summary was built with, instead of being set to false.
    if (recovery_target_exited) summary.recovery_target_exited = true;
    succeed(summary);
}

void InteractiveMenuSmokeHarness::after(std::chrono::milliseconds delay, std::function<void()> job) {
    scheduler_->schedule(delay, [this, job = std::move(job)] {
        // Tested when the job fires, not when it is queued, so a job already waiting when the
        // result is reported is still dropped.
        if (!finished_) job();
    });
}

void InteractiveMenuSmokeHarness::save_screenshot_if_asked() {
    const char* path = std::getenv(text::screenshot_variable);
    if (path == nullptr || *path == '\0') return;
    // A failed picture is only written to stderr; the run still counts as a success.
    if (const auto problem = surface_->save_screenshot(path)) {
        std::cerr << "TembrixUIApp: could not save the smoke screenshot: " << *problem << '\n';
    }
}

void InteractiveMenuSmokeHarness::succeed(const SmokeSummary& summary) {
    // Taken before the run ends, while the popover is still open.
    save_screenshot_if_asked();
    reporter_.emit_smoke_line(*options_, smoke_success_marker, summary, smoke_success_marker);
    finished_ = true;
    end_run_(0);
}

void InteractiveMenuSmokeHarness::fail(std::string_view message) {
    // The first result stands: a late failure neither reports a second line nor ends the run again
    // with status 1.
    if (finished_) return;
    // Without options the reporter still needs them for the smoke log; none means no log.
    reporter_.emit_failure(options_.value_or(RuntimeOptions{}), message);
    finished_ = true;
    end_run_(1);
}

}  // namespace tembrix::app_ui
