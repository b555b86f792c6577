/*
 * Runs the tray icon, its menu and the popover. New label states and the steps of the fill
 * animation both end in `render_icon`, which compares its inputs and then the finished picture
 * with the last ones before it touches the tray. The tray icon exists only after `start` has found
 * a system tray; until then states and tooltips are merely stored, and the popover opens as a
 * plain window. The panel's colour is sampled from the screen and reused for a while, since
 * rendering can happen at each animation step.
 */
#include "shell/tray_shell.hpp"

#include <iostream>

#include <QAction>
#include <QCursor>
#include <QTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "shell/desktop_queries.hpp"
#include "shell/tray_status.hpp"
#include "shell/tray_icon_image.hpp"
#include "theme/motion.hpp"

namespace tembrix::app_ui {
namespace {

// How long a sampled panel side is reused while the icon stays where it is; each new sample costs
// a screen grab.
constexpr qint64 panel_resample_ms = 30'000;
// How soon after the right click the app's deactivation closes the menu the tray opened.
constexpr qint64 menu_reopen_ms = 1'500;

// The panel's colour at the icon's corners, which the label leaves transparent.
std::optional<QColor> panel_color_behind(const QRect& icon) {
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    // No colour is given for an icon whose centre lies on no screen or that is under 4 pixels in
    // either direction; `panel_side` then has to decide without a background.
    if (screen == nullptr || icon.width() < 4 || icon.height() < 4) return std::nullopt;
    const QImage shot = screen->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height()).toImage();
    // The grab may come back empty, and its size may differ from the one asked for, so the corners
    // below are taken from the image and not from the icon's rectangle.
    if (shot.width() < 2 || shot.height() < 2) return std::nullopt;
    double r = 0, g = 0, b = 0;
    for (const QPoint corner : {QPoint(0, 0), QPoint(shot.width() - 1, 0), QPoint(0, shot.height() - 1),
                                QPoint(shot.width() - 1, shot.height() - 1)}) {
        const QColor pixel = shot.pixelColor(corner);
        // Each corner weighs a quarter: three black corners and one white one average to 0.25 in
        // every channel.
        r += pixel.redF() / 4;
        g += pixel.greenF() / 4;
        b += pixel.blueF() / 4;
    }
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
}

}  // namespace

TrayShell::TrayShell(TrayShellConfig config, QObject* parent)
    : QObject(parent),
      menu_(std::make_unique<QMenu>()),
      popover_(std::make_unique<PopoverWindow>(config.popover_root, config.popover_properties)),
      fill_animation_(new QVariantAnimation(this)) {
    const auto& token = theme::motion_token(theme::Motion::menuBarFill);
    fill_animation_->setDuration(token.duration);
    fill_animation_->setEasingCurve(token.easing);
    // `shown_fill_` follows the animation, not the target, so it holds what is visible at the
    // moment and can serve as the start of the next run.
    connect(fill_animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_fill_ = value.toDouble();
        render_icon();
    });
    build_menu(config);
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        // Only a hide soon after the right click that closed the popover leads to a reopening: one
        // at 400 ms does, one at 2,000 ms does not. The timer is invalidated before the menu opens
        // again, so the user's next dismissal is final.
        if (!menu_reopen_window_.isValid() || menu_reopen_window_.elapsed() > menu_reopen_ms) return;
        menu_reopen_window_.invalidate();
        // `aboutToHide` comes before the menu is actually hidden; the zero timer lets that finish,
        // then shows the menu again.
        QTimer::singleShot(0, this, [this] { menu_->popup(menu_reopen_at_); });
    });
    connect(popover_.get(), &PopoverWindow::open_settings_requested, this, &TrayShell::open_settings);
}

// Defined here because the header only forward-declares `QMenu`, and `unique_ptr` needs the
// complete type to delete it.
TrayShell::~TrayShell() = default;

void TrayShell::build_menu(const TrayShellConfig& config) {
    connect(menu_->addAction(QString::fromUtf8(tray_menu_text::open)), &QAction::triggered, this, &TrayShell::show_popover);
    menu_->addSeparator();
    connect(menu_->addAction(QString::fromUtf8(tray_menu_text::about)), &QAction::triggered, this,
            &TrayShell::about_requested);
    connect(menu_->addAction(QString::fromUtf8(tray_menu_text::trust_access)), &QAction::triggered, this,
            &TrayShell::trust_access_requested);
    connect(menu_->addAction(QString::fromUtf8(tray_menu_text::verdict_help)), &QAction::triggered, this,
            &TrayShell::verdict_help_requested);
    connect(menu_->addAction(QString::fromUtf8(tray_menu_text::settings)), &QAction::triggered, this,
            &TrayShell::open_settings);
    menu_->addSeparator();
    // Kept as a member because `set_can_check_for_updates` switches it later and uses the pointer
    // without a check; the constructor's call to `build_menu` sets it.
    check_for_updates_ = menu_->addAction(QString::fromUtf8(tray_menu_text::check_for_updates));
    check_for_updates_->setEnabled(config.can_check_for_updates);
    connect(check_for_updates_, &QAction::triggered, this, &TrayShell::check_for_updates_requested);
    // A disabled entry that only displays the version.
    menu_->addAction(config.version_line)->setEnabled(false);
    menu_->addSeparator();
    connect(menu_->addAction(QString::fromUtf8(tray_menu_text::quit)), &QAction::triggered, this,
            &TrayShell::quit_requested);
}

