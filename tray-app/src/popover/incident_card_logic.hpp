// What the incident summary card shows: the stage tint and the card's opacities, the stage,
// metric, confidence-step and fact captions, and the line beside the next action or the status
// line in its place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/engine_supervisor.hpp"
#include "models/enums.hpp"
#include "models/incident.hpp"

namespace tembrix::app_ui {

// The colour of the card's accents: the stage decides, and the three evidence stages in
// between follow the popover's tone.
[[nodiscard]] std::string_view stage_tint_token(IncidentStage stage, SnapshotTone tone);
// The tint of the card as drawn. After an action the outcome decides, never the stage alone: the
// snapshot's feedback while there is one, else the tone of the incident's last confidence step
// (its outcome), so that a failed or refused action is never drawn in the colour of a success.
[[nodiscard]] std::string_view card_tint_token(const IncidentSnapshot& incident, SnapshotTone tone,
                                               std::optional<ActionFeedbackKind> feedback);
// The card of a reading kept from before the stop while no engine watches (any other reading is
// the card as it came): its capsule says that nothing is watched, in the muted colour (see
// card_tint_token), and its evidence label that what it shows is the last reading. A card that
// names no program speaks only of the machine now (an all-clear, a pressure), so its headline
// says that memory is not being watched and its attribution what the rest is, and its other
// sentences go (its fact rows and its line of advice), leaving its figures; a program's card
// keeps its program's words.
[[nodiscard]] IncidentSnapshot card_as_shown(IncidentSnapshot incident, ShownReading reading);
// The muted colour while no engine watches, else as card_tint_token.
[[nodiscard]] std::string_view shown_card_tint_token(const IncidentSnapshot& incident, SnapshotTone tone,
                                                     std::optional<ActionFeedbackKind> feedback, ShownReading reading);
[[nodiscard]] double card_border_opacity(IncidentStage stage);
// The opacity of the tint at the start of the card's fill gradient.
[[nodiscard]] double card_fill_opacity(IncidentStage stage);
[[nodiscard]] std::string_view confidence_step_token(IncidentConfidenceTone tone);

// The line beside the next-action button (the rationale, else the outcome, without its
// caption); nothing without a next action or without a usable line.
[[nodiscard]] std::optional<std::string> next_action_line(const IncidentSnapshot& incident);
// The line shown instead of the button when there is no next action.
[[nodiscard]] std::optional<std::string> action_status_line(const IncidentSnapshot& incident);

// The places the figures of a card take down the card: its row of metric tiles (a tile more or
// less only changes the row's widths) and its fact rows.
struct IncidentCardPlaces {
    bool metrics_row = false;
    std::size_t facts = 0;

    bool operator==(const IncidentCardPlaces&) const = default;
};
// The places the card of `incident` (an IncidentSnapshot as QML holds it) draws; nothing when
// the models cannot read it.
[[nodiscard]] std::optional<IncidentCardPlaces> incident_card_places(const QVariant& incident);

class IncidentCardLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString safestCaption READ safestCaption CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString safestCaption();

    // `incident` an IncidentSnapshot as QML holds it, `tone` a SnapshotTone word, `feedbackKind`
    // the snapshot's ActionFeedbackKind word ("" without feedback), `reading` the view model's
    // ShownReading word ("" for the current one). Returns every
    // decision of the card at once:
    // {tintToken, borderOpacity, fillOpacity, stageText, evidenceLabel, headline, attributionLine,
    //  metrics: [{label, value}], steps: [{label, value, colorToken}],
    //  facts: [{key, label, text, isPrimary}], hasNextAction, nextAction, hasActionLine,
    //  actionLine, hasStatusLine, statusLine}
    // A value the models cannot read shows the card of an unknown incident.
    Q_INVOKABLE [[nodiscard]] static QVariantMap card(const QVariant& incident, const QString& tone,
                                                      const QString& feedbackKind = {},
                                                      const QString& reading = {});
};

}  // namespace tembrix::app_ui
