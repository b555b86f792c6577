#include "shell/popover_window.hpp"

#include <algorithm>
#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>

#include "shell/desktop_queries.hpp"
#include "theme/palette.hpp"

namespace tembrix::app_ui {
namespace {

// Before the root view first lays out, and when it has no height of its own.
constexpr int fallback_height = 240;
// However little room a strange panel leaves, the popover stays usable (it scrolls).
constexpr int minimum_height = 160;
// The card inside the root view: its item's name and corner radius.
constexpr const char* card_name = "popoverCard";
// The root view's backdrop behind the card, which fills the whole window.
constexpr const char* backdrop_name = "popoverBackground";
constexpr double card_radius = 22;

int clamp_between(int value, int low, int high) { return std::max(low, std::min(value, high)); }

}  // namespace

QUrl popover_root_url() { return QUrl(QStringLiteral("qrc:/qt/qml/Tembrix/Popover/PopoverRootView.qml")); }

QVariantMap popover_root_properties(QObject* view_model) {
    return {{QStringLiteral("viewModel"), QVariant::fromValue(view_model)}};
}

PanelEdge panel_edge(const QRect& tray_icon, const QRect& screen, const QRect& available) {
    if (tray_icon.isEmpty()) {
        if (available.top() > screen.top()) return PanelEdge::Top;
        if (available.bottom() < screen.bottom()) return PanelEdge::Bottom;
        if (available.left() > screen.left()) return PanelEdge::Left;
        if (available.right() < screen.right()) return PanelEdge::Right;
        return PanelEdge::Top;
    }
    // A panel that reserves its strip: the icon lies outside the usable area on that side.
    if (tray_icon.bottom() < available.top()) return PanelEdge::Top;
    if (tray_icon.top() > available.bottom()) return PanelEdge::Bottom;
    if (tray_icon.right() < available.left()) return PanelEdge::Left;
    if (tray_icon.left() > available.right()) return PanelEdge::Right;
    const int distances[] = {tray_icon.top() - screen.top(), screen.bottom() - tray_icon.bottom(),
                             tray_icon.left() - screen.left(), screen.right() - tray_icon.right()};
    const auto nearest = std::min_element(std::begin(distances), std::end(distances)) - std::begin(distances);
    return static_cast<PanelEdge>(nearest);
}

QRect popover_geometry(const QRect& tray_icon, QSize content, const QRect& screen, const QRect& available) {
    const int margin = popover_screen_margin;
    const int width = content.width();
    const int wanted = content.height() > 0 ? content.height() : fallback_height;
    const int left_most = available.left() + margin;
    const int right_most = available.right() + 1 - margin - width;
    const int top_most = available.top() + margin;
    const int bottom_limit = available.bottom() + 1 - margin;  // one past the last usable row
    const int full_room = std::max(minimum_height, bottom_limit - top_most);
    const PanelEdge edge = panel_edge(tray_icon, screen, available);

    if (tray_icon.isEmpty()) {
        const int height = std::min(wanted, full_room);
        switch (edge) {
            case PanelEdge::Top: return {std::max(left_most, right_most), top_most, width, height};
            case PanelEdge::Bottom: return {std::max(left_most, right_most), bottom_limit - height, width, height};
            case PanelEdge::Left: return {left_most, bottom_limit - height, width, height};
            case PanelEdge::Right: return {std::max(left_most, right_most), bottom_limit - height, width, height};
        }
    }

    const int gap = popover_icon_gap;
    switch (edge) {
        case PanelEdge::Top: {
            const int y = std::max(tray_icon.bottom() + 1 + gap, available.top());
            const int height = std::min(wanted, std::max(minimum_height, bottom_limit - y));
            return {clamp_between(tray_icon.center().x() - width / 2, left_most, right_most), y, width, height};
        }
        case PanelEdge::Bottom: {
            const int bottom = std::min(tray_icon.top() - gap, available.bottom() + 1);
            const int height = std::min(wanted, std::max(minimum_height, bottom - top_most));
            return {clamp_between(tray_icon.center().x() - width / 2, left_most, right_most), bottom - height, width,
                    height};
        }
        case PanelEdge::Left:
        case PanelEdge::Right: {
            const int height = std::min(wanted, full_room);
            const int x = edge == PanelEdge::Left ? std::max(tray_icon.right() + 1 + gap, available.left())
                                                  : std::min(tray_icon.left() - gap, available.right() + 1) - width;
            const int y = clamp_between(tray_icon.center().y() - height / 2, top_most, bottom_limit - height);
            return {x, y, width, height};
        }
    }
    return {};
}

QRegion rounded_card_region(const QRectF& card, double radius, QSize window) {
    QPainterPath outline;
    outline.addRoundedRect(card, radius, radius);
    return QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill).intersected(QRect(QPoint(0, 0), window));
}

