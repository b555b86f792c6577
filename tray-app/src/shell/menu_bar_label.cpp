/*
 * Reduces a global tone and the findings' severities to a small plain state, then draws that state
 * into a pixmap for the tray. Rendering runs from back to front: the plate, then the drop with its
 * own stack of layers, then the count badge. A state that is not watched is replaced by an empty
 * one, drawn by the same code and greyed afterwards. The functions keep nothing between calls, so
 * a frame depends on its arguments, the palette and the fonts; the painter's transform, clip and
 * composition mode are the state to watch when layers change.
 */
#include "shell/menu_bar_label.hpp"

#include <algorithm>
#include <cmath>

#include <QFont>
#include <QImage>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include "theme/palette.hpp"

namespace tembrix::app_ui {
namespace {

using theme::Appearance;
using theme::PaletteToken;

QColor token(PaletteToken name, Appearance appearance) { return theme::palette_pair(name).resolve(appearance); }

// The colour with its opacity multiplied by `factor`.
QColor times(QColor color, double factor) {
    // Factors multiply with the opacity already there, so nested calls compound: 0.95 and then
    // 0.08 on an opaque colour gives 0.076. The clamp keeps the result in the range setAlphaF
    // accepts.
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * factor, 0.0, 1.0)));
    return color;
}

QColor white(double factor) { return times(QColor(Qt::white), factor); }

QColor srgb(double r, double g, double b) { return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)); }

// The mapping goes through the tone's text, so to_string and tone_token must agree on the names.
PaletteToken tone_text(SnapshotTone tone) { return tembrix::theme::tone_token(to_string(tone)); }

double severity_weight(FindingSeverity severity) {
    switch (severity) {
        case FindingSeverity::AllClear: return 0.0;
        case FindingSeverity::Watch: return 0.35;
        case FindingSeverity::Suspect: return 1.0;
        case FindingSeverity::Critical: return 2.0;
    }
    // Reached only by a value outside the enumerators, which then adds nothing to the sum.
    return 0.0;
}

// Lower bound of the fill for each tone. It holds even when the rows weigh little or there are
// none: a Suspect tone with an empty list still fills the drop to 0.68.
double tone_floor(SnapshotTone tone) {
    switch (tone) {
        case SnapshotTone::AllClear: return 0.0;
        case SnapshotTone::Watch: return 0.28;
        case SnapshotTone::Suspect: return 0.68;
        case SnapshotTone::Critical: return 0.96;
    }
    return 0.0;
}

// Our own drop silhouette in the unit square, pointed at the top and round at the bottom;
// the desktop's icon theme is not ours to rely on.
QPainterPath drop_path(const QRectF& square) {
    QPainterPath unit;
    // The first control point equals the start, which makes the tip sharp. At the widest points, x
    // 0.16 and 0.84, the tangents on both sides are vertical, and at the bottom they are
    // horizontal, so those joints stay smooth if the control points move only along these lines.
    unit.moveTo(0.5, 0.0);
    unit.cubicTo(0.5, 0.0, 0.16, 0.38, 0.16, 0.64);
    unit.cubicTo(0.16, 0.84, 0.31, 1.0, 0.5, 1.0);
    unit.cubicTo(0.69, 1.0, 0.84, 0.84, 0.84, 0.64);
    unit.cubicTo(0.84, 0.38, 0.5, 0.0, 0.5, 0.0);
    unit.closeSubpath();
    QTransform to_square;
    // Qt applies the last call first: the unit path is scaled and then moved. For a 14 point
    // square at (28, 10) the tip (0.5, 0) lands at (35, 10).
    to_square.translate(square.left(), square.top());
    to_square.scale(square.width(), square.height());
    return to_square.map(unit);
}

QColor primary_color(Appearance appearance) { return appearance == Appearance::Dark ? QColor(Qt::white) : QColor(Qt::black); }

