// What the tray shows: a rounded plate in the colour of the global tone, holding a drop whose
// liquid rises with the urgency of the findings, and a count badge while rows are suspect or
// critical. The values are plain (tone, severities, counts), so the label never needs the view
// model; the drawing goes into a pixmap for the tray icon.
#pragma once

#include <span>
#include <string>

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSize>

#include "models/enums.hpp"
#include "theme/appearance.hpp"

class QPainter;

namespace tembrix::app_ui {

// How full the drop is, 0 to 1: the rows' weights (allClear 0, watch 0.35, suspect 1, critical 2)
// over 5, capped at 1, and raised to the floor of the global tone (watch 0.28, suspect 0.68,
// critical 0.96).
[[nodiscard]] double urgency_fill(SnapshotTone tone, std::span<const FindingSeverity> severities);
// Rows that are suspect or critical.
[[nodiscard]] int highlighted_count(std::span<const FindingSeverity> severities);
// "9+" from ten on, else the count; empty for no badge.
[[nodiscard]] std::string badge_text(int count);
// Points: smaller once the text is "9+".
[[nodiscard]] double badge_font_size(int count);

struct MenuBarLabelState {
    SnapshotTone tone = SnapshotTone::AllClear;
    double fill_fraction = 0;  // drawn clamped to 0..1
    int leak_count = 0;
    // False while no engine watches memory: the label is drawn empty, without a badge, in grey
    // and faded, so that it neither accuses nor reads as all clear.
    bool watched = true;
    bool operator==(const MenuBarLabelState&) const = default;
};

[[nodiscard]] MenuBarLabelState menu_bar_label_state(SnapshotTone tone, std::span<const FindingSeverity> severities);
// The label while no engine watches.
[[nodiscard]] MenuBarLabelState unwatched_label_state();

// The drop's look for one tone.
struct DropStyle {
    QColor glow;
    double glow_size_factor;
    double glow_blur_radius;
    double upper_sheen_opacity;
    double side_sheen_opacity;
    double side_sheen_offset;  // times the width; negative is to the left
    QColor outline;
    double scale;
    double vertical_offset;  // points; negative is up
    double tilt_degrees;
    QColor shadow;
    double shadow_radius;
};
[[nodiscard]] DropStyle drop_style(SnapshotTone tone, theme::Appearance appearance);
// Bottom to top; two or three colours.
[[nodiscard]] std::vector<QColor> fill_gradient_colors(SnapshotTone tone, theme::Appearance appearance);

struct PlateColors {
    QColor fill;
    QColor stroke;
    QColor badge;
};
[[nodiscard]] PlateColors plate_colors(SnapshotTone tone, theme::Appearance appearance);

// Height of the liquid in a drop `height` high: at least 1.5 points whenever there is any fill.
[[nodiscard]] double liquid_height(double fill_fraction, double height);

// The drop alone inside `square`.
void paint_drop(QPainter& painter, const QRectF& square, SnapshotTone tone, double fill_fraction, int leak_count,
                theme::Appearance appearance);

enum class LabelShape {
    Wide,    // the full 70 by 34 point label: plate 48 by 26 with its margins
    Square,  // for trays that give a square: the plate fills the square, the drop in its middle
};

// The whole label at `logical_size` points and the given device pixel ratio; transparent around
// the plate. `shown_fill` is the animated level, which may lag the state's target.
[[nodiscard]] QPixmap render_menu_bar_label(const MenuBarLabelState& state, double shown_fill, LabelShape shape,
                                            QSize logical_size, double device_pixel_ratio,
                                            theme::Appearance appearance);

}  // namespace tembrix::app_ui
