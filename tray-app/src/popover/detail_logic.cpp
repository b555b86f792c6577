/*
 * Turns an action or a detail snapshot, as QML holds it, into the texts, colour names and flags
 * that the detail view draws. The DetailLogic entry points for looks and layout read the QML value
 * into a record, hand it to a plain C++ function that makes the choices, and pack the result into
 * a map under QML names. Nothing is stored between calls, so the view must pass in what it knows,
 * such as whether an action is pending or which detail was shown before.
 */
#include "detail_logic.hpp"

#include <QVariantMap>

#include "action_labels.hpp"
#include "app/qml_values.hpp"

namespace tembrix::app_ui {

namespace {

// Collapses a missing value and an unreadable one into an action with no label in the secondary
// style, so callers get a drawable look either way; read_qml_record logs only the unreadable case.
ActionDescriptor action_of(const QVariant& value) {
    return read_qml_record(value, read_action_descriptor, "action")
        .value_or(ActionDescriptor{"", "", ActionStyle::Secondary, ""});
}

// The views look these keys up by name, so renaming one here breaks them without a compile error.
QVariantMap to_map(const CapsuleButtonLook& look) {
    return QVariantMap{
        {"text", QString::fromStdString(look.text)},
        {"textColor", QString::fromStdString(look.text_color)},
        {"fill", QString::fromStdString(look.fill_color)},
        {"fillOpacity", look.fill_opacity},
        {"pending", look.is_pending},
        {"indicatorScale", look.indicator_scale},
        {"opacity", look.opacity},
    };
}

QStringList to_qstrings(const std::vector<std::string>& lines) {
    QStringList out;
    for (const auto& line : lines) out.push_back(QString::fromStdString(line));
    return out;
}

}  // namespace

// Pending swaps the text and dims the chip slightly, while the colours still come from the style,
// so a destructive chip that is working keeps its critical tint.
CapsuleButtonLook detail_action_chip_look(const ActionDescriptor& action, bool is_pending) {
    CapsuleButtonLook look{
        .text = is_pending ? std::string(pending_control_text) : action.label,
        .text_color = {},
        .fill_color = {},
        .fill_opacity = 1.0,
        .is_pending = is_pending,
        .indicator_scale = 0.65,
        .opacity = is_pending ? 0.92 : 1.0,
    };
    switch (action.style) {
        case ActionStyle::Primary:
            look.text_color = plain_white;
            look.fill_color = "primaryActionFill";
            break;
        case ActionStyle::Warning:
            // Text and fill share one colour; the low fill opacity is what keeps the label
            // readable on it.
            look.text_color = look.fill_color = "suspectText";
            look.fill_opacity = 0.16;
            break;
        case ActionStyle::Destructive:
            look.text_color = look.fill_color = "criticalText";
            look.fill_opacity = 0.14;
            break;
        case ActionStyle::Secondary:
            look.text_color = "mutedText";
            look.fill_color = "inset";
            break;
    }
    return look;
}

CapsuleButtonLook artifact_button_look(const ActionDescriptor& action, bool is_pending) {
    return CapsuleButtonLook{
        .text = is_pending ? std::string(pending_control_text) : action.label,
        .text_color = "mutedText",
        .fill_color = "insetStroke",
        .fill_opacity = 0.22,
        .is_pending = is_pending,
        .indicator_scale = 0.6,
        .opacity = is_pending ? 0.92 : 1.0,
    };
}

bool diagnostics_expanded_after(bool was_expanded, std::string_view shown_key, std::string_view new_key) {
    // A collapsed disclosure is never opened here: if the caller stores each result, going from
    // detail "a" to "b" and back to "a" ends collapsed.
    return was_expanded && shown_key == new_key;
}

DetailLayout detail_layout(const DetailSnapshot& detail) {
    // The label goes through QString because its upper-casing covers letters outside ASCII, which
    // a byte-wise conversion would miss.
    DetailLayout layout{
        .confidence_label = QString::fromStdString(detail.verdict_block.confidence_label).toUpper().toStdString(),
        .shows_timeline = !detail.timeline.empty(),
        .shows_artifact_boundary = detail.artifact_boundary.has_value(),
        .diagnostics_lines = detail.diagnostics_block.identity_lines,
        .acts_on_line = detail.acts_on_line.value_or(std::string()),
    };
    const auto& evidence = detail.diagnostics_block.evidence_lines;
    layout.diagnostics_lines.insert(layout.diagnostics_lines.end(), evidence.begin(), evidence.end());
    return layout;
}

QString DetailLogic::backTitle() { return QStringLiteral("Back to Suspects"); }
QString DetailLogic::caption() { return QStringLiteral("DETAIL"); }
QString DetailLogic::whyTitle() { return QStringLiteral("WHY"); }
QString DetailLogic::timelineTitle() { return QStringLiteral("TIMELINE"); }
QString DetailLogic::actTitle() { return QStringLiteral("ACT"); }
QString DetailLogic::diagnosticsTitle() { return QStringLiteral("DIAGNOSTICS"); }
QString DetailLogic::diagnosticsSubtitle() { return QStringLiteral("Raw identity, evidence, and metrics"); }

QVariantMap DetailLogic::chipLook(const QVariant& action, bool isPending) {
    return to_map(detail_action_chip_look(action_of(action), isPending));
}

QVariantMap DetailLogic::artifactButtonLook(const QVariant& action, bool isPending) {
    return to_map(artifact_button_look(action_of(action), isPending));
}

bool DetailLogic::isActionPending(const QVariant& pendingActions, const QVariant& action) {
    return PopoverActions::isPending(pendingActions, action);
}

QVariantMap DetailLogic::layout(const QVariant& detail) {
    const auto read = read_qml_record(detail, read_detail, "detail");
    // The fallback has empty texts and no optional cards, and the map below still carries all its
    // keys, so bindings get values of the expected types before the first snapshot.
    const auto shown = read ? detail_layout(*read) : DetailLayout{{}, false, false, {}};
    return QVariantMap{
        {"confidenceLabel", QString::fromStdString(shown.confidence_label)},
        {"showsTimeline", shown.shows_timeline},
        {"showsArtifactBoundary", shown.shows_artifact_boundary},
        {"diagnosticsLines", to_qstrings(shown.diagnostics_lines)},
        {"actsOnLine", QString::fromStdString(shown.acts_on_line)},
    };
}

bool DetailLogic::diagnosticsExpandedAfter(bool wasExpanded, const QString& shownKey, const QString& newKey) {
    return diagnostics_expanded_after(wasExpanded, shownKey.toStdString(), newKey.toStdString());
}

}  // namespace tembrix::app_ui
