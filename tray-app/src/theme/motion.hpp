// The animation tokens. A spring is given by its response (the period of the undamped spring)
// and its damping fraction; QML animations take a duration and an easing curve, so each spring
// becomes the easing function of its own step response, run over the time the spring takes to
// settle within a thousandth of its travel. Ease-out tokens are the standard cubic ease-out.
#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tembrix::theme {

struct Spring {
    double response;  // seconds
    double damping;   // fraction of critical damping, above 0 and at most 1
};

// Position of a spring released from 0 towards 1, `t` seconds after release.
[[nodiscard]] double spring_position(const Spring& spring, double t);

// Seconds until the spring stays within 0.001 of its target.
[[nodiscard]] double spring_settle_seconds(const Spring& spring);

// One animation token as QML reads it: `duration` in milliseconds and the `easing` curve.
struct MotionToken {
    Q_GADGET
    QML_VALUE_TYPE(motionToken)
    Q_PROPERTY(int duration MEMBER duration CONSTANT)
    Q_PROPERTY(QEasingCurve easing MEMBER easing CONSTANT)
    Q_PROPERTY(bool spring MEMBER spring CONSTANT)

public:
    int duration = 0;
    QEasingCurve easing;
    bool spring = false;
};

#define TEMBRIX_SPRING_TOKENS(X)  \
    X(detail, 0.24, 0.86)         \
    X(detailDismiss, 0.20, 0.92)  \
    X(shellRefresh, 0.22, 0.90)   \
    X(shellEmphasis, 0.28, 0.82)  \
    X(overlay, 0.18, 0.92)        \
    X(settings, 0.18, 0.94)

#define TEMBRIX_EASE_OUT_TOKENS(X) \
    X(menuBarFill, 0.16)           \
    X(criticalAttention, 0.20)     \
    X(criticalRowBreathing, 0.24)

// The tokens by name, for C++ callers (the view model names the token a change carries).
enum class Motion {
#define TEMBRIX_SPRING_ENTRY(name, response, damping) name,
#define TEMBRIX_EASE_ENTRY(name, duration) name,
    TEMBRIX_SPRING_TOKENS(TEMBRIX_SPRING_ENTRY) TEMBRIX_EASE_OUT_TOKENS(TEMBRIX_EASE_ENTRY)
#undef TEMBRIX_SPRING_ENTRY
#undef TEMBRIX_EASE_ENTRY
};

// The token's value, built once on first use.
[[nodiscard]] const MotionToken& motion_token(Motion motion);

// The token's name as QML writes it ("detail", "shellRefresh", ...).
[[nodiscard]] QString motion_name(Motion motion);

// `TembrixMotion` in QML: `TembrixMotion.detail.duration`, `TembrixMotion.detail.easing`, and
// `TembrixMotion.named("detail")` for a token chosen at run time.
class TembrixMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
#define TEMBRIX_SPRING_PROPERTY(name, response, damping) Q_PROPERTY(tembrix::theme::MotionToken name READ name CONSTANT)
#define TEMBRIX_EASE_PROPERTY(name, duration) Q_PROPERTY(tembrix::theme::MotionToken name READ name CONSTANT)
    TEMBRIX_SPRING_TOKENS(TEMBRIX_SPRING_PROPERTY)
    TEMBRIX_EASE_OUT_TOKENS(TEMBRIX_EASE_PROPERTY)
#undef TEMBRIX_SPRING_PROPERTY
#undef TEMBRIX_EASE_PROPERTY

public:
    using QObject::QObject;

#define TEMBRIX_SPRING_READER(name, response, damping) \
    [[nodiscard]] static MotionToken name() { return motion_token(Motion::name); }
#define TEMBRIX_EASE_READER(name, duration) \
    [[nodiscard]] static MotionToken name() { return motion_token(Motion::name); }
    TEMBRIX_SPRING_TOKENS(TEMBRIX_SPRING_READER)
    TEMBRIX_EASE_OUT_TOKENS(TEMBRIX_EASE_READER)
#undef TEMBRIX_SPRING_READER
#undef TEMBRIX_EASE_READER

    // The token of that name; an unknown name gives the shellRefresh token.
    Q_INVOKABLE [[nodiscard]] static tembrix::theme::MotionToken named(const QString& name);
};

}  // namespace tembrix::theme
