// The sparkline of a finding row: any number of per-mille samples reduced to at most six points,
// normalised to their own range, and laid out as one open polyline in the row's 64 x 18 frame.
// Everything here is pure; `Sparkline.qml` only strokes the points it is given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <QObject>
#include <QPointF>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

// The number of points a sparkline keeps, however long the history.
inline constexpr int sparkline_point_count = 6;
// The stroke, in points.
inline constexpr double sparkline_line_width = 2.6;

// At most `target_count` of `samples`, in input order: all of them when there are no more than
// that, else the first, the last and the others spread evenly between them. A target of 0 or
// below gives nothing; a target of 1 keeps the first sample.
[[nodiscard]] std::vector<std::uint16_t> simplified_samples(std::span<const std::uint16_t> samples, int target_count);

// One value from 0.08 to 0.92 per kept sample: the lowest at 0.08, the highest at 0.92 whenever
// the kept values differ by at least 1. An empty history is drawn as the single value 500.
[[nodiscard]] std::vector<double> simplified_normalized(std::span<const std::uint16_t> samples);

// The polyline in a frame of `width` by `height` (y grows downwards), 2 points kept clear at the
// top and bottom edges.
[[nodiscard]] std::vector<QPointF> sparkline_points(std::span<const std::uint16_t> samples, double width,
                                                    double height);

// The samples of a QML value (a list of numbers); anything that is not a number from 0 to 65535
// is left out rather than wrapped.
[[nodiscard]] std::vector<std::uint16_t> sparkline_samples_of(const QVariant& samples);

// `SparklineLogic` in QML.
class SparklineLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double lineWidth READ line_width CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static double line_width() { return sparkline_line_width; }

    // The polyline's points (a list of QPointF) for a row's `sparklineSamples`.
    Q_INVOKABLE [[nodiscard]] static QVariantList points(const QVariant& samples, double width, double height);
};

}  // namespace tembrix::app_ui
