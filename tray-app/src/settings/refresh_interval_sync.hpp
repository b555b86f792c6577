// The refresh cadence that the settings window's slider and stepper edit, kept in step with the
// engine's snapshot without echo: a value copied from the snapshot is only shown, never sent
// back, so an engine value off the slider's half-second grid (2.3 s) stays untouched until the
// user moves a control. Only the user's own choices become change requests.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

// The range and step of the slider and the stepper, in seconds.
inline constexpr double refresh_minimum_seconds = 0.5;
inline constexpr double refresh_maximum_seconds = 10.0;
inline constexpr double refresh_step_seconds = 0.5;
// Smaller differences are not worth a request.
inline constexpr double refresh_change_threshold_seconds = 0.01;

// "%.1f s": one decimal, a space and "s".
[[nodiscard]] QString refresh_cadence_text(double seconds);

class RefreshIntervalSync : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double seconds READ seconds NOTIFY seconds_changed)
    Q_PROPERTY(QString cadenceText READ cadence_text NOTIFY seconds_changed)
    Q_PROPERTY(bool canStepUp READ can_step_up NOTIFY seconds_changed)
    Q_PROPERTY(bool canStepDown READ can_step_down NOTIFY seconds_changed)
    // The snapshot's refreshIntervalMs; the window binds it.
    Q_PROPERTY(double snapshotIntervalMs READ snapshot_interval_ms WRITE set_snapshot_interval_ms NOTIFY
                   snapshot_interval_ms_changed)
    // True while the user drags the slider: a snapshot that arrives meanwhile does not move it.
    Q_PROPERTY(bool adjusting READ adjusting WRITE set_adjusting NOTIFY adjusting_changed)
    Q_PROPERTY(double minimumSeconds READ minimum_seconds CONSTANT)
    Q_PROPERTY(double maximumSeconds READ maximum_seconds CONSTANT)
    Q_PROPERTY(double stepSeconds READ step_seconds CONSTANT)

public:
    explicit RefreshIntervalSync(QObject* parent = nullptr);

    [[nodiscard]] double seconds() const { return seconds_; }
    [[nodiscard]] QString cadence_text() const { return refresh_cadence_text(seconds_); }
    [[nodiscard]] bool can_step_up() const { return seconds_ < refresh_maximum_seconds; }
    [[nodiscard]] bool can_step_down() const { return seconds_ > refresh_minimum_seconds; }
    [[nodiscard]] double snapshot_interval_ms() const { return snapshot_interval_ms_; }
    [[nodiscard]] bool adjusting() const { return adjusting_; }
    [[nodiscard]] static double minimum_seconds() { return refresh_minimum_seconds; }
    [[nodiscard]] static double maximum_seconds() { return refresh_maximum_seconds; }
    [[nodiscard]] static double step_seconds() { return refresh_step_seconds; }

    // The first value shows at once; a later one only when it differs and no drag is going on.
    // A value that is not a finite, non-negative number of milliseconds is ignored.
    void set_snapshot_interval_ms(double milliseconds);
    // Letting go only ends the drag; the next change of the snapshot brings its value back, and
    // so does letting go after a refusal (see showInForce).
    void set_adjusting(bool adjusting);

    // A value the user chose with the slider; requested when it differs by at least 0.01 s.
    Q_INVOKABLE void choose(double seconds);
    // The stepper: half a second up or down, within the range.
    Q_INVOKABLE void stepUp();
    Q_INVOKABLE void stepDown();
    // The engine refused a cadence the user chose: the snapshot's value, the one in force, shows
    // now, or when the drag ends if one is going on. A choice made after it waits for its own
    // answer instead.
    Q_INVOKABLE void showInForce();

signals:
    void seconds_changed();
    void snapshot_interval_ms_changed();
    void adjusting_changed();
    // The user's new cadence, for the view model.
    void changeRequested(double seconds);

private:
    void show(double seconds);

    // The window's value before the snapshot's first arrives.
    double seconds_ = 1.0;
    double snapshot_interval_ms_ = -1.0;
    bool has_snapshot_ = false;
    bool adjusting_ = false;
    // A refusal came during the drag: letting go shows the snapshot's value.
    bool in_force_due_ = false;
};

}  // namespace tembrix::app_ui
