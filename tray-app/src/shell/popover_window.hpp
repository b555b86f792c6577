// The popover: a frameless window 448 points wide under the tray icon, its height following its
// content. Its root view is a QML item given by URL. Without a tray it is an ordinary window.
#pragma once

#include <QPoint>
#include <QQuickView>
#include <QRect>
#include <QSize>
#include <QUrl>
#include <QVariantMap>

namespace tembrix::app_ui {

inline constexpr int popover_width = 448;

// The popover's root view, compiled into the app's resources with the Tembrix.Popover module; it
// takes the view model as its `viewModel` property.
[[nodiscard]] QUrl popover_root_url();
[[nodiscard]] QVariantMap popover_root_properties(QObject* view_model);

// Top-left corner for a popover of `size` under the tray icon at `tray_icon` (or above it when
// the icon sits in the lower half of the screen), centred on the icon and kept on the screen.
// Without the icon's geometry (an empty rectangle): the top right corner of the screen.
[[nodiscard]] QPoint popover_position(const QRect& tray_icon, QSize size, const QRect& screen_available);

class PopoverWindow final : public QQuickView {
    Q_OBJECT

public:
    // `root` is loaded at once with `initial_properties` set on the root item before it completes.
    PopoverWindow(const QUrl& root, const QVariantMap& initial_properties, QWindow* parent = nullptr);

    // As a popup under the tray icon: frameless, closed again when it loses focus.
    void show_anchored(const QRect& tray_icon);
    // As an ordinary window with a title bar, for desktops without a tray.
    void show_as_window();
    void toggle_anchored(const QRect& tray_icon);

    [[nodiscard]] bool anchored() const { return anchored_; }

signals:
    // The root view's footer asked for the Settings window.
    void open_settings_requested();

private:
    void follow_content_height();
    [[nodiscard]] QRect available_screen_area(const QRect& tray_icon) const;

    bool anchored_ = false;
};

}  // namespace tembrix::app_ui
