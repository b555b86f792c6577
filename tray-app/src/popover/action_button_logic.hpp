// The compact action buttons of the incident card and the relief plan strip: colours by action
// style, and the pending look ("Working" with a small spinner, dimmed, not clickable) while the
// view model holds the action's pending mark.
#pragma once

#include <string>
#include <string_view>

#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "models/shared_records.hpp"

namespace tembrix::app_ui {

// "white" names the literal white of primary buttons (the same in both appearances); every
// other name is a palette token.
inline constexpr std::string_view literal_white = "white";

struct ActionButtonColors {
    std::string_view text_token;
    std::string_view fill_token;
    double fill_opacity;

    friend bool operator==(const ActionButtonColors&, const ActionButtonColors&) = default;
};
[[nodiscard]] ActionButtonColors action_button_colors(ActionStyle style);

struct ActionButtonState {
    std::string title;
    bool spinner;
    double spinner_scale;
    double opacity;
    bool enabled;

    friend bool operator==(const ActionButtonState&, const ActionButtonState&) = default;
};
[[nodiscard]] ActionButtonState action_button_state(const ActionDescriptor& action, bool pending);

class ActionButtonLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `action` an ActionDescriptor as QML holds it, `pendingActions` the list of pending marks.
    // {title, idleTitle, workingTitle, spinner, spinnerScale, opacity, enabled, textToken,
    // fillToken, fillOpacity}, the two extra titles being the button's own and its pending one
    // whatever it shows now; a value that is no action descriptor gives a disabled button without
    // a title.
    Q_INVOKABLE [[nodiscard]] static QVariantMap look(const QVariant& action, const QVariant& pendingActions);
};

}  // namespace tembrix::app_ui
