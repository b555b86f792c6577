#include "view_style.hpp"

#include <algorithm>
#include <cmath>

namespace tembrix::app_ui {

QFont ViewStyle::styled(const QFont& font, int weight, double letterSpacing) {
    QFont out = font;
    if (weight > 0) out.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    out.setLetterSpacing(QFont::AbsoluteSpacing, std::isfinite(letterSpacing) ? letterSpacing : 0.0);
    return out;
}

QColor ViewStyle::faded(const QColor& color, double opacity) {
    QColor out = color;
    const double clamped = std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0;
    out.setAlphaF(static_cast<float>(color.alphaF() * clamped));
    return out;
}

}  // namespace tembrix::app_ui
