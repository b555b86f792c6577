// Light or dark: which side of every colour token is drawn. Qt 6.4 has no colour-scheme query,
// so the desktop's choice is read from the application palette (light text on a darker window
// means dark); tests and the gallery force one side.
#pragma once

#include <optional>

#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

namespace tembrix::theme {

enum class Appearance { Light, Dark };

// Dark when the palette draws its window text lighter than its window.
[[nodiscard]] Appearance appearance_of(const QPalette& palette);

// The appearance in force: the forced one when set, else the application palette's.
[[nodiscard]] Appearance current_appearance();

// Forces one side for the whole process (nullopt follows the desktop again). Every token
// recolours at its next read; `AppearanceNotifier::changed` tells the bound views.
void force_appearance(std::optional<Appearance> appearance);

// One object for the process that signals every change of the appearance in force, whether the
// desktop switched its palette or a caller forced a side.
class AppearanceNotifier : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] static AppearanceNotifier& instance();

signals:
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AppearanceNotifier();
};

}  // namespace tembrix::theme
