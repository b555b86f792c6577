/*
 * Draws a named SVG from the module's resources as a shape in one colour. The setters store a
 * value, signal the change and request a repaint; painting then renders the file off screen, tints
 * it and copies the result to the item.
 */
#include "icon_item.hpp"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>
#include <QtGlobal>

namespace tembrix::theme {

QString icon_path(const QString& name) { return QStringLiteral(":/qt/qml/Tembrix/Theme/icons/%1.svg").arg(name); }

bool icon_exists(const QString& name) { return !name.isEmpty() && QFile::exists(icon_path(name)); }

TembrixIcon::TembrixIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(16, 16);
    setAntialiasing(true);
}

void TembrixIcon::set_name(const QString& name) {
    if (name == name_) return;
    name_ = name;
    // A missing icon is a fault of the view that names it; the warning fails the view's test.
    if (!name_.isEmpty() && !icon_exists(name_)) qWarning("TembrixIcon: no icon named %s", qPrintable(name_));
    emit name_changed();
    update();
}

void TembrixIcon::set_color(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    emit color_changed();
    update();
}

void TembrixIcon::paint(QPainter* painter) {
    if (!icon_exists(name_) || width() <= 0 || height() <= 0) return;
    // The image is sized in device pixels to stay sharp on scaled screens: a 16 by 16 item at
    // ratio 1.5 gets 24 by 24.
    const qreal ratio = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
    QImage image(QSize(qCeil(width() * ratio), qCeil(height() * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter layer(&image);
        layer.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(icon_path(name_));
        renderer.setAspectRatioMode(Qt::KeepAspectRatio);
        renderer.render(&layer, QRectF(QPointF(0, 0), image.size()));
        // The SVG gives the shape; the colour is ours.
        layer.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // SourceIn scales the colour by the alpha already drawn, so empty pixels stay transparent
        // and edges stay smooth.
        layer.fillRect(image.rect(), color_);
    }
    // Set only after rendering, so that the layer above works in plain device pixels.
    image.setDevicePixelRatio(ratio);
    painter->drawImage(QRectF(0, 0, width(), height()), image);
}

}  // namespace tembrix::theme
