// Variants of the design tokens that the views compose: a font token with another weight or
// letter spacing ("caption with semibold weight"), a colour token at an opacity. The tokens
// themselves stay untouched.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include <QVariantList>

namespace tembrix::app_ui {

// Widths for entries side by side that share `available` (gaps already taken off), each wanting
// its natural width: when all fit, each gets its own and the rest is shared equally; when they
// do not, an entry narrower than an equal share keeps its natural width and the wider ones split
// what is left equally, so that a short caption is never cut to make room for a long one.
// Negative or non-finite naturals count as 0; a non-finite or negative `available` as 0.
[[nodiscard]] std::vector<double> share_widths(const std::vector<double>& naturals, double available);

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
    // share_widths for QML: `naturals` a list of numbers; returns a list of numbers.
    Q_INVOKABLE [[nodiscard]] static QVariantList shareWidths(const QVariantList& naturals, double available);
};

}  // namespace tembrix::app_ui