void paint_capsule_badge(QPainter& painter, const QRectF& rect, const QString& text, double font_size,
                         const QColor& badge_color, bool soft_shadow) {
    const double radius = rect.height() / 2;
    // The soft shadow in the badge's colour, drawn as a widened capsule that fades out.
    for (int ring = 3; soft_shadow && ring >= 1; --ring) {
        // The widest and faintest ring comes first: growth 3.6, 2.4, 1.2 with opacity factors
        // 0.08, 0.107, 0.16. The rings overlap, so the colour builds up towards the badge.
        const double grow = ring * 1.2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(times(badge_color, 0.32 / (ring + 1)));
        painter.drawRoundedRect(rect.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
    painter.setBrush(badge_color);
    painter.drawRoundedRect(rect, radius, radius);
    const double line = 0.8;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(white(0.38), line));
    // A stroke is centred on its path, so moving the path in by half the line width keeps the
    // border inside the badge. The radius shrinks by the same amount to keep the curves parallel.
    const double inset = line / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    QFont font;
    // Pixel sizes are whole numbers and must be above zero, hence the rounding and the lower limit
    // of 1.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font_size))));
    font.setWeight(QFont::ExtraBold);
    font.setStyleHint(QFont::SansSerif);
    painter.setFont(font);
    painter.setPen(QColor(Qt::white));
    painter.drawText(rect, Qt::AlignCenter, text);
}

}  // namespace

double urgency_fill(SnapshotTone tone, std::span<const FindingSeverity> severities) {
    double sum = 0;
    for (const auto severity : severities) sum += severity_weight(severity);
    // Example: two Suspect rows and one Watch row weigh 2.35, which gives 0.47; under a Suspect
    // tone the floor of 0.68 wins. Two Critical rows and one Suspect row reach 5 and fill the
    // drop.
    return std::max(std::min(sum / 5.0, 1.0), tone_floor(tone));
}

int highlighted_count(std::span<const FindingSeverity> severities) {
    return static_cast<int>(std::ranges::count_if(severities, [](FindingSeverity severity) {
        return severity == FindingSeverity::Suspect || severity == FindingSeverity::Critical;
    }));
}

std::string badge_text(int count) {
    // The empty text is the signal for no badge; the renderer tests the text, not the count.
    if (count < 1) return {};
    return count >= 10 ? std::string("9+") : std::to_string(count);
}

double badge_font_size(int count) { return count > 9 ? 8.0 : 9.0; }

MenuBarLabelState menu_bar_label_state(SnapshotTone tone, std::span<const FindingSeverity> severities) {
    return {tone, urgency_fill(tone, severities), highlighted_count(severities)};
}

MenuBarLabelState unwatched_label_state() {
    return {.tone = SnapshotTone::AllClear, .fill_fraction = 0, .leak_count = 0, .watched = false};
}

// The values are listed in the field order of DropStyle. Most are plain doubles, so reordering the
// fields would still compile and silently swap their meaning. For AllClear the zero side sheen and
// shadow radius make paint_drop skip those layers.
DropStyle drop_style(SnapshotTone tone, Appearance appearance) {
    const QColor text = token(tone_text(tone), appearance);
    switch (tone) {
        case SnapshotTone::AllClear:
            return {times(text, 0), 0.92, 0, 0.20, 0, -0.24, times(text, 0.84), 1.0, 0, 0, times(text, 0), 0};
        case SnapshotTone::Watch:
            return {times(times(text, 0.95), 0.08), 0.94, 1, 0.24, 0.18, -0.16, times(text, 0.92), 1.0, 0, 0,
                    times(times(text, 0.95), 0.09), 2};
        case SnapshotTone::Suspect:
            return {times(text, 0.12), 0.98, 2, 0.28, 0.22, -0.12, times(text, 0.96), 1.02, -0.15, -0.8,
                    times(text, 0.13), 3};
        case SnapshotTone::Critical:
            return {times(text, 0.15), 1.02, 2, 0.32, 0.26, -0.08, times(text, 0.98), 1.04, -0.25, -1.2,
                    times(text, 0.18), 4};
    }
    // Only a value outside the enumerators gets here. The recursion ends at once, because AllClear
    // returns from within the switch.
    return drop_style(SnapshotTone::AllClear, appearance);
}

std::vector<QColor> fill_gradient_colors(SnapshotTone tone, Appearance appearance) {
    const QColor text = token(tone_text(tone), appearance);
    switch (tone) {
        case SnapshotTone::AllClear: return {times(text, 0.68), times(text, 0.88)};
        case SnapshotTone::Watch: return {white(0.16), times(text, 0.78), times(text, 0.96)};
        case SnapshotTone::Suspect: return {times(srgb(0.961, 0.816, 0.514), 0.34), times(text, 0.84), text};
        case SnapshotTone::Critical: return {times(srgb(0.973, 0.710, 0.588), 0.36), times(text, 0.86), text};
    }
    return {};
}

