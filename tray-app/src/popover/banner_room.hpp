// Where a banner of the popover stands while it comes and goes. A banner that took or gave up
// its room in the card while the pointer rests on the popover would move every control below it
// (and, in a window that grows upwards from a panel at the bottom, every control above it) under
// the pointer between aiming and clicking. So while the pointer is inside, a banner that arrives
// floats over the top of the popover without taking room, and one that goes leaves its room
// empty; once the pointer has left, the banner takes its place in the card or its room closes.
//
// The same holds for any part of the popover whose height follows what the engine says: a text
// that loses a line, a line that goes, a card shown in a shorter shape. While the pointer rests,
// such a part keeps the most room it took (see HeldRoom); it is only blank space, and the part's
// own content is never cut to fit.
#pragma once

#include <algorithm>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

struct BannerPlace {
    bool in_flow = false;     // drawn in its place in the card, taking room
    bool overlaid = false;    // drawn over the top of the popover, taking no room
    bool keeps_room = false;  // gone, its room left empty

    friend bool operator==(const BannerPlace&, const BannerPlace&) = default;
};

// The decisions, without Qt objects.
class BannerRoomState {
public:
    // The banner is wanted on screen, or no longer.
    void set_wanted(bool wanted);
    void set_pointer_inside(bool inside);

    [[nodiscard]] const BannerPlace& place() const { return place_; }

private:
    void settle();

    bool wanted_ = false;
    bool pointer_inside_ = false;
    BannerPlace place_;
};

// `BannerRoom` in QML: the root view binds `wanted` to the banner's presence and `pointerInside`
// to its hover, and lays the banner out from the three flags.
class BannerRoom : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool wanted READ wanted WRITE set_wanted NOTIFY changed)
    Q_PROPERTY(bool pointerInside READ pointer_inside WRITE set_pointer_inside NOTIFY changed)
    Q_PROPERTY(bool inFlow READ in_flow NOTIFY changed)
    Q_PROPERTY(bool overlaid READ overlaid NOTIFY changed)
    Q_PROPERTY(bool keepsRoom READ keeps_room NOTIFY changed)

public:
    using QObject::QObject;

    [[nodiscard]] bool wanted() const { return wanted_; }
    void set_wanted(bool wanted);
    [[nodiscard]] bool pointer_inside() const { return pointer_inside_; }
    void set_pointer_inside(bool inside);
    [[nodiscard]] bool in_flow() const { return state_.place().in_flow; }
    [[nodiscard]] bool overlaid() const { return state_.place().overlaid; }
    [[nodiscard]] bool keeps_room() const { return state_.place().keeps_room; }

signals:
    void changed();

private:
    BannerRoomState state_;
    bool wanted_ = false;
    bool pointer_inside_ = false;
};

// The room a part keeps while the pointer rests: the most it took on screen since the hold began,
// never less than it takes now (a part that grows gets its room at once). Without a hold the room
// is the part's own. A part that stands for something else (another `subject`, such as another
// detail) starts from the room it takes then.
class HeldRoomState {
public:
    void set_natural(double height);
    // What the part takes now is what is on screen. Heights met on the way to it (a text and the
    // room of its widest figures follow a change one after the other) are not: a hold that kept
    // them would leave blank space for a layout that was never drawn.
    void settle();
    void set_holding(bool holding);
    void set_subject(const QString& subject);

    [[nodiscard]] double room() const { return holding_ ? std::max(most_, natural_) : natural_; }

private:
    double natural_ = 0;
    double most_ = 0;
    bool holding_ = false;
    QString subject_;
};

// `HeldRoom` in QML: a view binds `natural` to a part's own height, `holding` to whether the
// pointer rests (and the part is in place), and gives the part `room` as its height. A height
// counts as on screen once the change that brought it has run its course (the next turn of the
// event loop).
class HeldRoom : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double natural READ natural WRITE set_natural NOTIFY natural_changed)
    Q_PROPERTY(bool holding READ holding WRITE set_holding NOTIFY holding_changed)
    Q_PROPERTY(QString subject READ subject WRITE set_subject NOTIFY subject_changed)
    Q_PROPERTY(double room READ room NOTIFY room_changed)

public:
    using QObject::QObject;

    [[nodiscard]] double natural() const { return natural_; }
    void set_natural(double height);
    [[nodiscard]] bool holding() const { return holding_; }
    void set_holding(bool holding);
    [[nodiscard]] QString subject() const { return subject_; }
    void set_subject(const QString& subject);
    [[nodiscard]] double room() const { return state_.room(); }

signals:
    void natural_changed();
    void holding_changed();
    void subject_changed();
    void room_changed();

private:
    template <typename Change>
    void change(Change&& apply);

    HeldRoomState state_;
    double natural_ = 0;
    bool holding_ = false;
    bool settle_queued_ = false;
    QString subject_;
};

}  // namespace tembrix::app_ui
