// How far two colours stand apart for a reader: the contrast ratio of their relative luminances
// in sRGB (1 for equal colours, 21 for black on white). Text needs 4.5, a control's outline or
// the look of its state 3.
#pragma once

#include <QColor>

namespace tembrix::theme {

// The relative luminance of an opaque colour, 0 for black to 1 for white.
[[nodiscard]] double relative_luminance(const QColor& color);

// The ratio of the lighter colour's luminance to the darker's, each plus 0.05; alpha is ignored,
// so a translucent colour is first laid on its background with `composited`.
[[nodiscard]] double contrast_ratio(const QColor& first, const QColor& second);

// `over` drawn with its alpha on the opaque `under`.
[[nodiscard]] QColor composited(const QColor& over, const QColor& under);

}  // namespace tembrix::theme