PlateColors plate_colors(SnapshotTone tone, Appearance appearance) {
    const QColor text = token(tone_text(tone), appearance);
    switch (tone) {
        // The count comes from the rows and not from the tone, so a badge can appear under
        // AllClear too; it then takes the muted text colour instead of the tone's.
        case SnapshotTone::AllClear: return {times(text, 0.08), times(text, 0.22), token(PaletteToken::mutedText, appearance)};
        case SnapshotTone::Watch: return {times(text, 0.12), times(text, 0.28), text};
        case SnapshotTone::Suspect: return {times(text, 0.17), times(text, 0.36), text};
        case SnapshotTone::Critical: return {times(text, 0.20), times(text, 0.42), text};
    }
    return {};
}

double liquid_height(double fill_fraction, double height) {
    // NaN is caught first because clamp would pass it through and the test for zero below would
    // not stop it.
    const double f = std::isnan(fill_fraction) ? 0.0 : std::clamp(fill_fraction, 0.0, 1.0);
    if (f <= 0) return 0;
    // In a drop 14 points high, a fill of 0.28 gives 3.92 points, while 0.05 would give 0.7 and is
    // raised to 1.5.
    return std::max(height * f, 1.5);
}

// Paints the layers from back to front, so their order is part of the look. The outer save and
// restore pair hands the painter back with the caller's transform, pen and brush.
void paint_drop(QPainter& painter, const QRectF& square, SnapshotTone tone, double fill_fraction, int leak_count,
                Appearance appearance) {
    const DropStyle style = drop_style(tone, appearance);
    const double w = square.width();
    const double h = square.height();
    const QPointF centre = square.center();
    const QPainterPath drop = drop_path(square);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The whole stack: scaled about its centre, raised, then tilted.
    QTransform stack;
    // Read from the bottom up: the centre moves to the origin, the drop is scaled and turned
    // there, then it moves back with the vertical offset added. Without the two centre moves it
    // would scale and turn about the painter's origin.
    stack.translate(centre.x(), centre.y() + style.vertical_offset);
    stack.rotate(style.tilt_degrees);
    stack.scale(style.scale, style.scale);
    stack.translate(-centre.x(), -centre.y());
    // Combining with the current transform keeps the label's scale and origin, which the caller
    // has already set.
    painter.setTransform(stack, true);

    if (style.shadow_radius > 0) {
        painter.setPen(QPen(times(style.shadow, 0.6), style.shadow_radius * 0.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(drop);
    }
    // 1. Glow: a soft circle; the blur becomes a radial fade over its radius.
    if (!(tone == SnapshotTone::AllClear && leak_count < 1)) {
        const double rx = w * style.glow_size_factor / 2 + style.glow_blur_radius;
        const double ry = h * style.glow_size_factor / 2 + style.glow_blur_radius;
        QRadialGradient glow(centre, std::max(rx, ry));
        // The colour stays solid up to one blur radius inside the unblurred edge and is gone one
        // blur radius outside it. For Suspect in a 14 point square the outer radius is 8.86, so
        // the fade starts at 4.86 / 8.86, about 0.55.
        const double solid = style.glow_blur_radius > 0 ? (std::max(rx, ry) - 2 * style.glow_blur_radius) / std::max(rx, ry) : 1.0;
        glow.setColorAt(0, style.glow);
        glow.setColorAt(std::clamp(solid, 0.0, 1.0), style.glow);
        glow.setColorAt(1, times(style.glow, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, rx, ry);
    }
    // 2. Base.
    painter.setPen(Qt::NoPen);
    // A faint body in black or white, by appearance, keeps the drop's shape visible when there is
    // no liquid.
    painter.setBrush(times(primary_color(appearance), 0.08));
    painter.drawPath(drop);
    // 3. Liquid, masked by the drop.
    const double liquid = liquid_height(fill_fraction, h);
    if (liquid > 0) {
        const QRectF level(square.left(), square.bottom() - liquid, w, liquid);
        const auto colors = fill_gradient_colors(tone, appearance);
        // The gradient spans the liquid and not the whole drop, so every colour shows at any
        // level. It runs upwards, matching the bottom to top order of the colours.
        QLinearGradient gradient(level.bottomLeft(), level.topLeft());
        for (std::size_t i = 0; i < colors.size(); ++i) {
            // Spreads the colours evenly: three land at 0, 0.5 and 1. The case of a single colour
            // avoids dividing zero by zero.
            gradient.setColorAt(colors.size() == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(colors.size() - 1), colors[i]);
        }
        painter.save();
        // Intersecting respects a clip the caller may have set. The inner restore removes this one
        // again, so the sheens and the outline are not cut by it.
        painter.setClipPath(drop, Qt::IntersectClip);
        painter.fillRect(level, gradient);
        painter.restore();
    }
    // 4. Upper sheen, squeezed about its top centre and raised.
    {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Screen);
        QTransform sheen;
        // The top centre is the fixed point of the squeeze and ends 0.12 of the height above the
        // square, 1.68 points for a 14 point drop. The sheen then reaches down to 0.52 of the
        // height.
        sheen.translate(centre.x(), square.top() - 0.12 * h);
        sheen.scale(0.82, 0.64);
        sheen.translate(-centre.x(), -square.top());
        painter.setTransform(sheen, true);
        QLinearGradient gradient(square.topLeft(), QPointF(square.left(), square.bottom()));
        gradient.setColorAt(0, white(style.upper_sheen_opacity));
        gradient.setColorAt(1, white(0));
        painter.setBrush(gradient);
        painter.drawPath(drop);
        painter.restore();
    }
    // 5. Side sheen: narrow, moved left and turned a little counter-clockwise.
    if (style.side_sheen_opacity > 0) {
        painter.save();
        painter.setCompositionMode(QPainter::CompositionMode_Screen);
        QTransform sheen;
        // The offset is a fraction of the width: -0.12 for Suspect moves the strip 1.68 points to
        // the left in a 14 point square.
        sheen.translate(centre.x() + style.side_sheen_offset * w, centre.y());
        sheen.rotate(-12);
        sheen.scale(0.34, 0.9);
        sheen.translate(-centre.x(), -centre.y());
        painter.setTransform(sheen, true);
        QLinearGradient gradient(QPointF(square.left(), centre.y()), QPointF(square.right(), centre.y()));
        gradient.setColorAt(0, white(style.side_sheen_opacity));
        gradient.setColorAt(1, white(0));
        painter.setBrush(gradient);
        painter.drawPath(drop);
        painter.restore();
    }
    // 6. Outline.
    painter.setBrush(Qt::NoBrush);
    // The line is 1 point wide for a 14 point drop and scales with it, down to 0.75 for drops
    // narrower than 10.5 points.
    painter.setPen(QPen(style.outline, std::max(0.75, w / 14.0)));
    painter.drawPath(drop);
    painter.restore();
}

namespace {

// The drawing in grey at part of its opacity: the look of a label no engine stands behind.
QPixmap greyed(const QPixmap& pixmap) {
    // In this format the colour channels are not multiplied by alpha, so the grey is computed from
    // the true colour and alpha can be changed alone. It also has 32 bits per pixel, which the
    // QRgb access below relies on.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            // Multiplying before dividing matters in whole numbers: 255 becomes 140, whereas 11 /
            // 20 on its own would be 0.
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 11 / 20);
        }
    }
    QPixmap out = QPixmap::fromImage(image);
    // The copy must carry the source's ratio to keep the same logical size.
    out.setDevicePixelRatio(pixmap.devicePixelRatio());
    return out;
}

