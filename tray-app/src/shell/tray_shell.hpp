// The app's presence on the desktop: the tray icon with the urgency label, its menu, and the
// popover it opens. Linux has no app menu, so the tray's context menu carries the items a macOS
// app keeps in its menu bar. Without any system tray the popover opens as a window at start.
#pragma once

#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSystemTrayIcon>
#include <QString>
#include <QUrl>
#include <QVariantAnimation>
#include <QVariantMap>

#include "shell/menu_bar_label.hpp"
#include "shell/popover_window.hpp"
#include "theme/appearance.hpp"
#include "updater/updater_environment.hpp"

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
    // The state in words, shown when the pointer rests on the icon.
    void set_tooltip(const QString& text);
    void set_can_check_for_updates(bool enabled);

    [[nodiscard]] bool has_tray() const { return tray_ != nullptr; }
    [[nodiscard]] PopoverWindow& popover() { return *popover_; }
    [[nodiscard]] QMenu& menu() { return *menu_; }
    [[nodiscard]] double shown_fill() const { return shown_fill_; }
    [[nodiscard]] const MenuBarLabelState& label_state() const { return state_; }
    [[nodiscard]] const QString& tooltip() const { return tooltip_; }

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
    void on_activated(QSystemTrayIcon::ActivationReason reason);
    [[nodiscard]] QRect tray_icon_geometry() const;
    // The colour side that reads on the panel behind the icon, looked at again when the icon
    // moves and now and then (a desktop may change its panel's colours at any time).
    [[nodiscard]] theme::Appearance panel_side(const QRect& geometry);

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<PopoverWindow> popover_;
    QPointer<QSystemTrayIcon> tray_;
    QAction* check_for_updates_ = nullptr;  // owned by the menu
    QVariantAnimation* fill_animation_;     // owned by this object
    MenuBarLabelState state_;
    double shown_fill_ = 0;
    QString tooltip_ = QStringLiteral("Tembrix");
    QPoint menu_reopen_at_;
    QElapsedTimer menu_reopen_window_;
    QRect sampled_geometry_;
    QElapsedTimer since_sampled_;
    theme::Appearance panel_side_ = theme::Appearance::Light;
    QImage shown_drawing_;  // what the tray icon shows now
    // What the label was last drawn from: the same again draws the same picture.
    struct LabelInputs {
        MenuBarLabelState state;
        double fill = 0;
        bool wide = false;
        QSize size;
        double ratio = 1;
        theme::Appearance side = theme::Appearance::Light;
        bool operator==(const LabelInputs&) const = default;
    };
    std::optional<LabelInputs> drawn_from_;
};

}  // namespace tembrix::app_ui
