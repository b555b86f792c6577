/*
 * Turns a popover snapshot into one line of text and delivers it. The data passes through a flat
 * summary, which is encoded as JSON and joined to a prefix; success lines and failure texts then
 * meet in `deliver`, which picks the stream or the smoke log. Errors travel as return values, and
 * an empty optional means opposite things: no JSON from `encode_smoke_summary`, but success from
 * `write_smoke_log`.
 */
#include "shell/smoke_reporter.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <QSaveFile>
#include <QString>

#include <nlohmann/json.hpp>

#include "models/enums.hpp"

namespace tembrix::app_ui {

SmokeSummary SmokeSummary::from_snapshot(const PopoverSnapshot& snapshot, bool menu_bar_button_present,
                                         bool popover_shown) {
    const auto& incident = snapshot.incident;
    SmokeSummary summary;
    summary.global_tone = std::string(to_string(snapshot.global_tone));
    summary.row_count = static_cast<std::int64_t>(snapshot.rows.size());
    summary.incident_stage = std::string(to_string(incident.stage));
    summary.incident_headline = incident.headline;
    summary.incident_suspect_title = incident.suspect_title;
    summary.incident_decision_line = incident.decision_line;
    summary.incident_evidence_label = incident.evidence_label;
    // Without a next action the id stays unset, and the encoder then leaves out its key instead of
    // writing an empty text.
    if (incident.next_action) summary.incident_next_action_id = incident.next_action->id;
    summary.incident_primary_metric_count = static_cast<std::int64_t>(incident.primary_metrics.size());
    summary.has_selected_detail = snapshot.selected_detail.has_value();
    summary.has_confirmation = snapshot.destructive_confirmation.has_value();
    summary.menu_bar_button_present = menu_bar_button_present;
    summary.popover_shown = popover_shown;
    return summary;
}

std::optional<std::string> encode_smoke_summary(const SmokeSummary& summary) {
    // The ordered variant keeps keys as they are inserted, where plain `nlohmann::json` would sort
    // them by name; the order of the assignments below is therefore the order in the output.
    nlohmann::ordered_json json;
    json["globalTone"] = summary.global_tone;
    json["rowCount"] = summary.row_count;
    json["incidentStage"] = summary.incident_stage;
    json["incidentHeadline"] = summary.incident_headline;
    json["incidentSuspectTitle"] = summary.incident_suspect_title;
    if (summary.incident_decision_line) json["incidentDecisionLine"] = *summary.incident_decision_line;
    json["incidentEvidenceLabel"] = summary.incident_evidence_label;
    if (summary.incident_next_action_id) json["incidentNextActionID"] = *summary.incident_next_action_id;
    json["incidentPrimaryMetricCount"] = summary.incident_primary_metric_count;
    json["hasSelectedDetail"] = summary.has_selected_detail;
    json["hasConfirmation"] = summary.has_confirmation;
    json["menuBarButtonPresent"] = summary.menu_bar_button_present;
    json["popoverShown"] = summary.popover_shown;
    json["advancedHistoryShown"] = summary.advanced_history_shown;
    json["historicalOffenderCount"] = summary.historical_offender_count;
    json["historicalDetailShown"] = summary.historical_detail_shown;
    json["actionFeedbackShown"] = summary.action_feedback_shown;
    if (summary.action_feedback_title) json["actionFeedbackTitle"] = *summary.action_feedback_title;
    // The test asks whether a value is set, not whether it is true: a set `false` is written as
    // `"recoveryTargetExited":false`, an unset one leaves no key.
    if (summary.recovery_target_exited) json["recoveryTargetExited"] = *summary.recovery_target_exited;
    try {
        // The texts are checked for valid UTF-8 here, not when they are assigned above, so this is
        // the call that has to sit inside the try. Without an indent argument the JSON has no line
        // breaks, and a newline within a text is escaped, which keeps the result on one line.
        return json.dump();
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;  // invalid UTF-8 in one of the texts
    }
}

std::optional<std::string> write_smoke_log(const std::filesystem::path& path, std::string_view text) {
    struct stat info {};
    // `lstat` describes the link itself, where `stat` would follow it to its target. When `lstat`
    // fails, as it does for a log that does not exist yet, the code goes on and lets `open` report
    // any real problem.
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return std::string("the path is a symbolic link");
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
    // `write` gives the number of bytes taken or -1, so one comparison catches both an error and a
    // short write.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        // The reason is copied first because `cancelWriting` sets an error text of its own. After
        // the cancel the temporary file is dropped and an existing log keeps its content.
        const auto reason = file.errorString().toStdString();
        file.cancelWriting();
        return reason;
    }
    // The target is replaced only at this point, so an error in the final step also has to be
    // reported to the caller.
    if (!file.commit()) return file.errorString().toStdString();
    return std::nullopt;
}

void SmokeReporter::emit_success(const RuntimeOptions& options, const PopoverSnapshot& snapshot,
                                 bool menu_bar_button_present, bool popover_shown) {
    // The marker serves as prefix and as fallback: a summary that cannot be encoded still reports
    // success, as the bare marker without JSON.
    emit_smoke_line(options, smoke_success_marker,
                    SmokeSummary::from_snapshot(snapshot, menu_bar_button_present, popover_shown), smoke_success_marker);
}

void SmokeReporter::emit_smoke_line(const RuntimeOptions& options, std::string_view prefix, const SmokeSummary& summary,
                                    std::string_view fallback_message) {
    const auto json = encode_smoke_summary(summary);
    // With JSON the line reads like `TEMBRIX_UI_SMOKE_OK {"globalTone":…}`, with a single space
    // between the two; without it the fallback stands alone, and the prefix is not added to it.
    const std::string line = json ? std::string(prefix) + " " + *json : std::string(fallback_message);
    deliver(options, out_, line);
}

void SmokeReporter::emit_failure(const RuntimeOptions& options, std::string_view message) {
    deliver(options, err_, message);
}

void SmokeReporter::deliver(const RuntimeOptions& options, std::ostream& stream, std::string_view line) {
    if (!options.smoke_log_path) {
        stream << line << '\n' << std::flush;
        return;
    }
    // The result line itself stays out of the streams, so a script reading the log never sees it
    // twice; but a log that could not be written must not pass in silence.
    if (const auto failure = write_smoke_log(*options.smoke_log_path, std::string(line) + "\n")) {
        // This goes to `err_` even when the result was meant for `out_`, so a reader of the output
        // stream never meets a diagnostic there.
        err_ << "TembrixUIApp: could not write smoke log " << options.smoke_log_path->string() << ": " << *failure
             << '\n'
             << std::flush;
    }
}

SmokeReporter& standard_smoke_reporter() {
    // Built at the first call and shared by all later ones; the reporter keeps references, which
    // hold because the standard streams last as long as the process.
    static SmokeReporter reporter(std::cout, std::cerr);
    return reporter;
}

}  // namespace tembrix::app_ui
