// Questions the app asks the desktop about itself through the X server: whether a compositing
// manager draws see-through windows, and what colours the tray asks its icons to use.
#pragma once

#include <optional>
#include <string_view>

#include <QColor>

namespace tembrix::app_ui {

// The screen number of an X display name (":0" is 0, "host:1.2" is 2).
[[nodiscard]] int x_screen_number(std::string_view display);

// Whether windows can be see-through: on X, some client owns _NET_WM_CM_S<screen>; Wayland is
// always composited; platforms that draw off any screen are not.
[[nodiscard]] bool has_compositing_manager();

// The foreground colour the system tray asks its icons to draw in (_NET_SYSTEM_TRAY_COLORS on
// the tray's manager window), when the tray states one.
[[nodiscard]] std::optional<QColor> tray_foreground_color();

}  // namespace tembrix::app_ui
