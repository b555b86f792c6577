/*
 * Turns one incident, as QML holds it, into the finished texts, colour tokens and opacities of its
 * card. `card` decodes the value, passes it through `card_as_shown` and derives every entry of its
 * map from that adjusted copy, so the pieces agree on one reading. The token functions return
 * names of colours, not colours, and depend only on their arguments. `next_action_line` and
 * `action_status_line` exclude each other, because one needs a next action and the other needs
 * none. `incident_card_places` decodes separately and reports only how much room the figures take.
 */
#include "incident_card_logic.hpp"

#include <array>
#include <exception>

#include <QVariantList>

#include "app/qml_values.hpp"
#include "header_logic.hpp"

namespace tembrix::app_ui {

namespace {

// Both line functions below pass this same list, so a sentence loses the same captions whether it
// stands beside the button or in its place.
constexpr std::array<std::string_view, 3> next_line_prefixes{"Safe next move:", "Next proof step:", "Last action:"};

// A rationale that is set wins even if nothing is left of it once its caption goes. The choice is
// made before any caption is looked at, so a caller that wants the outcome in that case must ask
// for it itself.
std::optional<std::string> rationale_or_outcome(const IncidentSnapshot& incident) {
    if (incident.action_rationale) return incident.action_rationale;
    return incident.outcome_line;
}

QString text(const std::string& value) { return QString::fromStdString(value); }
// Captions are upper case in every script, not only ASCII.
QString caption(const std::string& value) { return QString::fromStdString(value).toUpper(); }

// A value that cannot be decoded becomes the fallback incident instead of an exception, so `card`
// can fill its whole map for whatever QML passes.
IncidentSnapshot incident_of(const QVariant& value) {
    try {
        return from_qml(value, read_incident);
    } catch (const std::exception&) {
        return fallback_incident();
    }
}

}  // namespace

std::string_view stage_tint_token(IncidentStage stage, SnapshotTone tone) {
    switch (stage) {
    case IncidentStage::Normal: return "allClearText";
    case IncidentStage::Watch: return "watchText";
    case IncidentStage::Suspicious:
    case IncidentStage::StrongSignal:
    case IncidentStage::EvidenceRunning:
    case IncidentStage::EvidenceCaptured: return tone_color_token(tone);
    case IncidentStage::ActionTaken: return "allClearText";
    }
    // Reached only by a stage that no case names, since each case returns.
    return "allClearText";
}

// The order of the tests is the rule: stage, then feedback, then the last confidence step, then
// the stage's own colour. For example, ActionTaken with feedback Error gives "criticalText",
// although `stage_tint_token` alone would give "allClearText". Feedback is ignored in every other
// stage.
std::string_view card_tint_token(const IncidentSnapshot& incident, SnapshotTone tone,
                                 std::optional<ActionFeedbackKind> feedback) {
    if (incident.stage != IncidentStage::ActionTaken) return stage_tint_token(incident.stage, tone);
    if (feedback) {
        switch (*feedback) {
        case ActionFeedbackKind::Success: return "allClearText";
        case ActionFeedbackKind::Warning: return "suspectText";
        case ActionFeedbackKind::Error: return "criticalText";
        }
    }
    // `back()` needs at least one step, hence the test. The tones map one level more severe here
    // than in `confidence_step_token`: Strong is "criticalText" for the card but "suspectText" for
    // the step itself, and Watch is "suspectText" instead of "watchText". Other tones fall through
    // to the stage, which for ActionTaken means "allClearText".
    if (!incident.confidence_steps.empty()) {
        switch (incident.confidence_steps.back().tone) {
        case IncidentConfidenceTone::Strong: return "criticalText";
        case IncidentConfidenceTone::Watch: return "suspectText";
        default: break;
        }
    }
    return stage_tint_token(incident.stage, tone);
}

// Takes its own copy, so it may overwrite and move out of the fields without touching the caller's
// incident.
IncidentSnapshot card_as_shown(IncidentSnapshot incident, ShownReading reading) {
    if (reading != ShownReading::Unwatched) return incident;
    incident.stage_label = "Not watched";
    incident.evidence_label = "Last reading";
    // With a key, only the two labels above change; the headline, attribution, facts and next
    // action stay as they came.
    if (incident.key) return incident;
    // Its sentences are verdicts on the machine now (why all is clear, what the pressure calls
    // for); its figures and its ladder stay, as the last reading's.
    return IncidentSnapshot{.key = std::nullopt,
                            .stage = incident.stage,
                            .stage_label = std::move(incident.stage_label),
                            .headline = std::string(kUnwatchedHeadline),
                            .suspect_title = std::move(incident.suspect_title),
                            .attribution_line = "What is shown is from before the stop.",
                            .confidence_label = std::move(incident.confidence_label),
                            .evidence_label = std::move(incident.evidence_label),
                            .confidence_steps = std::move(incident.confidence_steps),
                            .metric_line = std::move(incident.metric_line),
                            .primary_metrics = std::move(incident.primary_metrics)};
}

std::string_view shown_card_tint_token(const IncidentSnapshot& incident, SnapshotTone tone,
                                       std::optional<ActionFeedbackKind> feedback, ShownReading reading) {
    // Tested before the incident is looked at, so feedback or a severe stage cannot colour a card
    // that nobody is watching.
    if (reading == ShownReading::Unwatched) return shown_tone_token(std::nullopt);
    return card_tint_token(incident, tone, feedback);
}

// The border is not strongest at the last stage: it rises from 0.28 through 0.36 to 0.52 for the
// two suspicion stages, then eases to 0.44 once evidence or an action follows.
double card_border_opacity(IncidentStage stage) {
    switch (stage) {
    case IncidentStage::Normal: return 0.28;
    case IncidentStage::Watch: return 0.36;
    case IncidentStage::Suspicious:
    case IncidentStage::StrongSignal: return 0.52;
    case IncidentStage::EvidenceRunning:
    case IncidentStage::EvidenceCaptured:
    case IncidentStage::ActionTaken: return 0.44;
    }
    return 0.44;
}

double card_fill_opacity(IncidentStage stage) { return stage == IncidentStage::Normal ? 0.07 : 0.13; }

std::string_view confidence_step_token(IncidentConfidenceTone tone) {
    switch (tone) {
    case IncidentConfidenceTone::Neutral: return "mutedText";
    case IncidentConfidenceTone::Watch: return "watchText";
    case IncidentConfidenceTone::Strong: return "suspectText";
    case IncidentConfidenceTone::Evidence: return "coolStroke";
    case IncidentConfidenceTone::Outcome: return "allClearText";
    }
    return "mutedText";
}

std::optional<std::string> next_action_line(const IncidentSnapshot& incident) {
    if (!incident.next_action) return std::nullopt;
    const auto line = rationale_or_outcome(incident);
    if (!line) return std::nullopt;
    // A line with nothing usable in it gives nothing; unlike `action_status_line`, there is no
    // second try with the outcome.
    return primary_surface_line(*line, next_line_prefixes);
}

// With the rationale "Last action:" and the outcome "Memory was freed", the rationale is picked
// first, nothing usable remains of it, and the outcome is returned unchanged. Without an outcome
// the result is empty.
std::optional<std::string> action_status_line(const IncidentSnapshot& incident) {
    if (incident.next_action) return std::nullopt;
    const auto line = rationale_or_outcome(incident);
    if (!line) return std::nullopt;
    if (auto stripped = primary_surface_line(*line, next_line_prefixes)) return stripped;
    // A rationale that is only a caption gives way to the outcome exactly as the engine wrote it.
    return incident.outcome_line;
}

std::optional<IncidentCardPlaces> incident_card_places(const QVariant& incident_value) {
    try {
        // Decodes directly instead of through `incident_of`, so that an unreadable value is
        // reported as nothing and not as the places of the fallback card.
        const IncidentSnapshot incident = from_qml(incident_value, read_incident);
        return IncidentCardPlaces{.metrics_row = !primary_surface_metrics(incident).empty(),
                                  .facts = primary_surface_facts(incident).size()};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString IncidentCardLogic::safestCaption() { return QStringLiteral("SAFEST"); }

QVariantMap IncidentCardLogic::card(const QVariant& incident_value, const QString& tone,
                                    const QString& feedback_kind, const QString& reading_word) {
    const ShownReading reading = shown_reading_of_word(reading_word.toStdString());
    // Must come before the lists and lines below, because they all read this adjusted incident and
    // would otherwise show sentences that the unwatched card has given up.
    const IncidentSnapshot incident = card_as_shown(incident_of(incident_value), reading);

    QVariantList metrics;
    for (const auto& metric : primary_surface_metrics(incident)) {
        metrics.push_back(QVariantMap{{QStringLiteral("label"), caption(metric.label)},
                                      {QStringLiteral("value"), text(metric.value)}});
    }
    QVariantList steps;
    for (const auto& step : primary_confidence_steps(incident)) {
        steps.push_back(QVariantMap{{QStringLiteral("label"), caption(step.label)},
                                    {QStringLiteral("value"), text(step.value)},
                                    {QStringLiteral("colorToken"), QString::fromUtf8(confidence_step_token(step.tone))}});
    }
    QVariantList facts;
    for (const auto& fact : primary_surface_facts(incident)) {
        // The identity is sent under "key", the member by which a KeyedListModel matches rows
        // unless told otherwise.
        facts.push_back(QVariantMap{{QStringLiteral("key"), text(list_identity(fact))},
                                    {QStringLiteral("label"), caption(fact.label)},
                                    {QStringLiteral("text"), text(fact.text)},
                                    {QStringLiteral("isPrimary"), fact.is_primary}});
    }
    const auto action_line = next_action_line(incident);
    const auto status_line = action_status_line(incident);
    // Each optional line travels as a flag and a text. An absent line is sent as an empty string,
    // so only the flag tells it from a line that is present but empty.
    return {
        {QStringLiteral("tintToken"),
         QString::fromUtf8(shown_card_tint_token(incident, tone_of_word(tone.toStdString()),
                                                 from_string<ActionFeedbackKind>(feedback_kind.toStdString()),
                                                 reading))},
        {QStringLiteral("borderOpacity"), card_border_opacity(incident.stage)},
        {QStringLiteral("fillOpacity"), card_fill_opacity(incident.stage)},
        {QStringLiteral("stageText"), caption(incident.stage_label)},
        {QStringLiteral("evidenceLabel"), text(incident.evidence_label)},
        {QStringLiteral("headline"), text(incident.headline)},
        {QStringLiteral("attributionLine"), text(incident.attribution_line)},
        {QStringLiteral("metrics"), metrics},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("facts"), facts},
        {QStringLiteral("hasNextAction"), incident.next_action.has_value()},
        {QStringLiteral("nextAction"), incident.next_action ? to_qml(*incident.next_action) : QVariant()},
        {QStringLiteral("hasActionLine"), action_line.has_value()},
        {QStringLiteral("actionLine"), text(action_line.value_or(""))},
        {QStringLiteral("hasStatusLine"), status_line.has_value()},
        {QStringLiteral("statusLine"), text(status_line.value_or(""))},
    };
}

}  // namespace tembrix::app_ui
