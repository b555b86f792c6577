#include "service/dispatcher.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "config/config.hpp"
#include "actions/next_commands.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "config/storage_budget.hpp"
#include "platform/desktop.hpp"
#include "service/detail_process.hpp"
#include "service/service_actions.hpp"
#include "ui/contract/action_descriptor.hpp"
#include "service/snapshot_producer.hpp"

namespace tembrix::service {

namespace {

using actions::ActionFeedbackKind;

constexpr double kRefreshMinSecs = 0.5;
constexpr double kRefreshMaxSecs = 10.0;
constexpr double kRefreshFallbackSecs = 1.0;

constexpr std::string_view kExportReportId = "export_report";
constexpr std::string_view kReportExportedTitle = "Report exported";

// A failure shows its outermost message only: the causes are for the log, not the banner.
// `target_key` names the group a failed action was meant for.
void show_error(const app::BackendContext& context, std::string_view title, const Error& error,
                std::optional<std::string> target_key = std::nullopt) {
    app::set_action_feedback(*context.ui_state, ActionFeedbackKind::Error, std::string(title), error.message(),
                             std::move(target_key));
}

// Every snapshot the app is sent: a pending question names what its action would end and what
// keeps running; one whose process has ended is withdrawn first.
ui::PopoverSnapshot snapshot_for_app(const app::BackendContext& context) {
    withdraw_ended_question(context);
    ui::PopoverSnapshot snapshot = build_backend_snapshot(context);
    tell_question_scope(snapshot, context);
    return snapshot;
}

ui::BackendEnvelope ack(const app::BackendContext& context) { return ui::AckReply{snapshot_for_app(context)}; }

// Each change starts from config.json as it is now, so that a file the person mended since the
// start is what the change builds on. Only a change that reached the file takes effect: one that
// was refused (the file there could not be read) or could not be written leaves the running
// configuration, and so the value the app shows, as it was.
ui::BackendEnvelope update_setting(const app::BackendContext& context, std::string_view failure_title,
                                   const std::function<void(TembrixConfig&)>& change) {
    std::optional<Error> failed;
    {
        const std::lock_guard lock(context.config->mutex);
        auto changed = change_config(change);
        if (changed) {
            context.config->config = std::move(*changed);
            context.config->unreadable_file.reset();
        } else {
            failed = std::move(changed.error());
            // On the defaults because of the file, the panels name what is wrong with it now,
            // not what was wrong at the start.
            if (context.config->unreadable_file) {
                if (auto now = read_config().unreadable) context.config->unreadable_file = std::move(now);
            }
        }
    }
    if (failed) {
        show_error(context, failure_title, *failed);
    } else {
        (void)context.wake_tx.send();
    }
    return ack(context);
}

// The banner shows an error's outer message only, so an opener's failure carries its reason
// in that message: "open data folder" alone would not tell the person what to mend.
Status open_for_command(const std::filesystem::path& path, std::string_view what) {
    const Status opened = platform::open_path(path);
    if (!opened) return std::unexpected(Error(fmt::format("{}: {}", what, opened.error().to_string())));
    return {};
}

Status run_command(const app::BackendContext& context, std::string_view command_id) {
    if (command_id == kExportReportId) {
        auto path = export_report_for_service(context);
        if (!path) return std::unexpected(path.error());
        app::set_action_feedback(*context.ui_state, ActionFeedbackKind::Success, std::string(kReportExportedTitle),
                                 fmt::format("Saved {}.", path->string()));
        return {};
    }
    if (command_id == "open_settings") return open_for_command(config_path(), "open settings");
    if (command_id == "open_data_folder") return open_for_command(data_dir(), "open data folder");
    if (command_id == kQuitCommand) {
        (void)context.shutdown_tx.send();
        return {};
    }
    return std::unexpected(Error(fmt::format("unsupported command id: {}", command_id)));
}

template <typename Change>
void change_ui_state(const app::BackendContext& context, Change&& change) {
    const std::lock_guard lock(context.ui_state->mutex);
    std::forward<Change>(change)(context.ui_state->state);
}

// The questions that come before an action that ends or starts a program.
enum class Question { ForceQuit, WrapCapture };

// Whether a question about `target_key` would stand over its own program: the open detail's, or
// for a wrap & capture also the card's as the engine last showed it (before it has shown one, the
// snapshot decides). Any other is dropped with the next snapshot, so it is not asked at all.
bool question_shows_over(const app::BackendContext& context, Question question, const std::string& target_key) {
    const std::lock_guard lock(context.ui_state->mutex);
    const app::UiSessionState& ui = context.ui_state->state;
    if (ui.selected_detail_key == target_key) return true;
    return question == Question::WrapCapture && (!ui.card_lead.key || ui.card_lead.key == target_key);
}

void clear_questions(app::UiSessionState& ui) {
    ui.pending_force_quit_key.reset();
    ui.pending_wrap_capture_key.reset();
    ui.pending_instance.reset();
    ui.pending_listed.reset();
}

// Holds the action on the group until the person confirms it; the snapshot shows the question.
// A program that has ended, one no longer shown, the engine and the app that runs it, and a Wrap &
// capture that its own checks refuse are refused here already, so none is asked. The question is
// about the process the person saw (the button's instance, else the group's lead now) and lists
// the instances it would end as they run now: its confirmation ends those or nothing.
Status ask_question(const app::BackendContext& context, Question question, const std::string& target_key,
                    const std::optional<platform::ProcessIdentity>& instance) {
    // A question about a program that has ended would only offer what cannot be done.
    if (!target_running(target_key, context)) {
        show_target_gone(context, target_key);
        return {};
    }
    if (const Status allowed = check_force_quit_target(target_key, context); !allowed) return allowed;
    if (!question_shows_over(context, question, target_key)) {
        show_question_not_asked(context, target_key);
        return {};
    }
    const bool force_quit = question == Question::ForceQuit;
    // Asked from a detail that follows its process, it is about that process's instance alone.
    const app::ActionAim aim = detail_aim(target_key, {.instance = instance, .listed = std::nullopt}, context);
    const QuestionAim asked = question_aim(target_key, force_quit ? kForceAction : kWrapAction, aim, context);
    switch (asked.standing) {
        case app::ending_detail::AimedProcess::Ended:
            show_instance_ended(context, target_key, asked.aim.instance);
            return {};
        case app::ending_detail::AimedProcess::Elsewhere:
            // A process of another program: the question would not stand over what it names.
            show_question_not_asked(context, target_key);
            return {};
        case app::ending_detail::AimedProcess::Own:
            return std::unexpected(Error(std::string(app::kOwnProcessRefusal)));
        case app::ending_detail::AimedProcess::OfProgram:
            break;
    }
    // A Wrap & capture that would be refused whatever the person answers is refused now, not
    // after a question about ending the program.
    if (!force_quit && answer_refused_wrap(target_key, asked.aim, context)) {
        change_ui_state(context, clear_questions);
        return {};
    }
    change_ui_state(context, [&](app::UiSessionState& ui) {
        clear_questions(ui);
        ui.pending_force_quit_key = force_quit ? std::optional(target_key) : std::nullopt;
        ui.pending_wrap_capture_key = force_quit ? std::nullopt : std::optional(target_key);
        ui.pending_instance = asked.aim.instance;
        ui.pending_listed = asked.aim.listed;
        ui.feedback.reset();
    });
    return {};
}

// What a confirmation acts on: the instances its question listed, where it answers the question
// pending for its key; else the instance it names. Either way the question of its kind is over.
app::ActionAim confirmed_aim(const app::BackendContext& context, const std::string& target_key,
                             const std::optional<std::string> app::UiSessionState::*pending,
                             const std::optional<platform::ProcessIdentity>& instance) {
    app::ActionAim aim{.instance = instance, .listed = std::nullopt};
    change_ui_state(context, [&](app::UiSessionState& ui) {
        const bool answers = ui.*pending == target_key && (!instance || !ui.pending_instance || instance == ui.pending_instance);
        if (answers && ui.pending_instance) aim = {.instance = ui.pending_instance, .listed = ui.pending_listed};
        if (ui.*pending) clear_questions(ui);
    });
    return aim;
}

// An action that ends the open detail's program and starts it again, taken from that detail:
// the detail goes on standing for the process started in place of the one it aims at (the
// button's instance, else the lead as it is now), whichever instance leads the key afterwards.
void note_detail_action(const app::BackendContext& context, const std::string& target_key,
                        const std::optional<platform::ProcessIdentity>& instance) {
    std::optional<platform::ProcessIdentity> aimed = instance;
    if (!aimed) aimed = lead_identity(context, target_key);
    change_ui_state(context, [&](app::UiSessionState& ui) {
        if (ui.selected_detail_key == target_key) ui.detail_acted_on = aimed;
    });
}

Status run_action(const app::BackendContext& context, const ui::DispatchAction& request) {
    const std::string& action_id = request.action_id;
    const std::string& target_key = request.target_key;
    std::optional<platform::ProcessIdentity> instance;
    if (request.instance) {
        instance = platform::ProcessIdentity{.pid = request.instance->pid,
                                             .start_time_us = static_cast<std::uint64_t>(request.instance->start_time_us)};
    }
    const app::ActionAim aimed{.instance = instance, .listed = std::nullopt};
    if (action_id == "select_detail" || action_id == "inspect") {
        change_ui_state(context, [&](app::UiSessionState& ui) {
            ui.selected_detail_key = target_key;
            ui.detail_acted_on.reset();
            clear_questions(ui);
            ui.feedback.reset();
        });
        return {};
    }
    if (action_id == "dismiss_detail") {
        change_ui_state(context, [](app::UiSessionState& ui) {
            ui.selected_detail_key.reset();
            ui.detail_acted_on.reset();
            clear_questions(ui);
        });
        return {};
    }
    if (action_id == "request_force_quit") return ask_question(context, Question::ForceQuit, target_key, instance);
    if (action_id == "cancel_force_quit") {
        change_ui_state(context, [](app::UiSessionState& ui) {
            if (ui.pending_force_quit_key) clear_questions(ui);
        });
        return {};
    }
    if (action_id == ui::kConfirmForceQuitAction) {
        // Confirming acts on the key the confirmation names, not on whatever is pending.
        const app::ActionAim aim = detail_aim(
            target_key, confirmed_aim(context, target_key, &app::UiSessionState::pending_force_quit_key, instance), context);
        return perform_backend_action(kForceAction, target_key, context, aim);
    }
    if (action_id == ui::kRequestWrapCaptureAction) {
        return ask_question(context, Question::WrapCapture, target_key, instance);
    }
    if (action_id == ui::kCancelWrapCaptureAction) {
        change_ui_state(context, [](app::UiSessionState& ui) {
            if (ui.pending_wrap_capture_key) clear_questions(ui);
        });
        return {};
    }
    if (action_id == ui::kConfirmWrapCaptureAction) {
        // Like the force quit: the key the confirmation names is the one acted on.
        const app::ActionAim aim = detail_aim(
            target_key, confirmed_aim(context, target_key, &app::UiSessionState::pending_wrap_capture_key, instance), context);
        note_detail_action(context, target_key, aim.instance);
        return perform_backend_action(kCaptureStrongerEvidenceAction, target_key, context, aim);
    }
    // A button of a detail that follows the process an action from it started acts on that
    // process alone.
    if (action_id == "recover") {
        return perform_backend_action(kRecoverAction, target_key, context, detail_aim(target_key, aimed, context));
    }
    // The open detail of a restarted program follows the process the restart started (the
    // snapshot finds it by the action's record).
    if (action_id == "restart") {
        const app::ActionAim aim = detail_aim(target_key, aimed, context);
        note_detail_action(context, target_key, instance);
        return perform_backend_action(kRestartAction, target_key, context, aim);
    }
    if (action_id == "ignore") return perform_backend_action(kIgnoreAction, target_key, context);
    if (action_id == kCaptureStrongerEvidenceAction) {
        // The card sends this id whatever the step will do: one that ends the program and starts
        // it again asks first, as the detail's Wrap & capture does; a capture in place runs now.
        if (stronger_evidence_relaunches(target_key, context)) {
            return ask_question(context, Question::WrapCapture, target_key, instance);
        }
        return perform_backend_action(kCaptureStrongerEvidenceAction, target_key, context);
    }
    // The Copy names the process its command was drawn for, as the buttons do.
    if (action_id.starts_with(actions::kCopyNextCommandPrefix)) {
        return perform_backend_action(action_id, target_key, context, aimed);
    }
    if (action_id == "reveal_artifact") return open_artifact_target(*context.artifacts, target_key, true);
    if (action_id == "open_artifact_external") return open_artifact_target(*context.artifacts, target_key, false);
    if (action_id == "copy_artifact_path") {
        const auto path = find_artifact_target(*context.artifacts, target_key);
        if (!path) return std::unexpected(path.error());
        return platform::copy_to_clipboard(text::repair_utf8(path->native()));
    }
    if (action_id == kExportReportId) return run_command(context, kExportReportId);
    return std::unexpected(Error(fmt::format("unsupported action id: {}", action_id)));
}

}  // namespace

double clamp_refresh_interval(double seconds) {
    if (!std::isfinite(seconds)) return kRefreshFallbackSecs;
    return std::clamp(seconds, kRefreshMinSecs, kRefreshMaxSecs);
}

ui::BackendEnvelope handle_backend_request(const app::BackendContext& context, const ui::BackendRequest& request) {
    return std::visit(
        [&](const auto& r) -> ui::BackendEnvelope {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, ui::GetSnapshot>) {
                return ui::SnapshotReply{snapshot_for_app(context)};
            } else if constexpr (std::is_same_v<R, ui::GetAdvancedHistory>) {
                return ui::AdvancedHistoryReply{build_backend_advanced_history(context, r.selected_key)};
            } else if constexpr (std::is_same_v<R, ui::UpdateRefreshInterval>) {
                const double seconds = clamp_refresh_interval(r.refresh_interval_seconds);
                return update_setting(context, kRefreshIntervalFailedTitle,
                                      [&](TembrixConfig& c) { c.enumerate_interval_secs = seconds; });
            } else if constexpr (std::is_same_v<R, ui::UpdateStorageMode>) {
                return update_setting(context, kStorageModeFailedTitle, [&](TembrixConfig& c) {
                    c.storage_mode = r.storage_mode;
                    c.storage = storage_budget_for_mode(r.storage_mode);
                });
            } else if constexpr (std::is_same_v<R, ui::UpdateEvidenceCapture>) {
                return update_setting(context, kEvidenceCaptureFailedTitle,
                                      [&](TembrixConfig& c) { c.auto_capture_wrapped = r.enabled; });
            } else if constexpr (std::is_same_v<R, ui::DispatchCommand>) {
                if (const Status done = run_command(context, r.command_id); !done) {
                    show_error(context, kCommandFailedTitle, done.error());
                }
                return ack(context);
            } else {
                static_assert(std::is_same_v<R, ui::DispatchAction>);
                if (const Status done = run_action(context, r); !done) {
                    show_error(context, kActionFailedTitle, done.error(), r.target_key);
                }
                return ack(context);
            }
        },
        request);
}

}  // namespace tembrix::service
