// What the gallery measures of every control it draws, on the pixels as drawn: a person can tell
// the control from what surrounds it, and its checked look from its unchecked one, at a contrast
// of at least 3:1 in either appearance.
#pragma once

#include <QStringList>

class QQuickWindow;

namespace tembrix::gallery {

// The least contrast a control's outline, fill or label, and the change of its checked state,
// keeps against its surroundings.
inline constexpr double least_control_contrast = 3.0;

// One line for every shown and enabled control of `window` (buttons, check boxes, switches, tabs,
// slider handles and the areas that take clicks) that
// - has too few pixels (fewer than a thin outline or a short label draws) at 3:1 or more against
//   the colour around it, or
// - is checked and looks, unchecked, alike at every pixel but a few, or does not stand out
//   unchecked: each checked control is drawn unchecked, and checked again.
// Disabled controls are left out: they are not meant to be used. Controls that lie partly
// outside what the window shows (scrolled away or clipped) are measured where they show whole.
[[nodiscard]] QStringList controls_below_contrast(QQuickWindow& window);

}  // namespace tembrix::gallery
