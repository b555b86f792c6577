#include "snapshot_hold.hpp"

namespace tembrix::app_ui {

std::optional<QVariantMap> SnapshotHoldState::offer(QVariantMap value) {
    if (shown_ && *shown_ == value) {
        waiting_.reset();
        return std::nullopt;
    }
    // The first value is shown wherever the pointer is: there is nothing to keep in place yet.
    if (!shown_ || !pointer_inside_ || pass_next_) {
        pass_next_ = false;
        waiting_.reset();
        shown_ = value;
        return value;
    }
    waiting_ = std::move(value);
    return std::nullopt;
}

std::optional<QVariantMap> SnapshotHoldState::set_pointer_inside(bool inside) {
    pointer_inside_ = inside;
    if (inside) return std::nullopt;
    // Out of the popover nothing is aimed at: an answer still on its way is shown as it comes.
    pass_next_ = false;
    return show_waiting();
}

std::optional<QVariantMap> SnapshotHoldState::user_acted() {
    pass_next_ = true;
    return show_waiting();
}

std::optional<QVariantMap> SnapshotHoldState::show_waiting() {
    if (!waiting_) return std::nullopt;
    shown_ = std::move(*waiting_);
    waiting_.reset();
    return shown_;
}

SnapshotHold::SnapshotHold(QObject* parent) : QObject(parent) {}

void SnapshotHold::set_incoming(const QVariantMap& value) {
    incoming_ = value;
    emit incoming_changed();
    const bool was_holding = state_.holding();
    apply(state_.offer(value), was_holding);
}

void SnapshotHold::set_pointer_inside(bool inside) {
    if (inside == state_.pointer_inside()) return;
    const bool was_holding = state_.holding();
    const auto value = state_.set_pointer_inside(inside);
    emit pointer_inside_changed();
    apply(value, was_holding);
}

void SnapshotHold::userActed() {
    const bool was_holding = state_.holding();
    apply(state_.user_acted(), was_holding);
}

void SnapshotHold::apply(const std::optional<QVariantMap>& value, bool was_holding) {
    if (value) {
        shown_ = *value;
        emit shown_changed();
    }
    if (was_holding != state_.holding()) emit holding_changed();
}

}  // namespace tembrix::app_ui
