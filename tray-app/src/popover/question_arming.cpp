#include "question_arming.hpp"

#include <utility>

#include <QJSValue>
#include <QStringList>
#include <QVariantMap>

namespace tembrix::app_ui {

bool question_takes_click(std::optional<qint64> shown_at_ms, qint64 pressed_at_ms, qint64 released_at_ms) {
    if (!shown_at_ms) return false;
    const qint64 armed_at = *shown_at_ms + question_arming_ms;
    return pressed_at_ms >= armed_at && released_at_ms >= armed_at;
}

QuestionArming::QuestionArming(QObject* parent) : QObject(parent) {
    clock_.start();
    arm_timer_.setSingleShot(true);
    connect(&arm_timer_, &QTimer::timeout, this, [this] {
        // The timer may fire a little early on a coarse clock: armed only when the rule says so.
        const qint64 now = clock_.elapsed();
        if (question_takes_click(shown_at_ms_, now, now)) {
            set_armed(true);
        } else if (shown_at_ms_) {
            arm_timer_.start(static_cast<int>(*shown_at_ms_ + question_arming_ms - now));
        }
    });
}

namespace {

// What tells two questions apart: what the confirmation would do, to which program and to which
// of its processes (where it names one). The view hands in a new copy of the same question with
// every snapshot, which must not count as anew.
QVariant identity_of(const QVariant& question) {
    const QVariant plain = question.metaType() == QMetaType::fromType<QJSValue>()
                               ? question.value<QJSValue>().toVariant()
                               : question;
    if (plain.metaType() != QMetaType::fromType<QVariantMap>()) return plain;
    const QVariantMap map = plain.toMap();
    const QVariantMap confirm = map.value(QStringLiteral("confirmAction")).toMap();
    const QVariantMap instance = confirm.value(QStringLiteral("instance")).toMap();
    return QStringList{confirm.value(QStringLiteral("id")).toString(),
                       confirm.value(QStringLiteral("targetKey")).toString(),
                       map.value(QStringLiteral("title")).toString(),
                       instance.value(QStringLiteral("pid")).toString(),
                       instance.value(QStringLiteral("startTimeUs")).toString()};
}

}  // namespace

void QuestionArming::set_question(const QVariant& question) {
    const QVariant identity = identity_of(question);
    if (identity == identity_of(question_)) return;
    question_ = question;
    restart();
    emit question_changed();
}

void QuestionArming::set_settled(bool settled) {
    if (settled == settled_) return;
    settled_ = settled;
    restart();
    emit settled_changed();
}

void QuestionArming::restart() {
    arm_timer_.stop();
    pressed_at_ms_.reset();
    set_armed(false);
    shown_at_ms_.reset();
    if (!settled_) return;
    shown_at_ms_ = clock_.elapsed();
    arm_timer_.start(static_cast<int>(question_arming_ms));
}

void QuestionArming::set_armed(bool armed) {
    if (armed == armed_) return;
    armed_ = armed;
    emit armed_changed();
}

void QuestionArming::press() { pressed_at_ms_ = clock_.elapsed(); }

bool QuestionArming::takesClick() {
    const std::optional<qint64> pressed = std::exchange(pressed_at_ms_, std::nullopt);
    return pressed && question_takes_click(shown_at_ms_, *pressed, clock_.elapsed());
}

}  // namespace tembrix::app_ui
