// What the popover's root view decides: which surface shows, which sections show, which
// supporting rows it hands on, when the relief strip shows, where a footer command goes and
// which motion token animates the card. Plain functions over the snapshot records, and the QML
// singleton `PopoverRootLogic` that takes the values QML holds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "app/engine_supervisor.hpp"
#include "models/finding_rows.hpp"
#include "models/incident.hpp"
#include "models/system_blocks.hpp"
#include "theme/motion.hpp"

namespace tembrix::app_ui {

enum class PopoverSurfaceShown { Live, Detail, Advanced };

// The advanced history goes before a selected detail.
[[nodiscard]] PopoverSurfaceShown surface_shown(bool surface_is_advanced, bool has_selected_detail);

// Every stage but normal focuses the popover on its incident.
[[nodiscard]] bool is_focused_incident_layout(IncidentStage stage);

// The first recommended candidate, else the first one; none for an empty plan. The relief strip
// offers the same one.
[[nodiscard]] const ReliefCandidateSnapshot* primary_relief_candidate(const ReliefPlanSnapshot& relief);

// A plan with a candidate whose headline does not repeat the incident's. None while no engine
// watches: the plan answers a pressure now, and no engine is left to act on it.
[[nodiscard]] bool should_show_relief_plan_strip(const std::optional<ReliefPlanSnapshot>& relief,
                                                 std::string_view incident_headline,
                                                 ShownReading reading = ShownReading::Current);

// Every row but the lead card's (`supporting_rows`), and the (at most two) of them shown as cards.
[[nodiscard]] std::vector<FindingSnapshot> all_supporting_findings(std::span<const FindingSnapshot> rows,
                                                                   const std::optional<std::string>& lead_key);
[[nodiscard]] std::vector<FindingSnapshot> visible_supporting_findings(std::span<const FindingSnapshot> rows,
                                                                       const std::optional<std::string>& lead_key);

// A change of the row keys (set or order) animates the card with shellRefresh, a change of the
// global tone with shellEmphasis; the rows win when both change; otherwise the view model's own.
[[nodiscard]] theme::Motion card_motion(bool row_keys_changed, bool tone_changed, theme::Motion view_model_motion);

enum class CommandRoute { OpenSettingsWindow, ViewModel };

// Opening the settings never leaves the app; every other footer command goes to the view model.
[[nodiscard]] CommandRoute command_route(std::string_view command);

// The line a held card or detail shows for its program when the program cannot be acted on:
// `state` "ended" or "starting" (the view model's program states), `name` as the snapshot shows
// it. Empty for a running program.
[[nodiscard]] std::string program_state_line(std::string_view state, std::string_view name);

class PopoverRootLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // "live", "detail" or "advanced".
    Q_INVOKABLE [[nodiscard]] static QString surfaceShown(const QString& surface, const QVariant& selectedDetail);
    Q_INVOKABLE [[nodiscard]] static bool isFocusedIncidentLayout(const QVariant& incident);
    // The relief plan to show beside the incident, or undefined; `reading` a ShownReading word.
    Q_INVOKABLE [[nodiscard]] static QVariant sideReliefPlan(const QVariant& relief, const QVariant& incident,
                                                             const QString& reading = {});
    Q_INVOKABLE [[nodiscard]] static QVariant primaryReliefCandidate(const QVariant& relief);
    // `incident` is the snapshot's incident block; its key names the lead card's row.
    Q_INVOKABLE [[nodiscard]] static QVariantList allSupportingFindings(const QVariant& rows, const QVariant& incident);
    Q_INVOKABLE [[nodiscard]] static QVariantList visibleSupportingFindings(const QVariant& rows,
                                                                        const QVariant& incident);
    Q_INVOKABLE [[nodiscard]] static QStringList rowKeys(const QVariant& rows);
    // The token name for one update of the card.
    Q_INVOKABLE [[nodiscard]] static QString cardMotion(const QStringList& previousKeys, const QStringList& keys,
                                                        const QString& previousTone, const QString& tone,
                                                        const QString& viewModelMotion);
    // The state of the program with `key` in the view model's `programStates`: "ended",
    // "starting", or "" while it runs.
    Q_INVOKABLE [[nodiscard]] static QString programState(const QVariant& programStates, const QString& key);
    Q_INVOKABLE [[nodiscard]] static QString programStateLine(const QString& state, const QString& name);
    // "settings" for the open-settings command, else "viewModel".
    Q_INVOKABLE [[nodiscard]] static QString commandRoute(const QString& command);
};

}  // namespace tembrix::app_ui
