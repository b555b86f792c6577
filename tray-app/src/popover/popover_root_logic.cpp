/*
 * Decides what the popover shows: which surface, which rows beside the lead card, whether the
 * relief plan appears, and how a change is animated. Plain functions make most decisions on typed
 * snapshots, and the PopoverRootLogic methods unwrap QML values, call them and turn the result
 * back into words or values. The supporting rows are the exception, as their QML path filters the
 * raw values itself. Nothing is kept between calls, so the caller supplies the earlier keys and
 * tone when it asks for a motion.
 */
#include "popover_root_logic.hpp"

#include <QVariantMap>

#include "app/qml_values.hpp"
#include "app/snapshot_application.hpp"

namespace tembrix::app_ui {

namespace {


// An empty map counts as absent, just like an invalid or null value.
bool present(const QVariant& value) {
    const auto unwrapped = plain_qml_value(value);
    return unwrapped.isValid() && !unwrapped.isNull() && !(unwrapped.typeId() == QMetaType::QVariantMap && unwrapped.toMap().isEmpty());
}

theme::Motion motion_named(const QString& name) {
    for (const auto motion : {theme::Motion::detail, theme::Motion::detailDismiss, theme::Motion::shellRefresh,
                              theme::Motion::shellEmphasis, theme::Motion::overlay, theme::Motion::settings,
                              theme::Motion::menuBarFill, theme::Motion::criticalAttention,
                              theme::Motion::criticalRowBreathing}) {
        // Motions are matched by their exact name; a name not in the list ends as shellRefresh.
        if (theme::motion_name(motion) == name) return motion;
    }
    return theme::Motion::shellRefresh;
}

// The rows but the lead card's, at most `count` of them (-1 for all).
QVariantList supporting_values(const QVariant& rows, const QVariant& incident, qsizetype count) {
    // Works on the QML values without decoding them to findings, so each row goes back with all
    // the members it came with.
    auto list = plain_qml_value(rows).toList();
    std::vector<std::string> keys;
    for (const auto& row : list) keys.push_back(row.toMap().value(QStringLiteral("key")).toString().toStdString());
    const QVariant key = plain_qml_value(incident).toMap().value(QStringLiteral("key"));
    const std::optional<std::string> lead_key =
        key.isValid() && !key.isNull() ? std::optional(key.toString().toStdString()) : std::nullopt;
    // The lead is taken out before the list is cut. With rows a, b, c, d, lead b and a count of 2
    // the result is a, c; cutting first would leave only a.
    if (const auto lead = lead_row_index(keys, lead_key)) list.removeAt(static_cast<qsizetype>(*lead));
    return count < 0 ? list : list.mid(0, count);
}

}  // namespace

// The advanced surface wins even while a detail is selected.
PopoverSurfaceShown surface_shown(bool surface_is_advanced, bool has_selected_detail) {
    if (surface_is_advanced) return PopoverSurfaceShown::Advanced;
    return has_selected_detail ? PopoverSurfaceShown::Detail : PopoverSurfaceShown::Live;
}

bool is_focused_incident_layout(IncidentStage stage) { return stage != IncidentStage::Normal; }

// The first recommended candidate wins, else the first in the list. The pointer leads into
// `relief`, so it is valid only while that plan lives and its candidates are unchanged; null means
// that there are none.
const ReliefCandidateSnapshot* primary_relief_candidate(const ReliefPlanSnapshot& relief) {
    for (const auto& candidate : relief.candidates) {
        if (candidate.recommended) return &candidate;
    }
    return relief.candidates.empty() ? nullptr : &relief.candidates.front();
}

bool should_show_relief_plan_strip(const std::optional<ReliefPlanSnapshot>& relief, std::string_view incident_headline,
                                   ShownReading reading) {
    // `relief` is tested before it is dereferenced, so the order of these conditions matters. A
    // plan whose headline equals the incident's is not shown.
    return reading != ShownReading::Unwatched && relief && primary_relief_candidate(*relief) != nullptr && relief->headline != incident_headline;
}

std::vector<FindingSnapshot> all_supporting_findings(std::span<const FindingSnapshot> rows,
                                                     const std::optional<std::string>& lead_key) {
    return supporting_rows(rows, lead_key);
}

std::vector<FindingSnapshot> visible_supporting_findings(std::span<const FindingSnapshot> rows,
                                                         const std::optional<std::string>& lead_key) {
    auto rest = supporting_rows(rows, lead_key);
    // The test is needed because `resize` would also lengthen a shorter list with default
    // findings.
    if (rest.size() > 2) rest.resize(2);
    return rest;
}

// A change of rows outranks a change of tone, so when both happen at once the motion is
// shellRefresh.
theme::Motion card_motion(bool row_keys_changed, bool tone_changed, theme::Motion view_model_motion) {
    if (row_keys_changed) return theme::Motion::shellRefresh;
    if (tone_changed) return theme::Motion::shellEmphasis;
    return view_model_motion;
}

CommandRoute command_route(std::string_view command) {
    return command == "open_settings" ? CommandRoute::OpenSettingsWindow : CommandRoute::ViewModel;
}

QString PopoverRootLogic::surfaceShown(const QString& surface, const QVariant& selectedDetail) {
    switch (surface_shown(surface == QLatin1String("advanced"), present(selectedDetail))) {
    case PopoverSurfaceShown::Advanced: return QStringLiteral("advanced");
    case PopoverSurfaceShown::Detail: return QStringLiteral("detail");
    case PopoverSurfaceShown::Live: break;
    }
    return QStringLiteral("live");
}

bool PopoverRootLogic::isFocusedIncidentLayout(const QVariant& incident) {
    const auto stage = from_string<IncidentStage>(plain_qml_value(incident).toMap().value(QStringLiteral("stage")).toString().toStdString());
    // A missing or unknown stage word counts as Normal, and so gives the unfocused layout.
    return is_focused_incident_layout(stage.value_or(IncidentStage::Normal));
}

QVariant PopoverRootLogic::sideReliefPlan(const QVariant& relief, const QVariant& incident, const QString& reading) {
    if (!present(relief)) return {};
    try {
        const auto plan = from_qml(relief, read_relief_plan);
        const auto headline = plain_qml_value(incident).toMap().value(QStringLiteral("headline")).toString().toStdString();
        // The decoded plan serves only the decision; QML gets back the value it passed in,
        // unwrapped. An incident without a headline compares as an empty string.
        return should_show_relief_plan_strip(plan, headline, shown_reading_of_word(reading.toStdString()))
                   ? plain_qml_value(relief)
                   : QVariant();
    } catch (const DecodeFailure&) {
        return {};
    }
}

QVariant PopoverRootLogic::primaryReliefCandidate(const QVariant& relief) {
    if (!present(relief)) return {};
    try {
        const auto plan = from_qml(relief, read_relief_plan);
        const auto* candidate = primary_relief_candidate(plan);
        // The candidate is converted here, while `plan`, which owns it, is still in scope.
        return candidate ? to_qml(*candidate) : QVariant();
    } catch (const DecodeFailure&) {
        return {};
    }
}

QVariantList PopoverRootLogic::allSupportingFindings(const QVariant& rows, const QVariant& incident) {
    return supporting_values(rows, incident, -1);
}

QVariantList PopoverRootLogic::visibleSupportingFindings(const QVariant& rows, const QVariant& incident) {
    return supporting_values(rows, incident, 2);
}

// Keeps the order of the rows and gives an empty string for a row without a key, so that
// `cardMotion` can compare two lists place by place.
QStringList PopoverRootLogic::rowKeys(const QVariant& rows) {
    QStringList keys;
    for (const auto& row : plain_qml_value(rows).toList()) keys << row.toMap().value(QStringLiteral("key")).toString();
    return keys;
}

QString PopoverRootLogic::cardMotion(const QStringList& previousKeys, const QStringList& keys, const QString& previousTone,
                                     const QString& tone, const QString& viewModelMotion) {
    // The comparison depends on order: going from a, b to b, a counts as a change although no row
    // came or went.
    const bool keys_changed = previousKeys != keys;
    const bool tone_changed = previousTone != tone;
    // The view model's own change goes through as it is, a change without animation included
    // (no token has no name to look up).
    if (!keys_changed && !tone_changed) return viewModelMotion;
    return theme::motion_name(card_motion(keys_changed, tone_changed, motion_named(viewModelMotion)));
}

// Only these two states have a sentence; for any other the result is empty. "ended" with the name
// "Editor" gives "Editor has ended; its actions are off."
std::string program_state_line(std::string_view state, std::string_view name) {
    if (state == "ended") return std::string(name) + " has ended; its actions are off.";
    if (state == "starting") return std::string(name) + " is starting\u2026";
    return {};
}

QString PopoverRootLogic::programState(const QVariant& programStates, const QString& key) {
    if (key.isEmpty()) return {};
    // A key that is not in the map gives an empty string, the same answer as an empty key, and
    // `programStateLine` turns that into no sentence.
    return plain_qml_value(programStates).toMap().value(key).toString();
}

QString PopoverRootLogic::programStateLine(const QString& state, const QString& name) {
    return QString::fromStdString(program_state_line(state.toStdString(), name.toStdString()));
}

QString PopoverRootLogic::commandRoute(const QString& command) {
    // Only "open_settings" is routed to the settings window; any other word, an unknown or empty
    // one included, goes to the view model.
    return command_route(command.toStdString()) == CommandRoute::OpenSettingsWindow ? QStringLiteral("settings")
                                                                                    : QStringLiteral("viewModel");
}

}  // namespace tembrix::app_ui
