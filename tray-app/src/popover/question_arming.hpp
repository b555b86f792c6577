// A question that ends or starts a program (force quit, wrap & capture) takes a click on its
// buttons only once it has stood fully shown for a while. It comes where a control was, so the
// second click of a double click on that control, or a click already on its way when the question
// came, would otherwise land on a button the person never saw.
#pragma once

#include <optional>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

// How long a question stands fully shown before its buttons take a click.
inline constexpr qint64 question_arming_ms = 500;

// Whether a click is taken: its press and its release both fall `question_arming_ms` or more after
// the question was fully shown (`shown_at_ms`; none while it is not). Times on one monotonic clock.
[[nodiscard]] bool question_takes_click(std::optional<qint64> shown_at_ms, qint64 pressed_at_ms,
                                        qint64 released_at_ms);

// `QuestionArming` in QML: the question's buttons report their press and ask on their click
// whether it is taken.
class QuestionArming : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // What the question asks (any value that tells two questions apart): another question that
    // takes its place is shown anew.
    Q_PROPERTY(QVariant question READ question WRITE set_question NOTIFY question_changed)
    // The question stands fully shown: in place, its appearing over, in an open window.
    Q_PROPERTY(bool settled READ settled WRITE set_settled NOTIFY settled_changed)
    // A press now would be taken.
    Q_PROPERTY(bool armed READ armed NOTIFY armed_changed)

public:
    explicit QuestionArming(QObject* parent = nullptr);

    [[nodiscard]] const QVariant& question() const { return question_; }
    void set_question(const QVariant& question);
    [[nodiscard]] bool settled() const { return settled_; }
    void set_settled(bool settled);
    [[nodiscard]] bool armed() const { return armed_; }

    // A button was pressed.
    Q_INVOKABLE void press();
    // A button was clicked (released where it was pressed): whether the click is taken.
    Q_INVOKABLE bool takesClick();

signals:
    void question_changed();
    void settled_changed();
    void armed_changed();

private:
    // The question is shown anew, or no longer shown.
    void restart();
    void set_armed(bool armed);

    QVariant question_;
    bool settled_ = false;
    bool armed_ = false;
    QElapsedTimer clock_;
    std::optional<qint64> shown_at_ms_;
    std::optional<qint64> pressed_at_ms_;
    QTimer arm_timer_;
};

}  // namespace tembrix::app_ui
