// The interactive smoke run's own tray item and popover window on the desktop.
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>

#include <cmath>

#include "shell/interactive_smoke_harness.hpp"
#include "shell/menu_bar_label.hpp"
#include "shell/popover_window.hpp"
#include "theme/appearance.hpp"

namespace tembrix::app_ui {
namespace {

namespace timing = interactive_smoke_timing;

// Holds a tray icon and a frameless Quick window that code opens and closes. create_popover must
// run before show_popover and close_popover, which use the window without a check; the queries
// cope with a missing icon or window. The window is not a PopoverWindow, but it takes the same
// root URL, root properties and placement rule, so the run shows the same view.
class TraySmokeMenuSurface final : public SmokeMenuSurface {
public:
    void create_status_item(std::function<void()> on_click) override {
        icon_ = std::make_unique<QSystemTrayIcon>();
        icon_->setToolTip(QString::fromUtf8(interactive_smoke_text::status_item_title));
        icon_->setIcon(QIcon(render_menu_bar_label(MenuBarLabelState{}, 0, LabelShape::Square, QSize(22, 22), 1.0,
                                                   theme::current_appearance())));
        QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                         [on_click = std::move(on_click)](QSystemTrayIcon::ActivationReason reason) {
                             // Trigger is a plain click; other reasons, such as a context menu
                             // request or a double click, are ignored.
                             if (reason == QSystemTrayIcon::Trigger) on_click();
                         });
        icon_->show();
    }

    [[nodiscard]] bool button_present() const override {
        // isVisible() only tells that the icon was asked to show, so the presence of a tray is
        // checked as well.
        return icon_ != nullptr && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
    }

    void create_popover(PopoverViewModel& view_model) override {
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
        window_ = std::make_unique<QQuickWindow>();
        window_->setTitle(QString::fromUtf8(interactive_smoke_text::status_item_title));
        // Open until closed by code: no popup that hides itself when it loses focus.
        window_->setFlags(Qt::Tool | Qt::FramelessWindowHint);
        window_->resize(timing::popover_content_width, timing::popover_content_height);
        QQmlComponent component(engine_.get(), popover_root_url());
        // Held here until the cast has succeeded, so an object that is not an item is destroyed on
        // the early return.
        std::unique_ptr<QObject> created(component.createWithInitialProperties(popover_root_properties(&view_model)));
        auto* root = qobject_cast<QQuickItem*>(created.get());
        if (root == nullptr) {
            qWarning("TembrixUIApp: the smoke popover's root view did not load: %s",
                     qPrintable(component.errorString()));
            return;
        }
        // From here the window's content item owns the root view.
        root->setParent(window_->contentItem());
        // The QObject parent now deletes the root view, so the unique_ptr must let go or it would
        // be deleted twice.
        static_cast<void>(created.release());
        // The visual parent is separate from the owning one: without it the view would belong to
        // the window but not be drawn.
        root->setParentItem(window_->contentItem());
        root->setWidth(popover_width);
        // Centres the view: a window 500 wide would leave (500 - 448) / 2 = 26 on each side.
        root->setX((timing::popover_content_width - popover_width) / 2.0);
        // Rounded up so that a fractional height loses no part of its last row: 300.2 becomes 301.
        const auto follow_height = [root] { root->setHeight(std::ceil(root->implicitHeight())); };
        // The signal connected below reports later changes only, so the first height is set by
        // hand. With the root as context, the connection ends when the root does.
        follow_height();
        QObject::connect(root, &QQuickItem::implicitHeightChanged, root, follow_height);
    }

    [[nodiscard]] bool has_popover() const override { return window_ != nullptr; }
    [[nodiscard]] bool popover_shown() const override { return window_ != nullptr && window_->isVisible(); }

    void show_popover() override {
        // An icon that is missing or reports no geometry gives an empty rectangle;
        // popover_geometry then picks the corner next to the panel on the primary screen.
        const QRect button = icon_ == nullptr ? QRect() : icon_->geometry();
        QScreen* screen = button.isEmpty() ? nullptr : QGuiApplication::screenAt(button.center());
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        const QRect whole = screen == nullptr ? QRect(0, 0, 1280, 800) : screen->geometry();
        const QRect area = screen == nullptr ? whole : screen->availableGeometry();
        // Only the corner is used: the window keeps the size from create_popover, even where the
        // computed height is smaller.
        window_->setPosition(popover_geometry(button, window_->size(), whole, area).topLeft());
        window_->show();
    }

    void close_popover() override { window_->hide(); }

    // Returns none on success and the reason as text on failure. The shown check comes first,
    // which also keeps grabWindow() from being called on a null window.
    [[nodiscard]] std::optional<std::string> save_screenshot(const std::filesystem::path& path) override {
        if (!popover_shown()) return "the popover is not open";
        const QImage image = window_->grabWindow();
        if (image.isNull()) return "the popover could not be grabbed";
        if (!image.save(QString::fromStdString(path.string()), "PNG")) return "cannot write " + path.string();
        return std::nullopt;
    }

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
    // Before the window, so the window and its items go first.
    std::unique_ptr<QQmlEngine> engine_;
    // Members are destroyed in reverse order, so this one goes before the engine its items were
    // created with.
    std::unique_ptr<QQuickWindow> window_;
};

}  // namespace

std::unique_ptr<SmokeMenuSurface> make_tray_smoke_menu_surface() { return std::make_unique<TraySmokeMenuSurface>(); }

}  // namespace tembrix::app_ui