// Declared ahead because the definition comes after its caller; both unnamed blocks are the same
// namespace within this source.
QPixmap render_watched_label(const MenuBarLabelState& state, double shown_fill, LabelShape shape, QSize logical_size,
                             double device_pixel_ratio, Appearance appearance);

}  // namespace

QPixmap render_menu_bar_label(const MenuBarLabelState& state, double shown_fill, LabelShape shape, QSize logical_size,
                              double device_pixel_ratio, Appearance appearance) {
    if (state.watched) return render_watched_label(state, shown_fill, shape, logical_size, device_pixel_ratio, appearance);
    // The given tone, count and animated level are all dropped here, so nothing from the last
    // watched state can show through.
    return greyed(render_watched_label(unwatched_label_state(), 0, shape, logical_size, device_pixel_ratio, appearance));
}

namespace {

QPixmap render_watched_label(const MenuBarLabelState& state, double shown_fill, LabelShape shape, QSize logical_size,
                             double device_pixel_ratio, Appearance appearance) {
    QPixmap pixmap(logical_size * device_pixel_ratio);
    pixmap.setDevicePixelRatio(device_pixel_ratio);
    // A new pixmap has undefined content, so it is cleared before the early return as well as
    // before drawing.
    pixmap.fill(Qt::transparent);
    // Stops before a zero height would make the scale zero and the square layout divide by it.
    if (logical_size.isEmpty()) return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Everything below is laid out in the label's own points, then scaled to the pixmap.
    QRectF plate;
    double k = 1;
    if (shape == LabelShape::Wide) {
        // The smaller ratio keeps the proportions, and the spare room is split evenly. At 140 by
        // 34 the scale is 1 and the label starts at x 35.
        k = std::min(logical_size.width() / 70.0, logical_size.height() / 34.0);
        const QPointF origin((logical_size.width() - 70 * k) / 2, (logical_size.height() - 34 * k) / 2);
        painter.translate(origin);
        painter.scale(k, k);
        plate = QRectF(11, 4, 48, 26);
    } else {
        // The height counts as 26 units and the width follows from it, so a 22 by 22 slot is laid
        // out as 26 by 26 with a plate of 25 by 25.
        k = logical_size.height() / 26.0;
        painter.scale(k, k);
        const double side = logical_size.width() / k;
        plate = QRectF(0.5, 0.5, side - 1, 26 - 1);
    }
    const PlateColors colors = plate_colors(state.tone, appearance);
    // The corner radius is 9 on a plate 26 high and shrinks in proportion, to about 8.65 on the
    // square plate of 25.
    const double radius = 9 * plate.height() / 26;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(plate, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colors.stroke, 1));
    painter.drawRoundedRect(plate.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);

