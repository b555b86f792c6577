// What the popover shows while a person points at it. Snapshots arrive every second or two, and
// each one can change how the card is laid out: a row comes, goes or changes place, a line or a
// timeline entry appears, the lead card stands for another program. Applied at once, they would
// move the button under the pointer between the moment a person aims and the moment they click.
// So while the pointer is over the popover the layout holds still and the figures do not: each
// update is shown in the shape already on screen (the same rows in the same places, the same
// lines, tiles and entries, the same buttons for the same programs), with the numbers and texts
// inside them current, and the newest update is shown whole when the pointer leaves.
//
// A click does not let the new layout in either: the engine's answer to an action (Recover,
// Restart, Copy, Ignore) changes what the action changed, the programs it ended included, and
// a second click on the same spot must land on the same program's control, not on the next
// lead's. So the answer to an action is drawn in the shape on screen like any update, but for
// the confirmation it opens or closes. Only a request to see something else (a detail opened or
// closed) is answered whole, since what was asked for is the person's to see; even then the
// entries added to the open detail's own timeline, above its actions, wait for the pointer to
// leave.
//
// One button changes its process under a resting pointer: the open detail's, once the detail
// follows a process that Tembrix started in place of the very process the button was held for (a
// Restart or a Wrap & capture; the snapshot's detail names the started process as
// `startedInstance` and the one it replaced as `replacedInstance`). The person asked for that
// process, the detail's commands already name it, and a button held for the ended one could only
// answer that nothing was done. A button held for another process (another copy, while a
// restarted one takes the lead) stays held, and so does the card's button.
#pragma once

#include <optional>

#include <QObject>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

// `incoming` drawn in the shape of `shown`. Maps are taken member by member; a map that stands
// for something else (its "key", "id" or "targetKey" differs, or the "instance" of a button: the
// process it acts on) stays as shown. A list of keyed
// records keeps the shown records in their order, each with its incoming content where the
// incoming list still has its key; records new to the list wait. Records without a key that
// each carry a label of their own are parts of one thing and never shown part from one update,
// part from another: the same records are taken in the shown order; tiles ({label, value}) of
// which one comes or goes keep their places with the incoming figures, a gone one blank; any
// other such list that changes its records stays as shown. A list of numbers (a sparkline) is
// taken whole; any other list (lines of text included) is taken element by element, so whole,
// when its length is unchanged and stays as shown whole when it is not. A value that appears or
// disappears stays as shown; any other value is taken. A card's figures (its tiles and every line
// stating a figure of its program) follow all together from one reading, each line and list of
// lines whole, while the card they draw keeps as many tiles and fact rows, and stay as shown
// together when it would not; a card whose stage or offered step (`nextAction`) changed stays as
// shown but for its figures, so that its button, the sentence beside it and its headline come
// from one update.
[[nodiscard]] QVariant in_shown_layout(const QVariant& shown, const QVariant& incoming);

// The answer to a request to see something else as shown while the pointer rests: `incoming`
// whole, but for the open detail's timeline, drawn in the shape of the shown one while the detail
// is the same.
[[nodiscard]] QVariantMap answer_in_shown_layout(const QVariantMap& shown, const QVariantMap& incoming);
// The answer to an action as shown while the pointer rests: `incoming` in the shape of `shown`,
// but for the snapshot's destructive confirmation, which is taken as it comes.
[[nodiscard]] QVariantMap action_answer_in_shown_layout(const QVariantMap& shown, const QVariantMap& incoming);
// Whether dispatching the action of this id asks to see something else: a detail opened or
// closed.
[[nodiscard]] bool opens_or_closes_a_view(const QString& action_id);

// The decisions, without Qt objects, so that each rule can be checked on its own.
class SnapshotHoldState {
public:
    enum class Request {
        Action,  // acts on a program or on the popover's own state
        Look,    // asks to see something else: a detail opened or closed
    };

    // What to show after each event: the value to show now, or nothing when the shown one stays.
    // A value equal to the shown one changes nothing (the live side announces one update in
    // several signals).
    [[nodiscard]] std::optional<QVariantMap> offer(const QVariantMap& value);
    [[nodiscard]] std::optional<QVariantMap> set_pointer_inside(bool inside);
    // A person's request went out. It shows nothing by itself: what waits keeps waiting, and the
    // answer to a request to look is shown whole when it comes.
    void user_acted(Request request);
    // The next value offered answers a person's request, even when an update that answers
    // nothing came before it. An answer equal to what is shown spends the mark.
    void answer_coming() { answer_coming_ = true; }

    [[nodiscard]] bool pointer_inside() const { return pointer_inside_; }
    // A newer layout than the shown one waits for the pointer to leave.
    [[nodiscard]] bool holding() const { return waiting_.has_value(); }

private:
    bool pointer_inside_ = false;
    bool answer_coming_ = false;
    // A request to look went out; its answer has not come yet.
    bool look_asked_ = false;
    std::optional<QVariantMap> shown_;
    // The newest value, while it differs from the shown one.
    std::optional<QVariantMap> waiting_;
};

// `SnapshotHold` in QML: the root view binds `incoming` to the live values, `pointerInside` to its
// hover and `answerSerial` to the view model's count of answered requests, calls `userActed()`
// (with the action's id when it dispatches one) or `userAskedToSee()` before each request it
// sends, and draws from `shown`.
class SnapshotHold : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap incoming READ incoming WRITE set_incoming NOTIFY incoming_changed)
    Q_PROPERTY(bool pointerInside READ pointer_inside WRITE set_pointer_inside NOTIFY pointer_inside_changed)
    // Changes just before the incoming value that answers a person's request.
    Q_PROPERTY(int answerSerial READ answer_serial WRITE set_answer_serial NOTIFY answer_serial_changed)
    // A plain value to QML: its members are the root view's own, which QML cannot type.
    Q_PROPERTY(QVariant shown READ shown_value NOTIFY shown_changed)
    Q_PROPERTY(bool holding READ holding NOTIFY holding_changed)

public:
    explicit SnapshotHold(QObject* parent = nullptr);

    [[nodiscard]] QVariantMap incoming() const { return incoming_; }
    void set_incoming(const QVariantMap& value);
    [[nodiscard]] bool pointer_inside() const { return state_.pointer_inside(); }
    void set_pointer_inside(bool inside);
    [[nodiscard]] int answer_serial() const { return answer_serial_; }
    void set_answer_serial(int serial);
    [[nodiscard]] QVariantMap shown() const { return shown_; }
    [[nodiscard]] QVariant shown_value() const { return shown_; }
    [[nodiscard]] bool holding() const { return state_.holding(); }

    Q_INVOKABLE void userActed(const QString& actionId = {});
    Q_INVOKABLE void userAskedToSee();

signals:
    void incoming_changed();
    void pointer_inside_changed();
    void answer_serial_changed();
    void shown_changed();
    void holding_changed();

private:
    void apply(const std::optional<QVariantMap>& value, bool was_holding);

    SnapshotHoldState state_;
    QVariantMap incoming_;
    QVariantMap shown_;
    int answer_serial_ = 0;
};

}  // namespace tembrix::app_ui
