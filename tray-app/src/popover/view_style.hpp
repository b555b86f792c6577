// Variants of the design tokens that the views compose: a font token with another weight or
// letter spacing ("caption with semibold weight"), a colour token at an opacity. The tokens
// themselves stay untouched.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

class ViewStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `weight` as QML's Font.Medium, Font.DemiBold, Font.Bold ...; 0 keeps the token's.
    // `letterSpacing` in points (0: none).
    Q_INVOKABLE [[nodiscard]] static QFont styled(const QFont& font, int weight, double letterSpacing);
    // The colour with its alpha multiplied by `opacity` (clamped to 0..1).
    Q_INVOKABLE [[nodiscard]] static QColor faded(const QColor& color, double opacity);
};

}  // namespace tembrix::app_ui