    const std::string text = badge_text(state.leak_count);
    // A square slot has no room beside the drop: with a badge the drop moves to the lower
    // leading corner and a smaller badge takes the upper trailing one, so neither hides the other.
    const bool square_with_badge = shape == LabelShape::Square && !text.empty();
    // The drop is 14 units in either layout. In the corner position it keeps 1.5 units from the
    // plate's left and bottom edges.
    const QRectF drop_square = square_with_badge
                                   ? QRectF(plate.left() + 1.5, plate.bottom() - 15.5, 14, 14)
                                   : QRectF(plate.center().x() - 7, plate.center().y() - 7, 14, 14);
    // Draws the animated level and not the state's fill_fraction, so the liquid can move while
    // tone and badge already show the new state.
    paint_drop(painter, drop_square, state.tone, shown_fill, state.leak_count, appearance);

    if (!text.empty()) {
        const double font_size = square_with_badge ? 8.0 : badge_font_size(state.leak_count);
        const double badge_height = square_with_badge ? 11.0 : 14.0;
        QFont font;
        // Size and weight must match the font set in paint_capsule_badge, or the measured width
        // will not fit the drawn text.
        font.setPixelSize(static_cast<int>(font_size));
        font.setWeight(QFont::ExtraBold);
        const double text_width = QFontMetricsF(font).horizontalAdvance(QString::fromStdString(text));
        // At least as wide as high, so a single narrow digit sits in a circle; longer text widens
        // it into a capsule.
        const double width = std::max(badge_height, text_width + (square_with_badge ? 5 : 8));
        // Wide: over the plate's top-trailing corner, 3 right and 2 up; square: inside the corner.
        const QPointF top_right = shape == LabelShape::Wide ? QPointF(plate.right() + 3, plate.top() - 2)
                                                            : QPointF(plate.right(), plate.top());
        // Anchored at its right edge, so a wider text grows to the left and the overhang on the
        // right stays the same.
        const QRectF badge(top_right.x() - width, top_right.y(), width, badge_height);
        paint_capsule_badge(painter, badge, QString::fromStdString(text), font_size, colors.badge, !square_with_badge);
    }
    // Painting must be finished before the pixmap is handed out, since the painter still refers to
    // it until then.
    painter.end();
    return pixmap;
}

}  // namespace

}  // namespace tembrix::app_ui
