/*
 * Computes layout widths and font and colour variants for the views. The two free functions hold
 * the width sharing and the figure widening, and the ViewStyle methods of similar name only
 * convert between QML types and theirs. Nothing here keeps state between calls apart from the
 * compiled pattern, so calls may come in any order.
 */
#include "view_style.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <QRegularExpression>

namespace tembrix::app_ui {

std::vector<double> share_widths(const std::vector<double>& naturals, double available) {
    // Cleaning the inputs first matters because one NaN would spoil the sum and make each later
    // comparison false.
    const auto usable = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    std::vector<double> wanted(naturals.size());
    std::transform(naturals.begin(), naturals.end(), wanted.begin(), usable);
    double room = usable(available);
    // Returning here keeps the division by the number of entries below from dividing by zero.
    if (wanted.empty()) return {};

    const double total = std::accumulate(wanted.begin(), wanted.end(), 0.0);
    // Naturals 10 and 20 in 50 leave 20 over, so each grows by 10 to give 20 and 30.
    if (total <= room) {
        const double extra = (room - total) / static_cast<double>(wanted.size());
        for (double& width : wanted) width += extra;
        return wanted;
    }
    // Narrowest first: each keeps its own width while that is within an equal share of what the
    // entries not yet placed have left.
    std::vector<std::size_t> order(wanted.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sorting indices instead of widths lets the results be written back in the caller's order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return wanted[a] < wanted[b]; });
    std::vector<double> widths(wanted.size());
    for (std::size_t placed = 0; placed < order.size(); ++placed) {
        // Naturals 10, 50 and 60 in 90: the first share is 30, so 10 is placed and 80 remains; the
        // next share is 40, less than 50, so the last two get 40 each.
        const double share = room / static_cast<double>(order.size() - placed);
        if (wanted[order[placed]] <= share) {
            widths[order[placed]] = wanted[order[placed]];
            room -= wanted[order[placed]];
            continue;
        }
        for (std::size_t rest = placed; rest < order.size(); ++rest) widths[order[rest]] = share;
        break;
    }
    return widths;
}

QString widest_figures(const QString& text) {
    // The engine writes its figures with a decimal point and no group separator; a separator
    // in a figure is read as one all the same.
    static const QRegularExpression figure(QStringLiteral("[0-9]+(?:,[0-9]{3})*(?:\\.[0-9]+)?"));
    constexpr qsizetype least_whole_digits = 4;
    QString out;
    out.reserve(text.size() + 8);
    qsizetype copied = 0;
    for (auto matches = figure.globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        const QString found = match.captured();
        const qsizetype point = found.indexOf(u'.');
        const qsizetype whole_end = point < 0 ? found.size() : point;
        // Separators are not digits: "12,345.6" has six characters before the point but five
        // digits and becomes "00,000.0", while "9.9" is raised to four and becomes "0,000.0".
        const qsizetype digits = std::max(whole_end - found.left(whole_end).count(u','), least_whole_digits);
        for (qsizetype index = 0; index < digits; ++index) {
            // A separator goes in wherever a multiple of three digits is still to come, but not at
            // the start.
            if (index > 0 && (digits - index) % 3 == 0) out += u',';
            out += u'0';
        }
        if (point >= 0) out += u'.' + QString(found.size() - point - 1, u'0');
        copied = match.capturedEnd();
    }
    out += QStringView(text).mid(copied);
    return out;
}

QString ViewStyle::widestFigures(const QString& text) { return widest_figures(text); }

QVariantList ViewStyle::shareWidths(const QVariantList& naturals, double available) {
    std::vector<double> wanted;
    wanted.reserve(static_cast<std::size_t>(naturals.size()));
    for (const QVariant& natural : naturals) wanted.push_back(natural.toDouble());
    QVariantList out;
    for (const double width : share_widths(wanted, available)) out.push_back(width);
    return out;
}

QFont ViewStyle::styled(const QFont& font, int weight, double letterSpacing) {
    QFont out = font;
    if (weight > 0) out.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    out.setLetterSpacing(QFont::AbsoluteSpacing, std::isfinite(letterSpacing) ? letterSpacing : 0.0);
    return out;
}

QColor ViewStyle::faded(const QColor& color, double opacity) {
    QColor out = color;
    // Non-finite values are caught before the clamp, since std::clamp would let NaN through; they
    // give a fully transparent colour.
    const double clamped = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0;
    out.setAlphaF(static_cast<float>(color.alphaF() * clamped));
    return out;
}

}  // namespace tembrix::app_ui
