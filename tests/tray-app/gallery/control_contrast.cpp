#include "control_contrast.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>

#include "contrast.hpp"

namespace tembrix::gallery {

namespace {

// A one-pixel outline around the smallest check box, or the strokes of a one-character label,
// draw more than this many pixels; fewer is noise from anti-aliasing.
constexpr int least_pixels = 8;

bool shown(const QQuickItem* item) {
    for (const QQuickItem* at = item; at != nullptr; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() <= 0.0) return false;
    }
    return true;
}

bool is_control(const QQuickItem* item) {
    return item->inherits("QQuickAbstractButton") || item->inherits("QQuickSlider") || item->inherits("QQuickMouseArea");
}

QString name_of(const QQuickItem* item) {
    QString name = item->objectName();
    const QString text = item->property("text").toString();
    if (name.isEmpty()) name = QString::fromUtf8(item->metaObject()->className());
    return text.isEmpty() ? name : QStringLiteral("%1 \"%2\"").arg(name, text);
}

// The part of the control that shows what it is: a check box's or switch's indicator, a
// slider's handle, or the whole control (its background and label).
const QQuickItem* face_of(const QQuickItem* control) {
    for (const char* part : {"indicator", "handle"}) {
        const auto* item = control->property(part).value<QQuickItem*>();
        if (item != nullptr && item->isVisible() && item->width() > 0 && item->height() > 0) return item;
    }
    return control;
}

// The face's rectangle in device pixels, or an empty one when a clipping ancestor or the window
// cuts any of it.
QRect device_rect(const QQuickItem* face, const QSize& image, double ratio) {
    QRectF scene = face->mapRectToScene(QRectF(0, 0, face->width(), face->height()));
    for (const QQuickItem* at = face->parentItem(); at != nullptr; at = at->parentItem()) {
        if (!at->clip()) continue;
        const QRectF bounds = at->mapRectToScene(QRectF(0, 0, at->width(), at->height()));
        if (!bounds.contains(scene)) return {};
    }
    const QRect pixels(QPoint(int(std::ceil(scene.left() * ratio)), int(std::ceil(scene.top() * ratio))),
                       QPoint(int(std::floor(scene.right() * ratio)) - 1, int(std::floor(scene.bottom() * ratio)) - 1));
    if (pixels.width() < 3 || pixels.height() < 3 || !QRect(QPoint(0, 0), image).contains(pixels)) return {};
    return pixels;
}

// The colour most often drawn in a ring two pixels wide just outside `rect`.
QColor surround(const QImage& image, const QRect& rect) {
    QHash<QRgb, int> counts;
    const QRect ring = rect.adjusted(-3, -3, 3, 3).intersected(image.rect());
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        for (int x = ring.left(); x <= ring.right(); ++x) {
            if (rect.adjusted(-1, -1, 1, 1).contains(x, y)) continue;
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb most = 0;
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    }
    return QColor::fromRgb(most);
}

// The pixels of `rect` at 3:1 or more against `against`, and the best ratio seen.
std::pair<int, double> standing_out(const QImage& image, const QRect& rect, const QColor& against) {
    int count = 0;
    double best = 1.0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double ratio = theme::contrast_ratio(QColor::fromRgb(image.pixel(x, y)), against);
            best = std::max(best, ratio);
            if (ratio >= least_control_contrast) ++count;
        }
    }
    return {count, best};
}

// The pixels at which two drawings of `rect` differ by 3:1 or more, and the best ratio seen.
std::pair<int, double> changed(const QImage& before, const QImage& after, const QRect& rect) {
    int count = 0;
    double best = 1.0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double ratio =
                theme::contrast_ratio(QColor::fromRgb(before.pixel(x, y)), QColor::fromRgb(after.pixel(x, y)));
            best = std::max(best, ratio);
            if (ratio >= least_control_contrast) ++count;
        }
    }
    return {count, best};
}

// Draws the window again once a flip's motion (a switch's knob slides) has come to rest: two
// drawings in a row alike, or the bound.
QImage settled_grab(QQuickWindow& window) {
    QImage last = window.grabWindow();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3'000) {
        QEventLoop loop;
        QTimer::singleShot(40, &loop, &QEventLoop::quit);
        loop.exec();
        QImage again = window.grabWindow();
        if (again == last) break;
        last = std::move(again);
    }
    return last;
}

void collect(QQuickItem* item, QList<QQuickItem*>& out) {
    if (!shown(item)) return;
    if (is_control(item) && item->isEnabled() && item->width() > 0 && item->height() > 0) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, out);
}

}  // namespace

QStringList controls_below_contrast(QQuickWindow& window) {
    QStringList out;
    QList<QQuickItem*> controls;
    collect(window.contentItem(), controls);
    const auto stands_out = [&out](const QImage& image, const QRect& rect, const QQuickItem* control, const char* look) {
        const QColor around = surround(image, rect);
        const auto [count, best] = standing_out(image, rect, around);
        if (count >= least_pixels) return;
        out.push_back(QStringLiteral("%1 %2 hardly stands out from %3: %4 pixels at 3:1, at best %5:1")
                          .arg(name_of(control), QString::fromLatin1(look), around.name())
                          .arg(count)
                          .arg(best, 0, 'f', 2));
    };
    const QImage image = window.grabWindow();
    for (QQuickItem* control : controls) {
        const QRect rect = device_rect(face_of(control), image.size(), image.devicePixelRatio());
        if (rect.isEmpty()) continue;
        const bool checked = control->property("checked").toBool();
        stands_out(image, rect, control, checked ? "checked" : "");
        // A checked control is also drawn unchecked: that look must stand out too, and differ
        // from the checked one. Only checked ones are flipped, so that flipping a tab back
        // restores its bar (an unchecked tab flipped on would switch the page).
        if (!checked) continue;
        const QImage before = settled_grab(window);
        control->setProperty("checked", false);
        const QImage after = settled_grab(window);
        control->setProperty("checked", true);
        (void)settled_grab(window);
        stands_out(after, rect, control, "unchecked");
        const auto [differing, change] = changed(before, after, rect);
        if (differing < least_pixels) {
            out.push_back(QStringLiteral("%1 looks alike checked and unchecked: %2 pixels differ by 3:1, at best %3:1")
                              .arg(name_of(control))
                              .arg(differing)
                              .arg(change, 0, 'f', 2));
        }
    }
    return out;
}

}  // namespace tembrix::gallery
