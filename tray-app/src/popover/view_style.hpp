// Variants of the design tokens that the views compose: a font token with another weight or
// letter spacing ("caption with semibold weight"), a colour token at an opacity. The tokens
// themselves stay untouched.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include <QString>
#include <QVariantList>

namespace tembrix::app_ui {

// Widths for entries side by side that share `available` (gaps already taken off), each wanting
// its natural width: when all fit, each gets its own and the rest is shared equally; when they
// do not, an entry narrower than an equal share keeps its natural width and the wider ones split
// what is left equally, so that a short caption is never cut to make room for a long one.
// Negative or non-finite naturals count as 0; a non-finite or negative `available` as 0.
[[nodiscard]] std::vector<double> share_widths(const std::vector<double>& naturals, double available);

// `text` with every figure in it at its widest: each run of digits (with the separators inside
// it) written in the widest digit, its whole part at least four digits long with a group
// separator ("9.9 MB" and "1,000 MB" both read "0,000.0 MB" and "0,000 MB"). A text measured
// this way keeps one size while its figures change, up to four-digit whole parts.
[[nodiscard]] QString widest_figures(const QString& text);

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
    // widest_figures for QML.
    Q_INVOKABLE [[nodiscard]] static QString widestFigures(const QString& text);
};

}  // namespace tembrix::app_ui
