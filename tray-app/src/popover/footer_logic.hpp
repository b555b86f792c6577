// What the popover's footer shows: the storage and retention chips, the rule, and the row of
// command buttons with their idle, active and working looks. `FooterTelemetry.qml` draws it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "backend/protocol.hpp"
#include "models/system_blocks.hpp"

namespace tembrix::app_ui {

enum class FooterCommandRole { AdvancedHistory, ExportReport, OpenSettings, Quit };
enum class FooterCommandTone { Watch, Suspect, Utility, Critical };

// One button; `system_name` is also the name of our icon that stands for the symbol.
struct FooterCommandButton {
    FooterCommandRole role;
    std::string system_name;
    std::string accessibility_label;
    std::string help_text;
    FooterCommandTone tone;

    friend bool operator==(const FooterCommandButton&, const FooterCommandButton&) = default;
};

// The buttons in display order: history and export always; settings and quit unless the focused
// incident layout has the footer to itself (focused and not on the advanced history).
[[nodiscard]] std::vector<FooterCommandButton> footer_command_buttons(bool is_focused_incident_layout,
                                                                  bool is_showing_advanced_history);

// The palette token name of a tone ("watchText", ...).
[[nodiscard]] std::string_view footer_tint_token(FooterCommandTone tone);
// The command a role sends; the history button toggles the surface and sends none.
[[nodiscard]] std::optional<ShellCommand> footer_command(FooterCommandRole role);

// Everything a button draws. Colours are palette token names; "tint" has already been resolved
// to the tone's token.
struct FooterButtonLook {
    bool is_pending;
    bool is_active;
    std::string fill_token;
    std::string symbol_token;  // the icon, or the progress indicator while pending
    std::string stroke_token;
    double stroke_opacity;
    double shadow_opacity;  // 0: no shadow
    double shadow_radius;
    double shadow_offset_y;
    double scale;
    double opacity;
    std::string accessibility_value;  // "Working", "Active" or "Ready"
};

[[nodiscard]] FooterButtonLook footer_button_look(const FooterCommandButton& button, bool is_showing_advanced_history,
                                                  const std::function<bool(ShellCommand)>& is_command_pending);

// The rule fades while the focused incident layout owns the footer.
[[nodiscard]] double footer_rule_opacity(bool is_focused_incident_layout, bool is_showing_advanced_history);
[[nodiscard]] inline bool footer_shows_chips(bool is_focused_incident_layout) { return !is_focused_incident_layout; }

struct FooterTelemetryChip {
    std::string label;  // as shown: upper case
    std::string value;
};
[[nodiscard]] std::vector<FooterTelemetryChip> footer_chips(const FooterTelemetrySnapshot& telemetry);

// With the chips hidden their texts still reach assistive technology through this hint.
[[nodiscard]] std::string footer_accessibility_hint(const FooterTelemetrySnapshot& telemetry,
                                                    bool is_focused_incident_layout);

// `FooterLogic` in QML. `pendingCommands` is a list of command words; `telemetry` the snapshot's
// `footerTelemetry` as QML holds it.
class FooterLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // One map per button: role, systemName, accessibilityLabel, helpText, tone, tint, command
    // (the word to send, empty for the history toggle), togglesHistory, and the look members
    // pending, active, fill, symbolColor, stroke, strokeOpacity, shadowOpacity, shadowRadius,
    // shadowOffsetY, scale, opacity, accessibilityValue.
    Q_INVOKABLE [[nodiscard]] static QVariantList buttons(bool isFocusedIncidentLayout, bool isShowingAdvancedHistory,
                                                          const QVariant& pendingCommands);
    Q_INVOKABLE [[nodiscard]] static double ruleOpacity(bool isFocusedIncidentLayout, bool isShowingAdvancedHistory);
    Q_INVOKABLE [[nodiscard]] static bool showsChips(bool isFocusedIncidentLayout);
    // [{label, value}, ...]
    Q_INVOKABLE [[nodiscard]] static QVariantList chips(const QVariant& telemetry);
    Q_INVOKABLE [[nodiscard]] static QString accessibilityHint(const QVariant& telemetry, bool isFocusedIncidentLayout);
};

}  // namespace tembrix::app_ui
