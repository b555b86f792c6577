/*
 * Decides how much room a popover banner, or a part of changing height, takes while the pointer
 * rests on the popover. The two state classes hold the rules and know nothing of signals;
 * BannerRoom and HeldRoom wrap them for QML, drop repeated values, pass changes on and then
 * notify. The pointer's stay or the hold delays giving room back, and its end lets the layout
 * follow the content again.
 */
#include "banner_room.hpp"

#include <cmath>
#include <utility>

namespace tembrix::app_ui {

void BannerRoomState::set_wanted(bool wanted) {
    wanted_ = wanted;
    if (!pointer_inside_) {
        settle();
        return;
    }
    if (wanted) {
        // A room left empty by the banner before takes the new one; otherwise nothing makes room.
        if (place_.keeps_room) {
            place_ = {.in_flow = true};
        } else if (!place_.in_flow) {
            place_ = {.overlaid = true};
        }
    } else if (place_.in_flow) {
        place_ = {.keeps_room = true};
    } else {
        // A floating banner had no room to keep. A second set_wanted(false) in a row would also
        // land here and close the kept room under the pointer, so BannerRoom filters out repeats.
        place_ = {};
    }
}

void BannerRoomState::set_pointer_inside(bool inside) {
    pointer_inside_ = inside;
    if (!inside) settle();
}

void BannerRoomState::settle() { place_ = {.in_flow = wanted_}; }

void BannerRoom::set_wanted(bool wanted) {
    if (wanted == wanted_) return;
    wanted_ = wanted;
    state_.set_wanted(wanted);
    emit changed();
}

void BannerRoom::set_pointer_inside(bool inside) {
    if (inside == pointer_inside_) return;
    pointer_inside_ = inside;
    state_.set_pointer_inside(inside);
    emit changed();
}

void HeldRoomState::set_natural(double height) {
    // A height not yet laid out (or nonsense) takes no room.
    natural_ = std::isfinite(height) && height > 0 ? height : 0.0;
}

void HeldRoomState::settle() {
    if (holding_) most_ = std::max(most_, natural_);
}

void HeldRoomState::set_holding(bool holding) {
    holding_ = holding;
    // The maximum restarts at the present height, so nothing from an earlier hold counts.
    most_ = natural_;
}

void HeldRoomState::set_subject(const QString& subject) {
    if (subject == subject_) return;
    subject_ = subject;
    most_ = natural_;
}

template <typename Change>
void HeldRoom::change(Change&& apply) {
    const double before = state_.room();
    apply();
    if (state_.room() != before) emit room_changed();
}

void HeldRoom::set_natural(double height) {
    if (height == natural_) return;
    natural_ = height;
    change([&] { state_.set_natural(height); });
    // Several heights in one turn queue a single settle, which reads the last of them: from 40,
    // going through 70 to 50 records 50, not 70.
    if (holding_ && !std::exchange(settle_queued_, true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                settle_queued_ = false;
                change([&] { state_.settle(); });
            },
            Qt::QueuedConnection);
    }
    emit natural_changed();
}

void HeldRoom::set_holding(bool holding) {
    if (holding == holding_) return;
    holding_ = holding;
    change([&] { state_.set_holding(holding); });
    emit holding_changed();
}

void HeldRoom::set_subject(const QString& subject) {
    if (subject == subject_) return;
    subject_ = subject;
    change([&] { state_.set_subject(subject); });
    emit subject_changed();
}

}  // namespace tembrix::app_ui
