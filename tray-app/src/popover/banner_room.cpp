#include "banner_room.hpp"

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

}  // namespace tembrix::app_ui
