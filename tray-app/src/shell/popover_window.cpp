#include "shell/popover_window.hpp"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>

namespace tembrix::app_ui {
namespace {

constexpr int screen_margin = 8;
constexpr int icon_gap = 4;

}  // namespace

QUrl popover_root_url() { return QUrl(QStringLiteral("qrc:/qt/qml/Tembrix/Popover/PopoverRootView.qml")); }

QVariantMap popover_root_properties(QObject* view_model) {
    return {{QStringLiteral("viewModel"), QVariant::fromValue(view_model)}};
}

QPoint popover_position(const QRect& tray_icon, QSize size, const QRect& screen_available) {
    const auto clamp_x = [&](int x) {
        const int right_most = screen_available.right() + 1 - size.width() - screen_margin;
        return std::max(screen_available.left() + screen_margin, std::min(x, right_most));
    };
    if (tray_icon.isEmpty()) {
        return {clamp_x(screen_available.right() + 1 - size.width() - screen_margin),
                screen_available.top() + screen_margin};
    }
    const int x = clamp_x(tray_icon.center().x() - size.width() / 2);
    const bool icon_at_bottom = tray_icon.center().y() > screen_available.center().y();
    int y = icon_at_bottom ? tray_icon.top() - icon_gap - size.height() : tray_icon.bottom() + 1 + icon_gap;
    // A popover taller than the room left still starts on the screen.
    y = std::max(screen_available.top(), std::min(y, screen_available.bottom() + 1 - size.height()));
    return {x, y};
}

PopoverWindow::PopoverWindow(const QUrl& root, const QVariantMap& initial_properties, QWindow* parent)
    : QQuickView(parent) {
    setTitle(QStringLiteral("Tembrix"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    setInitialProperties(initial_properties);
    setSource(root);
    follow_content_height();
    // The root view's footer cannot open an app window itself; the shell does.
    if (QQuickItem* item = rootObject();
        item != nullptr && item->metaObject()->indexOfSignal("openSettingsRequested()") >= 0) {
        connect(item, SIGNAL(openSettingsRequested()), this, SIGNAL(open_settings_requested()));
    }
    // A popup goes away when the user clicks elsewhere, as the menu bar's panels do.
    connect(this, &QWindow::activeChanged, this, [this] {
        if (anchored_ && !isActive() && isVisible()) hide();
    });
}

void PopoverWindow::follow_content_height() {
    setWidth(popover_width);
    QQuickItem* item = rootObject();
    if (item == nullptr) {
        setHeight(240);
        return;
    }
    const auto apply = [this, item] {
        const int content = static_cast<int>(std::ceil(item->implicitHeight()));
        setHeight(content > 0 ? content : 240);
    };
    apply();
    connect(item, &QQuickItem::implicitHeightChanged, this, apply);
}

QRect PopoverWindow::available_screen_area(const QRect& tray_icon) const {
    QScreen* target = tray_icon.isEmpty() ? nullptr : QGuiApplication::screenAt(tray_icon.center());
    if (target == nullptr) target = QGuiApplication::primaryScreen();
    return target == nullptr ? QRect(0, 0, 1280, 800) : target->availableGeometry();
}

void PopoverWindow::show_anchored(const QRect& tray_icon) {
    anchored_ = true;
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setPosition(popover_position(tray_icon, size(), available_screen_area(tray_icon)));
    show();
    raise();
    requestActivate();
}

void PopoverWindow::show_as_window() {
    anchored_ = false;
    setFlags(Qt::Window);
    show();
    raise();
    requestActivate();
}

void PopoverWindow::toggle_anchored(const QRect& tray_icon) {
    if (isVisible()) {
        hide();
        return;
    }
    show_anchored(tray_icon);
}

}  // namespace tembrix::app_ui
