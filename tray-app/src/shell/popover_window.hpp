// The popover: a frameless window 448 points wide beside the tray icon, its height following
// its content up to what the screen has room for (the root view scrolls beyond that). Its root
// view, a QML item given by URL, exists only while the popover is open: a closed popover costs
// no view tree and follows no snapshot. Without a tray it is an ordinary window. However it
// closes (Escape, a click elsewhere, the icon, the menu, the window manager), its root view's
// `popoverHidden()` is called, where it has one: what was asked on screen is taken back.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QUrl>
#include <QVariantMap>

namespace tembrix::app_ui {

inline constexpr int popover_width = 448;
// Kept free between the popover and the screen's usable edges, and between it and the icon.
inline constexpr int popover_screen_margin = 8;
inline constexpr int popover_icon_gap = 4;

// The popover's root view, compiled into the app's resources with the Tembrix.Popover module; it
// takes the view model as its `viewModel` property.
[[nodiscard]] QUrl popover_root_url();
[[nodiscard]] QVariantMap popover_root_properties(QObject* view_model);

// The screen edge the tray sits on.
enum class PanelEdge { Top, Bottom, Left, Right };

// With the icon's geometry: the side whose strip outside the usable area holds the icon, else
// the screen edge nearest to it (top first on a tie, as at a corner). Without it (an empty
// rectangle): the side the usable area leaves for a panel, else the top.
[[nodiscard]] PanelEdge panel_edge(const QRect& tray_icon, const QRect& screen, const QRect& available);

// Where the popover goes for content of `content` size: beside the icon, away from the panel,
// never over the icon, inside the usable area with the margin kept on its far sides, and no
// taller than the room that leaves. Without the icon's geometry: in the usable area's corner
// next to the panel.
[[nodiscard]] QRect popover_geometry(const QRect& tray_icon, QSize content, const QRect& screen, const QRect& available);

// The card's outline as a window mask: the rounded rectangle `card` (window coordinates),
// clipped to the window.
[[nodiscard]] QRegion rounded_card_region(const QRectF& card, double radius, QSize window);

class PopoverWindow final : public QQuickView {
    Q_OBJECT

public:
    // Nothing of `root` is created until the popover first shows; `initial_properties` are set
    // on the root item before it completes, each time it is created.
    PopoverWindow(const QUrl& root, const QVariantMap& initial_properties, QWindow* parent = nullptr);
    // A window on its way out hides in its base's destructor: what the popover does on hiding
    // must not run on what is left of it by then.
    ~PopoverWindow() override;

    // As a popup beside the tray icon: frameless, closed again when it loses focus to anything
    // but the icon itself.
    void show_anchored(const QRect& tray_icon);
    // As an ordinary window with a title bar, for desktops without a tray.
    void show_as_window();
    void toggle_anchored(const QRect& tray_icon);

    [[nodiscard]] bool anchored() const { return anchored_; }
    // Whether the view tree exists (it goes shortly after the popover closes).
    [[nodiscard]] bool has_content() const { return rootObject() != nullptr; }

signals:
    // The root view's footer asked for the Settings window.
    void open_settings_requested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void create_content();
    void release_content_if_closed();
    void tell_root_hidden();
    void place();
    void follow_card_outline();
    void show_backdrop();
    [[nodiscard]] QSize content_size() const;
    [[nodiscard]] QScreen* anchor_screen() const;

    QUrl root_;
    QVariantMap initial_properties_;
    bool anchored_ = false;
    QRect tray_icon_;
    // Without a compositing manager nothing can be see-through: the window is cut to the card.
    bool cut_to_card_ = false;
    QPointer<QQuickItem> card_;
    QPointer<QQuickItem> backdrop_;
    QRegion applied_mask_;
};

}  // namespace tembrix::app_ui