PopoverWindow::PopoverWindow(const QUrl& root, const QVariantMap& initial_properties, QWindow* parent)
    : QQuickView(parent), root_(root), initial_properties_(initial_properties) {
    setTitle(QStringLiteral("Tembrix"));
    setResizeMode(QQuickView::SizeRootObjectToView);
    // An alpha channel, for a compositing manager to show the desktop around the card.
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    resize(popover_width, fallback_height);
    // A popup goes away when the user clicks elsewhere, as the menu bar's panels do. A click on
    // the tray icon is left to the icon, which closes the popover itself: closing here too would
    // have that click open it again.
    connect(this, &QWindow::activeChanged, this, [this] {
        if (!anchored_ || isActive() || !isVisible()) return;
        if (!tray_icon_.isEmpty() && tray_icon_.contains(QCursor::pos())) return;
        hide();
    });
    connect(this, &QWindow::visibleChanged, this, [this](bool visible) {
        if (visible) return;
        tell_root_hidden();
        // After the event that closed the window is done with the tree; a quick reopen keeps it.
        QTimer::singleShot(0, this, &PopoverWindow::release_content_if_closed);
    });
    connect(this, &QQuickWindow::afterAnimating, this, &PopoverWindow::follow_card_outline);
}

PopoverWindow::~PopoverWindow() { disconnect(this, &QWindow::visibleChanged, this, nullptr); }

void PopoverWindow::create_content() {
    if (rootObject() != nullptr) return;
    setInitialProperties(initial_properties_);
    setSource(root_);
    QQuickItem* item = rootObject();
    if (item == nullptr) return;
    connect(item, &QQuickItem::implicitHeightChanged, this, &PopoverWindow::place);
    card_ = item->findChild<QQuickItem*>(QLatin1String(card_name));
    backdrop_ = item->findChild<QQuickItem*>(QLatin1String(backdrop_name));
    show_backdrop();
    // The root view's footer cannot open an app window itself; the shell does.
    if (item->metaObject()->indexOfSignal("openSettingsRequested()") >= 0) {
        connect(item, SIGNAL(openSettingsRequested()), this, SIGNAL(open_settings_requested()));
    }
}

void PopoverWindow::tell_root_hidden() {
    QQuickItem* item = rootObject();
    if (item != nullptr && item->metaObject()->indexOfMethod("popoverHidden()") >= 0) {
        QMetaObject::invokeMethod(item, "popoverHidden");
    }
}

void PopoverWindow::release_content_if_closed() {
    if (isVisible() || rootObject() == nullptr) return;
    setSource(QUrl());
    applied_mask_ = QRegion();
    // What the tree held in script objects and drawing caches goes with it.
    engine()->collectGarbage();
    releaseResources();
}

QSize PopoverWindow::content_size() const {
    const QQuickItem* item = rootObject();
    const int height = item == nullptr ? 0 : static_cast<int>(std::ceil(item->implicitHeight()));
    return {popover_width, height > 0 ? height : fallback_height};
}

QScreen* PopoverWindow::anchor_screen() const {
    QScreen* target = tray_icon_.isEmpty() ? nullptr : QGuiApplication::screenAt(tray_icon_.center());
    return target != nullptr ? target : QGuiApplication::primaryScreen();
}

void PopoverWindow::place() {
    if (!anchored_) {
        // An ordinary window: its height follows the content, within the screen.
        const QScreen* screen = anchor_screen();
        const int room = screen == nullptr ? content_size().height()
                                           : screen->availableGeometry().height() - 2 * popover_screen_margin;
        resize(popover_width, std::min(content_size().height(), std::max(minimum_height, room)));
        return;
    }
    const QScreen* screen = anchor_screen();
    const QRect whole = screen == nullptr ? QRect(0, 0, 1280, 800) : screen->geometry();
    const QRect available = screen == nullptr ? whole : screen->availableGeometry();
    // Recomputed from the icon each time, so growing content extends away from the icon.
    setGeometry(popover_geometry(tray_icon_, content_size(), whole, available));
}

void PopoverWindow::follow_card_outline() {
    if (!cut_to_card_ || card_ == nullptr) return;
    const QRegion mask = rounded_card_region(card_->mapRectToScene(QRectF(0, 0, card_->width(), card_->height())),
                                             card_radius, size());
    if (mask == applied_mask_) return;
    applied_mask_ = mask;
    setMask(mask);
}

void PopoverWindow::show_backdrop() {
    // A see-through popup shows the card and its shadow over the desktop, as a popover looks;
    // the backdrop would be a rectangle around them. Other windows keep it.
    if (backdrop_ != nullptr) backdrop_->setVisible(!anchored_ || cut_to_card_);
}

void PopoverWindow::show_anchored(const QRect& tray_icon) {
    anchored_ = true;
    tray_icon_ = tray_icon;
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // Checked at each opening: a compositing manager may come or go while the app runs.
    cut_to_card_ = !has_compositing_manager();
    setColor(cut_to_card_ ? theme::palette_pair(theme::PaletteToken::shell).resolve(theme::current_appearance())
                          : QColor(Qt::transparent));
    if (!cut_to_card_) {
        applied_mask_ = QRegion();
        setMask(QRegion());
    }
    create_content();
    show_backdrop();
    place();
    follow_card_outline();
    show();
    raise();
    requestActivate();
}

void PopoverWindow::show_as_window() {
    anchored_ = false;
    cut_to_card_ = false;
    applied_mask_ = QRegion();
    setMask(QRegion());
    setColor(theme::palette_pair(theme::PaletteToken::shell).resolve(theme::current_appearance()));
    setFlags(Qt::Window);
    create_content();
    show_backdrop();
    place();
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

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    // The views take Escape first (an open detail closes on it); otherwise it closes the popup.
    event->ignore();
    QQuickView::keyPressEvent(event);
    if (event->isAccepted() || !anchored_ || event->key() != Qt::Key_Escape) return;
    event->accept();
    hide();
}

}  // namespace tembrix::app_ui
