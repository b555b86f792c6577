// The short titles of the popover's compact action buttons, and the pending mark a pressed
// button carries, as plain functions and as the QML singleton `PopoverActions`.
#pragma once

#include <string>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "models/shared_records.hpp"

namespace tembrix::app_ui {

// A fixed short title for five action ids, the engine's label for every other one.
[[nodiscard]] std::string action_display_label(const ActionDescriptor& action);

class PopoverActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `action` is an action descriptor as QML holds it ({id, label, style, targetKey}).
    Q_INVOKABLE [[nodiscard]] static QString displayLabel(const QVariant& action);
    // "<id>::<targetKey>", the form of the view model's pending marks.
    Q_INVOKABLE [[nodiscard]] static QString pendingKey(const QVariant& action);
    // Whether `pendingActions` (a list of pending marks) holds the mark of `action`.
    Q_INVOKABLE [[nodiscard]] static bool isPending(const QVariant& pendingActions, const QVariant& action);
};

}  // namespace tembrix::app_ui
