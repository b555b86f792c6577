/*
 * Turns a transition name and a progress value into the numbers that place a section: offset,
 * opacity, scale and scale anchor. The name is matched to an enum value, the geometry is computed
 * as a plain struct, and that struct is flattened into a map for QML. No state is kept between
 * calls, so equal arguments give equal frames. Animation lengths are looked up separately, by
 * motion token.
 */
#include "popover_root_motion.hpp"

#include <algorithm>
#include <optional>

#include "theme/motion.hpp"

namespace tembrix::app_ui {

namespace {

// The match is exact and case-sensitive, so a new transition needs a line here as well as a case
// in transition_frame.
std::optional<SectionTransition> transition_named(const QString& name) {
    if (name == QLatin1String("topEdge")) return SectionTransition::TopEdge;
    if (name == QLatin1String("bottomEdge")) return SectionTransition::BottomEdge;
    if (name == QLatin1String("recentFindings")) return SectionTransition::RecentFindings;
    if (name == QLatin1String("overlay")) return SectionTransition::Overlay;
    if (name == QLatin1String("pushedSurface")) return SectionTransition::PushedSurface;
    if (name == QLatin1String("liveSurface")) return SectionTransition::LiveSurface;
    return std::nullopt;
}

// A scale that reaches 1 in place and `from` when gone.
double grown(double from, double progress) { return from + (1.0 - from) * progress; }

}  // namespace

TransitionFrame transition_frame(SectionTransition transition, double progress, bool inserting, double width,
                                 double height) {
    // A spring may carry the progress a little past its ends; an opacity cannot follow it there.
    const double away = 1.0 - progress;
    TransitionFrame frame;
    frame.opacity = std::clamp(progress, 0.0, 1.0);
    switch (transition) {
    case SectionTransition::TopEdge:
        // With height 200 and progress 0.25, y is -150; an overshoot to 1.05 gives +10, just past
        // the resting place.
        frame.y = -height * away;
        break;
    case SectionTransition::BottomEdge:
        frame.y = height * away;
        break;
    case SectionTransition::RecentFindings:
        frame.y = 8.0 * away;
        frame.scale = grown(0.99, progress);
        // origin_y stays 0, which pins the top edge while the scale changes.
        frame.origin_x = width / 2;
        break;
    case SectionTransition::Overlay:
        frame.scale = grown(0.985, progress);
        frame.origin_x = width / 2;
        frame.origin_y = height / 2;
        break;
    case SectionTransition::PushedSurface:
        // In from beyond the trailing edge growing from 0.97 at that edge; out past the leading
        // edge shrinking to 0.985 at that edge.
        frame.x = (inserting ? width : -width) * away;
        // Halfway with width 400, an entering surface has x 200 and scale 0.985, a leaving one x
        // -200 and scale 0.9925.
        frame.scale = grown(inserting ? 0.97 : 0.985, progress);
        frame.origin_x = inserting ? width : 0.0;
        frame.origin_y = height / 2;
        break;
    case SectionTransition::LiveSurface:
        frame.y = 10.0 * away;
        frame.scale = grown(0.985, progress);
        frame.origin_x = width / 2;
        break;
    }
    return frame;
}

QVariantMap PopoverRootMotion::frame(const QString& transition, double progress, bool inserting, double width,
                                     double height) {
    const auto kind = transition_named(transition);
    // The default frame has opacity 1 whatever the progress, so an unmatched name stays visible
    // even at progress 0.
    const TransitionFrame frame = kind ? transition_frame(*kind, progress, inserting, width, height) : TransitionFrame{};
    return {{QStringLiteral("x"), frame.x},
            {QStringLiteral("y"), frame.y},
            {QStringLiteral("opacity"), frame.opacity},
            {QStringLiteral("scale"), frame.scale},
            {QStringLiteral("originX"), frame.origin_x},
            {QStringLiteral("originY"), frame.origin_y}};
}

int PopoverRootMotion::duration(const QString& motion) {
    // An empty name returns before the token lookup.
    if (motion.isEmpty()) return 0;
    return theme::TembrixMotion::named(motion).duration;
}

}  // namespace tembrix::app_ui
