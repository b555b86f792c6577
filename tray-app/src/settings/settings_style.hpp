// The settings window and the trust panel draw with the popover's design tokens: the same
// colours in light and dark, and the same type scale, so that headings stay readable on either
// side and helper text is never smaller than the popover's captions. `palette` carries the same
// colours to the standard controls (tabs, buttons, switches, sliders, group frames), which would
// otherwise keep the style's own light colours on a dark window (see StyledWindow.qml).
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

class SettingsStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont title2 READ title2 CONSTANT)
    Q_PROPERTY(QFont headline READ headline CONSTANT)
    Q_PROPERTY(QFont subheadline READ subheadline CONSTANT)
    Q_PROPERTY(QFont subheadlineSemibold READ subheadline_semibold CONSTANT)
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont cadence READ cadence CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)
    Q_PROPERTY(QFont captionSemibold READ caption_semibold CONSTANT)
    Q_PROPERTY(QColor windowBackground READ window_background NOTIFY changed)
    Q_PROPERTY(QColor primaryText READ primary_text NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondary_text NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor secondaryRed READ secondary_red NOTIFY changed)
    Q_PROPERTY(QColor cardFill READ card_fill NOTIFY changed)
    Q_PROPERTY(QColor cardStroke READ card_stroke NOTIFY changed)
    Q_PROPERTY(QColor controlFill READ control_fill NOTIFY changed)
    Q_PROPERTY(QColor controlStroke READ control_stroke NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor accentText READ accent_text NOTIFY changed)

public:
    explicit SettingsStyle(QObject* parent = nullptr);

    [[nodiscard]] static QFont title2();
    [[nodiscard]] static QFont headline();
    [[nodiscard]] static QFont subheadline();
    [[nodiscard]] static QFont subheadline_semibold();
    [[nodiscard]] static QFont body();
    // The cadence value: body, semibold.
    [[nodiscard]] static QFont cadence();
    [[nodiscard]] static QFont caption();
    [[nodiscard]] static QFont caption_semibold();

    // Each colour is the token's side for the appearance in force; `changed` tells the views
    // when the appearance switches.
    [[nodiscard]] static QColor window_background();
    [[nodiscard]] static QColor primary_text();
    [[nodiscard]] static QColor secondary_text();
    [[nodiscard]] static QColor red();
    [[nodiscard]] static QColor secondary_red();
    // A group box's or claim card's fill and frame.
    [[nodiscard]] static QColor card_fill();
    [[nodiscard]] static QColor card_stroke();
    // A button's or track's fill, and the outline of a check box or a knob (at least 3:1
    // against the window, the cards and the fill).
    [[nodiscard]] static QColor control_fill();
    [[nodiscard]] static QColor control_stroke();
    // A checked control (a switch that is on, the chosen preset, the slider's filled part) and
    // the text on it; the checked look keeps 3:1 against the window and the unchecked fill.
    [[nodiscard]] static QColor accent();
    [[nodiscard]] static QColor accent_text();

signals:
    void changed();
};

}  // namespace tembrix::app_ui
