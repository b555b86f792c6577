// How the popover's root view moves its sections in and out: the frame (offset, opacity, scale
// and the scale's anchor) of each kind of transition at a point of its progress, and the length
// of the animation a change carries. QML runs the animations; the geometry lives here so that
// the asymmetric pair and the anchors are checked once.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

enum class SectionTransition {
    TopEdge,         // the verdict tooltip: slides from above, fading
    BottomEdge,      // the feedback banner: slides from below, fading
    RecentFindings,  // fades, rises 8 points, grows from 0.99 at the top centre
    Overlay,         // the confirmation: fades, grows from 0.985 at the centre
    PushedSurface,   // detail and advanced history: in from the trailing edge, out past the leading
    LiveSurface,     // fades, rises 10 points, grows from 0.985 at the top centre, both ways
};

// Where a section is drawn relative to its place in the layout, and how.
struct TransitionFrame {
    double x = 0;
    double y = 0;
    double opacity = 1;
    double scale = 1;
    double origin_x = 0;  // the point the scale is anchored at, in the section's own coordinates
    double origin_y = 0;
};

// `progress` runs from 0 (gone) to 1 (in place) and may overshoot on a spring; `inserting` says
// whether the section is coming in or going out (only the pushed surfaces tell the two apart).
[[nodiscard]] TransitionFrame transition_frame(SectionTransition transition, double progress, bool inserting,
                                               double width, double height);

// `PopoverRootMotion` in QML.
class PopoverRootMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Transition names: "topEdge", "bottomEdge", "recentFindings", "overlay", "pushedSurface",
    // "liveSurface"; any other name (a section that is not animated) gives the resting frame.
    // Members: x, y, opacity, scale, originX, originY.
    Q_INVOKABLE [[nodiscard]] static QVariantMap frame(const QString& transition, double progress, bool inserting,
                                                       double width, double height);
    // Milliseconds of the animation of a change carrying `motion`; 0 for a plain change (no token).
    Q_INVOKABLE [[nodiscard]] static int duration(const QString& motion);
};

}  // namespace tembrix::app_ui
