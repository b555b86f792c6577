// What the popover shows while a person points at it. Snapshots arrive every second or two, and
// each one can change how tall the card's sections are: a row comes or goes, a line wraps
// differently. Applied at once, they would move the button under the pointer between the moment
// a person aims and the moment they click. So while the pointer is over the popover, a new
// snapshot waits, and the newest one is shown when the pointer leaves. A person's own request
// (a click on a control, Escape) shows the waiting snapshot at once and lets the next one, the
// answer to that request, through as well: what they asked for is theirs to see.
#pragma once

#include <optional>

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

// The decisions, without Qt objects, so that each rule can be checked on its own.
class SnapshotHoldState {
public:
    // What to show after each event: the value to show now, or nothing when the shown one stays.
    // A value equal to the shown one changes nothing (the live side announces one update in
    // several signals).
    [[nodiscard]] std::optional<QVariantMap> offer(QVariantMap value);
    [[nodiscard]] std::optional<QVariantMap> set_pointer_inside(bool inside);
    [[nodiscard]] std::optional<QVariantMap> user_acted();

    [[nodiscard]] bool pointer_inside() const { return pointer_inside_; }
    // A newer value than the shown one waits for the pointer to leave.
    [[nodiscard]] bool holding() const { return waiting_.has_value(); }

private:
    std::optional<QVariantMap> show_waiting();

    bool pointer_inside_ = false;
    std::optional<QVariantMap> shown_;
    bool pass_next_ = false;
    std::optional<QVariantMap> waiting_;
};

// `SnapshotHold` in QML: the root view binds `incoming` to the live values, `pointerInside` to its
// hover, calls `userActed()` before each request it sends, and draws from `shown`.
class SnapshotHold : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap incoming READ incoming WRITE set_incoming NOTIFY incoming_changed)
    Q_PROPERTY(bool pointerInside READ pointer_inside WRITE set_pointer_inside NOTIFY pointer_inside_changed)
    // A plain value to QML: its members are the root view's own, which QML cannot type.
    Q_PROPERTY(QVariant shown READ shown_value NOTIFY shown_changed)
    Q_PROPERTY(bool holding READ holding NOTIFY holding_changed)

public:
    explicit SnapshotHold(QObject* parent = nullptr);

    [[nodiscard]] QVariantMap incoming() const { return incoming_; }
    void set_incoming(const QVariantMap& value);
    [[nodiscard]] bool pointer_inside() const { return state_.pointer_inside(); }
    void set_pointer_inside(bool inside);
    [[nodiscard]] QVariantMap shown() const { return shown_; }
    [[nodiscard]] QVariant shown_value() const { return shown_; }
    [[nodiscard]] bool holding() const { return state_.holding(); }

    Q_INVOKABLE void userActed();

signals:
    void incoming_changed();
    void pointer_inside_changed();
    void shown_changed();
    void holding_changed();

private:
    void apply(const std::optional<QVariantMap>& value, bool was_holding);

    SnapshotHoldState state_;
    QVariantMap incoming_;
    QVariantMap shown_;
};

}  // namespace tembrix::app_ui
