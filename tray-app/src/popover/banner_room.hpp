// Where a banner of the popover stands while it comes and goes. A banner that took or gave up
// its room in the card while the pointer rests on the popover would move every control below it
// (and, in a window that grows upwards from a panel at the bottom, every control above it) under
// the pointer between aiming and clicking. So while the pointer is inside, a banner that arrives
// floats over the top of the popover without taking room, and one that goes leaves its room
// empty; once the pointer has left, the banner takes its place in the card or its room closes.
#pragma once

#include <QObject>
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

}  // namespace tembrix::app_ui
