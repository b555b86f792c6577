/*
 * Converts colours to linear light to weigh their luminances, and flattens a translucent colour
 * onto its background so that it can be compared.
 */
#include "contrast.hpp"

#include <algorithm>
#include <cmath>

namespace tembrix::theme {

namespace {

double linear(double channel) {
    // Undoes the sRGB transfer curve, because the luminance weights hold only for linear light.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

}  // namespace

double relative_luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrast_ratio(const QColor& first, const QColor& second) {
    const double a = relative_luminance(first);
    const double b = relative_luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor composited(const QColor& over, const QColor& under) {
    const double alpha = over.toRgb().alphaF();
    const QColor top = over.toRgb();
    const QColor bottom = under.toRgb();
    // Blends the encoded channels directly: white at alpha 0.5 over black gives 0.5. The alpha of
    // `under` is not read.
    const auto mix = [alpha](double a, double b) { return float(a * alpha + b * (1.0 - alpha)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()));
}

}  // namespace tembrix::theme
