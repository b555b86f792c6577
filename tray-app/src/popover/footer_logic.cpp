/*
 * Decides which command buttons the popover footer offers, how each one looks, and what the chips,
 * the rule and the accessibility hint show. The free functions work on plain C++ types and palette
 * token names; the FooterLogic methods convert QML values, call them and convert the results back.
 * Nothing is kept between calls, so a result depends only on the layout flags, the pending command
 * words and the telemetry passed in. The two layout flags drive most choices, and several
 * functions must read them the same way for the footer to stay consistent.
 */
#include "footer_logic.hpp"

#include <QVariantMap>

#include "app/qml_values.hpp"

namespace tembrix::app_ui {

namespace {

// Telemetry that yields no record is replaced by a default snapshot, so the chips and the hint can
// be built without a check of their own.
FooterTelemetrySnapshot telemetry_of(const QVariant& value) {
    return read_qml_record(value, read_footer_telemetry, "footer telemetry").value_or(FooterTelemetrySnapshot{});
}

// These words leave through the `role` key of each button map, so a changed spelling here changes
// what QML receives. The switch has no default, which lets a compiler warn when a new role is not
// handled.
QString role_word(FooterCommandRole role) {
    switch (role) {
        case FooterCommandRole::AdvancedHistory: return QStringLiteral("advancedHistory");
        case FooterCommandRole::ExportReport: return QStringLiteral("exportReport");
        case FooterCommandRole::OpenSettings: return QStringLiteral("openSettings");
        case FooterCommandRole::Quit: return QStringLiteral("quit");
    }
    return {};
}

QString tone_word(FooterCommandTone tone) {
    switch (tone) {
        case FooterCommandTone::Watch: return QStringLiteral("watch");
        case FooterCommandTone::Suspect: return QStringLiteral("suspect");
        case FooterCommandTone::Utility: return QStringLiteral("utility");
        case FooterCommandTone::Critical: return QStringLiteral("critical");
    }
    return {};
}

}  // namespace

// The history button is always first and changes its icon and texts with the surface, while its
// role and tone stay the same, so later lookups by role treat both forms alike.
std::vector<FooterCommandButton> footer_command_buttons(bool is_focused_incident_layout, bool is_showing_advanced_history) {
    std::vector<FooterCommandButton> buttons;
    if (is_showing_advanced_history) {
        buttons.push_back({FooterCommandRole::AdvancedHistory, "dot.radiowaves.left.and.right", "Return to live triage",
                         "Return to live triage", FooterCommandTone::Watch});
    } else {
        buttons.push_back({FooterCommandRole::AdvancedHistory, "clock.arrow.circlepath", "Open advanced history",
                         "Open advanced history", FooterCommandTone::Watch});
    }
    buttons.push_back(
        {FooterCommandRole::ExportReport, "square.and.arrow.up", "Export report", "Export report", FooterCommandTone::Suspect});
    // Leaves history and export as the only two buttons. With the focused layout on and the
    // advanced history open, this is passed over and all four appear.
    if (is_focused_incident_layout && !is_showing_advanced_history) return buttons;
    buttons.push_back(
        {FooterCommandRole::OpenSettings, "gearshape", "Open settings", "Open settings", FooterCommandTone::Utility});
    buttons.push_back({FooterCommandRole::Quit, "power", "Quit Tembrix", "Quit Tembrix", FooterCommandTone::Critical});
    return buttons;
}

std::string_view footer_tint_token(FooterCommandTone tone) {
    switch (tone) {
        case FooterCommandTone::Watch: return "watchText";
        case FooterCommandTone::Suspect: return "suspectText";
        case FooterCommandTone::Utility: return "coolStroke";
        case FooterCommandTone::Critical: return "criticalText";
    }
    // Reached only for a value outside the listed tones; the muted token keeps the result a usable
    // colour name.
    return "mutedText";
}

// nullopt marks a role that sends nothing to the shell. buttons() turns it into an empty command
// word and togglesHistory set to true, so a new role without a command would also be presented as
// a history toggle.
std::optional<ShellCommand> footer_command(FooterCommandRole role) {
    switch (role) {
        case FooterCommandRole::AdvancedHistory: return std::nullopt;
        case FooterCommandRole::ExportReport: return ShellCommand::ExportReport;
        case FooterCommandRole::OpenSettings: return ShellCommand::OpenSettings;
        case FooterCommandRole::Quit: return ShellCommand::Quit;
    }
    return std::nullopt;
}

// The role check has to come before the pending lookup: footer_command gives nullopt for the
// history role, and dereferencing that would be undefined. Pending needs the export or quit role
// and active needs the history role, so one button is never both. For example, a pending export
// shrinks to 0.985 at opacity 0.88 and reports "Working", while its fill stays "utilityChip".
FooterButtonLook footer_button_look(const FooterCommandButton& button, bool is_showing_advanced_history,
                                    const std::function<bool(ShellCommand)>& is_command_pending) {
    // Settings opens a window in the app and never waits on the engine, so it has no pending look.
    const bool pending = (button.role == FooterCommandRole::ExportReport || button.role == FooterCommandRole::Quit) &&
                         is_command_pending(*footer_command(button.role));
    const bool active = button.role == FooterCommandRole::AdvancedHistory && is_showing_advanced_history;
    // Copied into a string because the token arrives as a view and the look owns its token names.
    const std::string tint(footer_tint_token(button.tone));
    return FooterButtonLook{
        .is_pending = pending,
        .is_active = active,
        .fill_token = active ? tint : "utilityChip",
        .symbol_token = active && !pending ? "accentFillForeground" : tint,
        .stroke_token = active ? tint : "utilityChipStroke",
        .stroke_opacity = active ? 0.92 : 0.88,
        .shadow_opacity = active ? 0.22 : 0.0,
        .shadow_radius = active ? 10.0 : 0.0,
        .shadow_offset_y = active ? 4.0 : 0.0,
        .scale = pending ? 0.985 : 1.0,
        .opacity = pending ? 0.88 : 1.0,
        .accessibility_value = pending ? "Working" : active ? "Active" : "Ready",
    };
}

// Uses the same condition that drops settings and quit in footer_command_buttons, so the rule
// fades to 0.36 exactly when the row is down to two buttons. Change both together.
double footer_rule_opacity(bool is_focused_incident_layout, bool is_showing_advanced_history) {
    return is_focused_incident_layout && !is_showing_advanced_history ? 0.36 : 1.0;
}

std::vector<FooterTelemetryChip> footer_chips(const FooterTelemetrySnapshot& telemetry) {
    return {{"STORAGE", telemetry.storage_text}, {"RETENTION", telemetry.prune_text}};
}

// The hint is filled only in the layout where footer_shows_chips is false, so the texts are not
// given twice. Storage text "A" and prune text "B" become "A. B.".
std::string footer_accessibility_hint(const FooterTelemetrySnapshot& telemetry, bool is_focused_incident_layout) {
    if (!is_focused_incident_layout) return {};
    return telemetry.storage_text + ". " + telemetry.prune_text + ".";
}

QVariantList FooterLogic::buttons(bool isFocusedIncidentLayout, bool isShowingAdvancedHistory,
                                  const QVariant& pendingCommands) {
    const QStringList pending = qml_string_list(pendingCommands);
    // Pending commands are matched by their to_string word, the same word each button map carries
    // under `command`. A caller can therefore put that word in the pending list unchanged; any
    // other spelling leaves the button idle. The lambda refers to the local list, so it must not
    // outlive this call.
    const auto is_pending = [&pending](ShellCommand command) {
        return pending.contains(QString::fromUtf8(to_string(command)));
    };
    QVariantList out;
    for (const auto& button : footer_command_buttons(isFocusedIncidentLayout, isShowingAdvancedHistory)) {
        const auto look = footer_button_look(button, isShowingAdvancedHistory, is_pending);
        const auto command = footer_command(button.role);
        // The keys are the contract with QML: a renamed key reads as undefined there without an
        // error here. Colours go out as token names, not as resolved colours, so this map does not
        // depend on light or dark appearance.
        out.push_back(QVariantMap{
            {"role", role_word(button.role)},
            {"systemName", QString::fromStdString(button.system_name)},
            {"accessibilityLabel", QString::fromStdString(button.accessibility_label)},
            {"helpText", QString::fromStdString(button.help_text)},
            {"tone", tone_word(button.tone)},
            {"tint", QString::fromUtf8(footer_tint_token(button.tone))},
            {"command", command ? QString::fromUtf8(to_string(*command)) : QString()},
            {"togglesHistory", !command.has_value()},
            {"pending", look.is_pending},
            {"active", look.is_active},
            {"fill", QString::fromStdString(look.fill_token)},
            {"symbolColor", QString::fromStdString(look.symbol_token)},
            {"stroke", QString::fromStdString(look.stroke_token)},
            {"strokeOpacity", look.stroke_opacity},
            {"shadowOpacity", look.shadow_opacity},
            {"shadowRadius", look.shadow_radius},
            {"shadowOffsetY", look.shadow_offset_y},
            {"scale", look.scale},
            {"opacity", look.opacity},
            {"accessibilityValue", QString::fromStdString(look.accessibility_value)},
        });
    }
    return out;
}

double FooterLogic::ruleOpacity(bool isFocusedIncidentLayout, bool isShowingAdvancedHistory) {
    return footer_rule_opacity(isFocusedIncidentLayout, isShowingAdvancedHistory);
}

bool FooterLogic::showsChips(bool isFocusedIncidentLayout) { return footer_shows_chips(isFocusedIncidentLayout); }

// Gives both chips whatever the layout; whether to show them is answered separately by showsChips.
QVariantList FooterLogic::chips(const QVariant& telemetry) {
    QVariantList out;
    for (const auto& chip : footer_chips(telemetry_of(telemetry))) {
        out.push_back(QVariantMap{{"label", QString::fromStdString(chip.label)},
                                  {"value", QString::fromStdString(chip.value)}});
    }
    return out;
}

QString FooterLogic::accessibilityHint(const QVariant& telemetry, bool isFocusedIncidentLayout) {
    return QString::fromStdString(footer_accessibility_hint(telemetry_of(telemetry), isFocusedIncidentLayout));
}

}  // namespace tembrix::app_ui
