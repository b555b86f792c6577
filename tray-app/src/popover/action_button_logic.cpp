/*
 * Works out how a compact action button looks and hands it to QML as a map. `look` decodes the QML
 * value into a descriptor, asks PopoverActions whether it is pending, then combines the state
 * (title, spinner, opacity, enabled) with the colours of its style. Nothing is stored, so QML has
 * to call again when the action or the pending marks change.
 */
#include "action_button_logic.hpp"

#include <exception>

#include "action_labels.hpp"
#include "app/qml_values.hpp"

namespace tembrix::app_ui {

namespace {

constexpr std::string_view working_title = "Working";
// The smallest spinner, scaled down further so that it sits inside a caption-sized capsule.
constexpr double spinner_scale = 0.62;

}  // namespace

ActionButtonColors action_button_colors(ActionStyle style) {
    switch (style) {
    case ActionStyle::Primary: return {literal_white, "primaryActionFill", 1.0};
    // Text and fill share one token; the low fill opacity turns the fill into a faint tint on
    // which the text stays readable.
    case ActionStyle::Warning: return {"suspectText", "suspectText", 0.16};
    case ActionStyle::Destructive: return {"criticalText", "criticalText", 0.14};
    case ActionStyle::Secondary: return {"mutedText", "inset", 1.0};
    }
    // Reached only by a value outside the enumerators, which gets the secondary look.
    return {"mutedText", "inset", 1.0};
}

ActionButtonState action_button_state(const ActionDescriptor& action, bool pending) {
    // A pending button is disabled, so a second press cannot repeat the action while its mark is
    // held.
    if (pending) return {std::string(working_title), true, spinner_scale, 0.9, false};
    return {action_display_label(action), false, spinner_scale, 1.0, true};
}

QVariantMap ActionButtonLogic::look(const QVariant& action, const QVariant& pendingActions) {
    ActionDescriptor descriptor;
    try {
        // The strict reader throws on a value that is no descriptor; the handler then returns a
        // complete look, so the QML bindings still get colours and an opacity.
        descriptor = from_qml(action, read_action_descriptor);
    } catch (const std::exception&) {
        const auto colors = action_button_colors(ActionStyle::Secondary);
        return {{QStringLiteral("title"), QString()},          {QStringLiteral("spinner"), false},
                {QStringLiteral("spinnerScale"), spinner_scale}, {QStringLiteral("opacity"), 1.0},
                {QStringLiteral("enabled"), false},
                {QStringLiteral("textToken"), QString::fromUtf8(colors.text_token)},
                {QStringLiteral("fillToken"), QString::fromUtf8(colors.fill_token)},
                {QStringLiteral("fillOpacity"), colors.fill_opacity}};
    }
    // The pending test gets the original QML value, while title and colours come from the decoded
    // descriptor.
    const auto state = action_button_state(descriptor, PopoverActions::isPending(pendingActions, action));
    const auto colors = action_button_colors(descriptor.style);
    return {{QStringLiteral("title"), QString::fromStdString(state.title)},
            {QStringLiteral("idleTitle"), QString::fromStdString(action_button_state(descriptor, false).title)},
            {QStringLiteral("workingTitle"), QString::fromStdString(action_button_state(descriptor, true).title)},
            {QStringLiteral("spinner"), state.spinner},
            {QStringLiteral("spinnerScale"), state.spinner_scale},
            {QStringLiteral("opacity"), state.opacity},
            {QStringLiteral("enabled"), state.enabled},
            {QStringLiteral("textToken"), QString::fromUtf8(colors.text_token)},
            {QStringLiteral("fillToken"), QString::fromUtf8(colors.fill_token)},
            {QStringLiteral("fillOpacity"), colors.fill_opacity}};
}

}  // namespace tembrix::app_ui