void TrayShell::start() {
    // On this path `tray_` stays null, which is what later makes `show_popover` open a window and
    // `render_icon` return at once.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::cerr << no_tray_line << std::endl;
        popover_->show_as_window();
        return;
    }
    tray_ = new QSystemTrayIcon(this);
    tray_->setToolTip(tooltip_);
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, &TrayShell::on_activated);
    // Drawn before `show`, so the tray does not come up without a picture. A label state set
    // before `start` reaches the icon here for the first time.
    render_icon();
    tray_->show();
}

void TrayShell::set_label_state(const MenuBarLabelState& state) {
    // Compared before `state_` is overwritten, or the change would go unseen.
    const bool fill_changed = state.fill_fraction != state_.fill_fraction;
    state_ = state;
    if (fill_changed) {
        fill_animation_->stop();
        // Starting from the visible fill avoids a jump when a run is interrupted: on the way from
        // 0.40 to 0.60, a new target of 0.30 arriving at 0.50 animates from 0.50 down to 0.30.
        fill_animation_->setStartValue(shown_fill_);
        fill_animation_->setEndValue(state.fill_fraction);
        fill_animation_->start();
    }
    render_icon();
}

void TrayShell::set_tooltip(const QString& text) {
    if (text == tooltip_) return;
    // Stored even without a tray icon, since `start` applies the stored text when it creates one.
    tooltip_ = text;
    if (tray_ != nullptr) tray_->setToolTip(tooltip_);
}

void TrayShell::on_activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::DoubleClick: popover_->toggle_anchored(tray_icon_geometry()); break;
        // The tray opens the menu itself, but the popover, the active window, would cover it, and
        // closing the popover deactivates the app, which closes every open menu: once that has
        // happened, the menu opens again where the click was.
        case QSystemTrayIcon::Context:
            if (popover_->anchored() && popover_->isVisible()) {
                // The position and the timer are set before `hide`, because the menu's
                // `aboutToHide` handler reads both as soon as the deactivation closes the menu.
                menu_reopen_at_ = QCursor::pos();
                menu_reopen_window_.start();
                popover_->hide();
            }
            break;
        default: break;
    }
}

void TrayShell::set_can_check_for_updates(bool enabled) { check_for_updates_->setEnabled(enabled); }

void TrayShell::show_popover() {
    if (tray_ == nullptr) {
        popover_->show_as_window();
        return;
    }
    popover_->show_anchored(tray_icon_geometry());
}

void TrayShell::open_settings() {
    // An anchored popover would sit on top of the window that is about to open.
    if (popover_->anchored()) popover_->hide();
    emit settings_requested();
}

QRect TrayShell::tray_icon_geometry() const { return tray_ == nullptr ? QRect() : tray_->geometry(); }

void TrayShell::render_icon() {
    if (tray_ == nullptr) return;
    // A slot counts as wide from 1.6 times its height, computed in integers: at height 22, a width
    // of 35 gives 350 against 352 and stays square, while 36 gives 360 and is wide.
    const QRect geometry = tray_icon_geometry();
    // Most trays hand out a square slot; a wide one gets the whole label with its plate.
    const bool wide = geometry.isValid() && geometry.width() * 10 >= geometry.height() * 16;
    // Without a usable geometry the label is drawn for a 22×22 slot.
    const QSize size = geometry.isValid() && !geometry.isEmpty() ? geometry.size() : QSize(22, 22);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double ratio = screen == nullptr ? 1.0 : screen->devicePixelRatio();
    const LabelInputs inputs{state_, shown_fill_, wide, size, ratio, panel_side(geometry)};
    // Most snapshots leave the label as it was: nothing to draw, and nothing for the tray to
    // repaint.
    if (drawn_from_ == inputs) return;
    // `drawn_from_` is empty before the first drawing, so the first call with a tray always gets
    // past the comparison above.
    drawn_from_ = inputs;
    const QPixmap drawing = render_menu_bar_label(state_, shown_fill_, wide ? LabelShape::Wide : LabelShape::Square,
                                                  size, ratio, inputs.side);
    // Other inputs may still give the same picture (steps of the fill too small to show).
    QImage image = drawing.toImage();
    if (image == shown_drawing_) return;
    shown_drawing_ = std::move(image);
    tray_->setIcon(tray_icon_image(drawing));
}

theme::Appearance TrayShell::panel_side(const QRect& geometry) {
    // The timer is invalid until the first sample, so the first call always samples; a moved or
    // resized icon does so again without waiting.
    const bool fresh = since_sampled_.isValid() && since_sampled_.elapsed() < panel_resample_ms;
    if (fresh && geometry == sampled_geometry_) return panel_side_;
    sampled_geometry_ = geometry;
    // The timer restarts whether or not a colour can be read, so a failing grab is not repeated at
    // every render but waits for the interval or a new geometry.
    since_sampled_.start();
    const auto background = geometry.isValid() && !geometry.isEmpty() ? panel_color_behind(geometry) : std::nullopt;
    panel_side_ = panel_appearance(tray_foreground_color(), background, theme::current_appearance());
    return panel_side_;
}

}  // namespace tembrix::app_ui
