/*
 * Wraps one pixmap in an icon engine that serves every size, mode and state from that drawing,
 * scaling on request and storing no result.
 */
#include "shell/tray_icon_image.hpp"

#include <QIconEngine>
#include <QPainter>

namespace tembrix::app_ui {
namespace {

class DrawingIconEngine final : public QIconEngine {
public:
    explicit DrawingIconEngine(QPixmap drawing) : drawing_(std::move(drawing)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->drawPixmap(rect, drawing_);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        // A null drawing or an exact match is handed out unscaled. Otherwise the result fits
        // inside `size` and may be smaller: a 44×22 drawing asked for at 22×22 comes back as
        // 22×11.
        if (drawing_.isNull() || drawing_.size() == size) return drawing_;
        return drawing_.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        return pixmap(size * scale, mode, state);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {drawing_.size()}; }
    bool isNull() override { return drawing_.isNull(); }
    QString key() const override { return QStringLiteral("tembrix-drawing"); }
    // The caller owns the clone; `QPixmap` is implicitly shared, so no pixels are copied.
    QIconEngine* clone() const override { return new DrawingIconEngine(drawing_); }

private:
    QPixmap drawing_;
};

}  // namespace

// QIcon takes ownership of its engine.
QIcon tray_icon_image(const QPixmap& drawing) { return QIcon(new DrawingIconEngine(drawing)); }

}  // namespace tembrix::app_ui
