// The settings window and the trust panel use the desktop's own look, not the popover's design
// tokens: the standard text styles scaled from the desktop's body font, and the palette's text
// colours. Red is the one colour the palette has no role for.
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
    Q_PROPERTY(QColor windowBackground READ window_background CONSTANT)
    Q_PROPERTY(QColor primaryText READ primary_text CONSTANT)
    Q_PROPERTY(QColor secondaryText READ secondary_text CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor secondaryRed READ secondary_red CONSTANT)
    Q_PROPERTY(QColor cardFill READ card_fill CONSTANT)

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
    [[nodiscard]] static QColor window_background();
    [[nodiscard]] static QColor primary_text();
    [[nodiscard]] static QColor secondary_text();
    [[nodiscard]] static QColor red();
    [[nodiscard]] static QColor secondary_red();
    // A claim card's fill: the secondary colour at 8 %.
    [[nodiscard]] static QColor card_fill();
};

}  // namespace tembrix::app_ui
