// The app's presence on the desktop: the tray icon with the urgency label, its menu, and the
// popover it opens. Linux has no app menu, so the tray's context menu carries the items a macOS
// app keeps in its menu bar. Without any system tray the popover opens as a window at start.
#pragma once

#include <memory>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QString>
#include <QUrl>
#include <QVariantAnimation>
#include <QVariantMap>

#include "shell/menu_bar_label.hpp"
#include "updater/updater_environment.hpp"
#include "shell/popover_window.hpp"

class QAction;
class QMenu;

namespace tembrix::app_ui {

// The menu's texts, kept here beside the menu that shows them.
namespace tray_menu_text {
inline constexpr const char* open = "Open Tembrix";
inline constexpr const char* about = "About Tembrix";
inline constexpr const char* trust_access = "What Tembrix accesses…";
inline constexpr const char* verdict_help = "What do the verdicts mean?";
inline constexpr const char* settings = "Settings…";
inline constexpr const char* check_for_updates = "Check for Updates…";
inline constexpr const char* quit = "Quit Tembrix";
}  // namespace tray_menu_text

// The line the app writes when the desktop has no tray.
inline constexpr const char* no_tray_line =
    "TembrixUIApp: no system tray is available; the popover opens as a window";

struct TrayShellConfig {
    QUrl popover_root;
    QVariantMap popover_properties;
    QString version_line;
    bool can_check_for_updates = false;
};

class TrayShell final : public QObject {
    Q_OBJECT

public:
    explicit TrayShell(TrayShellConfig config, QObject* parent = nullptr);
    ~TrayShell() override;

    // Shows the tray icon, or, without a tray, the popover as a window (saying so on stderr).
    void start();

    // A new snapshot's label: the badge and colours at once, the fill animated towards it.
    void set_label_state(const MenuBarLabelState& state);
    void set_can_check_for_updates(bool enabled);

    [[nodiscard]] bool has_tray() const { return tray_ != nullptr; }
    [[nodiscard]] PopoverWindow& popover() { return *popover_; }
    [[nodiscard]] QMenu& menu() { return *menu_; }
    [[nodiscard]] double shown_fill() const { return shown_fill_; }

public slots:
    // Opens the popover under the tray icon (or brings its window forward).
    void show_popover();
    // The menu's "Settings…" and the popover footer's settings button both end here: the popover
    // steps aside and `settings_requested` asks for the Settings window.
    void open_settings();

signals:
    void about_requested();
    void trust_access_requested();
    void verdict_help_requested();
    // The hook of the Settings window: whoever owns that window shows it, raises it and
    // activates it, which brings the app to the front.
    void settings_requested();
    void check_for_updates_requested();
    void quit_requested();

private:
    void build_menu(const TrayShellConfig& config);
    void render_icon();
    [[nodiscard]] QRect tray_icon_geometry() const;

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<PopoverWindow> popover_;
    QPointer<QSystemTrayIcon> tray_;
    QAction* check_for_updates_ = nullptr;  // owned by the menu
    QVariantAnimation* fill_animation_;     // owned by this object
    MenuBarLabelState state_;
    double shown_fill_ = 0;
    QImage shown_drawing_;  // what the tray icon shows now
};

}  // namespace tembrix::app_ui
