/*
 * Turns springs and ease-outs into the duration and easing curve that QML animations take. A
 * spring's settling time becomes its duration, and its step response over that time, rescaled to
 * progress from 0 to 1, becomes its curve. The token lists in the header generate the table, the
 * name lookups and one easing function per spring. The table is built on the first call of
 * motion_token and shared by later ones.
 */
#include "motion.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include <QPointF>

namespace tembrix::theme {

namespace {

constexpr double settle_tolerance = 0.001;

double angular_frequency(const Spring& spring) { return 2.0 * std::numbers::pi / spring.response; }

// QEasingCurve takes a plain function of progress, so every spring token gets its own function:
// the template parameter picks the token's constants.
template <Motion token>
constexpr Spring spring_of() {
#define TEMBRIX_SPRING_CASE(name, response, damping) \
    if (token == Motion::name) return Spring{response, damping};
    // Each list entry becomes one comparison with the template argument; the return after them is
    // reached only for a token that is not a spring.
    TEMBRIX_SPRING_TOKENS(TEMBRIX_SPRING_CASE)
#undef TEMBRIX_SPRING_CASE
    return Spring{1.0, 1.0};
}

template <Motion token>
qreal spring_easing(qreal progress) {
    constexpr Spring spring = spring_of<token>();
    // At the settling time the response may still be up to 0.001 off its target, so the end is set
    // to exactly 1.
    if (progress >= 1.0) return 1.0;
    return spring_position(spring, progress * spring_settle_seconds(spring));
}

MotionToken make_spring(const Spring& spring, QEasingCurve::EasingFunction function) {
    MotionToken token;
    token.spring = true;
    token.duration = static_cast<int>(std::lround(spring_settle_seconds(spring) * 1000.0));
    token.easing.setCustomType(function);
    return token;
}

MotionToken make_ease_out(double seconds) {
    MotionToken token;
    token.duration = static_cast<int>(std::lround(seconds * 1000.0));
    // The standard ease-out: a cubic Bézier through (0, 0), (0.58, 1), (1, 1).
    token.easing = QEasingCurve(QEasingCurve::BezierSpline);
    token.easing.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return token;
}

// Springs come first and ease-outs after, as in the Motion enum, because motion_token uses the
// enum value as index: the springs take 0 to 5, the ease-outs 6 to 8. A new token also needs a
// larger array size.
std::array<MotionToken, 9> build_tokens() {
    return {
#define TEMBRIX_SPRING_BUILD(name, response, damping) make_spring(Spring{response, damping}, &spring_easing<Motion::name>),
#define TEMBRIX_EASE_BUILD(name, duration) make_ease_out(duration),
        TEMBRIX_SPRING_TOKENS(TEMBRIX_SPRING_BUILD) TEMBRIX_EASE_OUT_TOKENS(TEMBRIX_EASE_BUILD)
#undef TEMBRIX_SPRING_BUILD
#undef TEMBRIX_EASE_BUILD
    };
}

}  // namespace

double spring_position(const Spring& spring, double t) {
    if (t <= 0.0) return 0.0;
    const double omega = angular_frequency(spring);
    const double zeta = spring.damping;
    const double decay = std::exp(-zeta * omega * t);
    if (zeta >= 1.0) return 1.0 - decay * (1.0 + omega * t);  // critically damped
    // The damped formula divides by this frequency, which is zero at damping 1; the critical case
    // has to return before it.
    const double damped = omega * std::sqrt(1.0 - zeta * zeta);
    return 1.0 - decay * (std::cos(damped * t) + (zeta * omega / damped) * std::sin(damped * t));
}

double spring_settle_seconds(const Spring& spring) {
    // The displacement of an under-damped spring is bounded by e^(-zeta*omega*t) / sqrt(1 - zeta^2);
    // a critically damped one by e^(-omega*t) * (1 + omega*t), which has no closed-form inverse.
    const double omega = angular_frequency(spring);
    const double rate = spring.damping * omega;
    if (spring.damping < 1.0) {
        // Solves the bound for t. For `detail` omega is about 26.18 and the rate 22.5, which gives
        // about 0.337 seconds, so a duration of 337 ms.
        return -std::log(settle_tolerance * std::sqrt(1.0 - spring.damping * spring.damping)) / rate;
    }
    // Starts where the exponential alone reaches the tolerance, which is too early because of the
    // factor 1 + omega*t, then lengthens the time by 5 % a step until the whole bound fits.
    double t = -std::log(settle_tolerance) / rate;
    while (std::exp(-rate * t) * (1.0 + omega * t) > settle_tolerance) t *= 1.05;
    return t;
}

const MotionToken& motion_token(Motion motion) {
    static const auto tokens = build_tokens();
    return tokens.at(static_cast<std::size_t>(motion));
}

QString motion_name(Motion motion) {
    switch (motion) {
#define TEMBRIX_SPRING_NAME(name, response, damping) \
    case Motion::name: return QStringLiteral(#name);
#define TEMBRIX_EASE_NAME(name, duration) \
    case Motion::name: return QStringLiteral(#name);
        TEMBRIX_SPRING_TOKENS(TEMBRIX_SPRING_NAME)
        TEMBRIX_EASE_OUT_TOKENS(TEMBRIX_EASE_NAME)
#undef TEMBRIX_SPRING_NAME
#undef TEMBRIX_EASE_NAME
    }
    return {};
}

MotionToken TembrixMotion::named(const QString& name) {
#define TEMBRIX_SPRING_MATCH(token, response, damping) \
    if (name == QLatin1String(#token)) return motion_token(Motion::token);
#define TEMBRIX_EASE_MATCH(token, duration) \
    if (name == QLatin1String(#token)) return motion_token(Motion::token);
    TEMBRIX_SPRING_TOKENS(TEMBRIX_SPRING_MATCH)
    TEMBRIX_EASE_OUT_TOKENS(TEMBRIX_EASE_MATCH)
#undef TEMBRIX_SPRING_MATCH
#undef TEMBRIX_EASE_MATCH
    return motion_token(Motion::shellRefresh);
}

}  // namespace tembrix::theme
