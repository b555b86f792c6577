/*
 * Holds the cadence the settings controls display and decides which changes become requests.
 * Snapshot values, slider choices and steps all reach the display through show, while
 * changeRequested is emitted in choose alone. A drag holds back later snapshot values, and a
 * refusal during it is remembered until the drag ends.
 */
#include "refresh_interval_sync.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tembrix::app_ui {

QString refresh_cadence_text(double seconds) {
    return QString::asprintf("%.1f s", seconds);
}

RefreshIntervalSync::RefreshIntervalSync(QObject* parent) : QObject(parent) {}

void RefreshIntervalSync::set_snapshot_interval_ms(double milliseconds) {
    if (!std::isfinite(milliseconds) || milliseconds < 0.0) {
        return;
    }
    const bool first = !has_snapshot_;
    const bool changed = first || milliseconds != snapshot_interval_ms_;
    has_snapshot_ = true;
    snapshot_interval_ms_ = milliseconds;
    if (changed) {
        emit snapshot_interval_ms_changed();
    }
    // The first value shows even during a drag, replacing the initial 1.0; a snapshot of 2300 ms
    // shows as 2.3 s.
    if (first || (changed && !adjusting_)) {
        show(milliseconds / 1000.0);
    }
}

void RefreshIntervalSync::set_adjusting(bool adjusting) {
    if (adjusting == adjusting_) {
        return;
    }
    adjusting_ = adjusting;
    emit adjusting_changed();
    // The exchange clears the flag as it reads it, so one refusal restores the value once.
    if (!adjusting_ && std::exchange(in_force_due_, false)) show(snapshot_interval_ms_ / 1000.0);
}

void RefreshIntervalSync::showInForce() {
    if (!has_snapshot_) return;
    if (adjusting_) {
        in_force_due_ = true;
        return;
    }
    show(snapshot_interval_ms_ / 1000.0);
}

void RefreshIntervalSync::choose(double seconds) {
    if (!std::isfinite(seconds)) {
        return;
    }
    // Read before show overwrites seconds_, or the difference below would be zero.
    const double previous = seconds_;
    in_force_due_ = false;
    show(seconds);
    // Seconds are binary fractions: 2.5 - 2.49 comes out a hair under 0.01 and must still count.
    if (std::abs(seconds - previous) >= refresh_change_threshold_seconds - 1e-9) {
        emit changeRequested(seconds);
    }
}

void RefreshIntervalSync::stepUp() {
    if (can_step_up()) {
        // From 9.8 the step would reach 10.3, so it is cut to 10.0.
        choose(std::min(refresh_maximum_seconds, seconds_ + refresh_step_seconds));
    }
}

void RefreshIntervalSync::stepDown() {
    if (can_step_down()) {
        choose(std::max(refresh_minimum_seconds, seconds_ - refresh_step_seconds));
    }
}

void RefreshIntervalSync::show(double seconds) {
    if (seconds == seconds_) {
        return;
    }
    seconds_ = seconds;
    emit seconds_changed();
}

}  // namespace tembrix::app_ui
