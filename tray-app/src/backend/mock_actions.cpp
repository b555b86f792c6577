/*
 * Works out the demo's answers as pure snapshot edits: an action id or command is compared with
 * fixed words, the current snapshot is copied, and the copy's detail, confirmation or feedback is
 * replaced. Nothing is kept between calls, so changes add up only when the caller passes each
 * result back in as the next current snapshot. A force quit takes two rounds: the request puts up
 * a confirmation whose two buttons carry the ids that a later call takes to close it.
 */
#include "backend/mock_actions.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>

#include <QUuid>

#include "backend/scenario_library.hpp"

namespace tembrix::app_ui::mock {
namespace {

// A fresh id for every outcome, so that two equal actions in a row still show two banners.
std::string new_feedback_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

ActionFeedbackSnapshot success_feedback(std::string title, std::string message) {
    return ActionFeedbackSnapshot{
        .id = new_feedback_id(),
        .kind = ActionFeedbackKind::Success,
        .title = std::move(title),
        .message = std::move(message),
    };
}

PopoverSnapshot with_feedback(const PopoverSnapshot& current, std::string title, std::string message) {
    // Only the feedback changes, so an open detail and a pending confirmation stay on screen
    // beneath the banner.
    PopoverSnapshot next = current;
    next.action_feedback = success_feedback(std::move(title), std::move(message));
    return next;
}

// The severity that picks the detail's variant: the first row under the key decides, and a key
// that no row has reads as a suspect.
FindingSeverity severity_for(const PopoverSnapshot& snapshot, std::string_view key) {
    const auto row = std::ranges::find(snapshot.rows, key, &FindingSnapshot::key);
    return row == snapshot.rows.end() ? FindingSeverity::Suspect : row->severity;
}

}  // namespace

std::optional<PopoverSnapshot> simulate_action(const PopoverSnapshot& current, std::string_view action_id,
                                               std::string_view target_key) {
    const std::string key(target_key);
    if (action_id == "select_detail") {
        PopoverSnapshot next = current;
        next.selected_detail = ScenarioLibrary::detail(target_key, severity_for(current, target_key));
        // A pending confirmation may name the title of the detail open until now, so it goes
        // whenever the detail changes or closes.
        next.destructive_confirmation.reset();
        return next;
    }
    if (action_id == "dismiss_detail") {
        PopoverSnapshot next = current;
        next.selected_detail.reset();
        next.destructive_confirmation.reset();
        return next;
    }
    if (action_id == "request_force_quit") {
        PopoverSnapshot next = current;
        next.destructive_confirmation = force_quit_confirmation(current.selected_detail, target_key);
        return next;
    }
    if (action_id == "cancel_force_quit" || action_id == "confirm_force_quit") {
        // Confirming only closes the sheet: the demo has no process to end and reports nothing.
        PopoverSnapshot next = current;
        // The open detail stays, so the user is back where the force quit was requested.
        next.destructive_confirmation.reset();
        return next;
    }
    if (action_id == "recover") {
        return with_feedback(current, "Recovery completed",
                             "Tembrix stopped " + key + " with a graceful recovery pass.");
    }
    if (action_id == "restart") {
        return with_feedback(current, "Restart completed", "Tembrix quit and relaunched " + key + ".");
    }
    if (action_id == "ignore") {
        return with_feedback(current, "Ignored for 24 hours",
                             "Tembrix will keep " + key + " out of the suspect lane for the next 24 hours.");
    }
    // An empty result, unlike an unchanged copy, lets the caller skip publishing altogether.
    return std::nullopt;
}

std::optional<PopoverSnapshot> simulate_command(const PopoverSnapshot& current, ShellCommand command) {
    // This test and the one in command_log_line are opposites, so a command yields either a
    // snapshot or a log line, never both. A command added later would land on the log side until
    // both are changed.
    if (command != ShellCommand::ExportReport) return std::nullopt;
    // The banner is all there is to the export: no report is written.
    return with_feedback(current, "Report exported",
                         "Saved /home/fennick/.local/share/tembrix/reports/report_preview.json.");
}

std::optional<std::string> command_log_line(ShellCommand command) {
    if (command == ShellCommand::ExportReport) return std::nullopt;
    return "[MockTembrixBackend] command=" + std::string(to_string(command));
}

DestructiveConfirmationSnapshot force_quit_confirmation(const std::optional<DetailSnapshot>& selected_detail,
                                                        std::string_view target_key) {
    const std::string key(target_key);
    // With a detail titled "Editor" open and the key "ed", the message ends in "acting on Editor."
    // while both buttons carry "ed"; with no detail open it ends in "acting on ed.".
    const std::string subject = selected_detail ? selected_detail->title : key;
    return DestructiveConfirmationSnapshot{
        .title = "Confirm destructive action",
        .message = "Force quit stays explicit. The engine will enforce legality before acting on " + subject + ".",
        .confirm_action = ActionDescriptor{.id = "confirm_force_quit",
                                           .label = "Confirm",
                                           .style = ActionStyle::Destructive,
                                           .target_key = key},
        .cancel_action = ActionDescriptor{.id = "cancel_force_quit",
                                          .label = "Cancel",
                                          .style = ActionStyle::Secondary,
                                          .target_key = key},
    };
}

std::optional<std::uint64_t> refresh_interval_ms(double seconds) {
    // Has to come first: NaN would slip past both bounds below and reach an integer cast that is
    // undefined for it, and infinity would come out as 10000.
    if (!std::isfinite(seconds)) return std::nullopt;
    // Zero and negative requests end here as well, so the unsigned cast below never sees a
    // negative value. Examples: -3 and 0.5 give 500, 0.7504 gives 750, 60 gives 10000.
    if (seconds <= 0.5) return 500;
    // std::round rounds halves away from zero; the value is positive and at most 10000 here.
    return static_cast<std::uint64_t>(std::round(std::min(seconds, 10.0) * 1000.0));
}

}  // namespace tembrix::app_ui::mock
