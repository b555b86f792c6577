/*
 * Decides between light and dark from a process-wide override or the application palette, and
 * announces changes through a single notifier that watches the application's events.
 */
#include "appearance.hpp"

#include <QEvent>
#include <QGuiApplication>

namespace tembrix::theme {

namespace {

std::optional<Appearance>& forced() {
    static std::optional<Appearance> value;
    return value;
}

}  // namespace

Appearance appearance_of(const QPalette& palette) {
    // Equal lightness counts as `Light`.
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness()
               ? Appearance::Dark
               : Appearance::Light;
}

Appearance current_appearance() {
    if (forced()) return *forced();
    return appearance_of(QGuiApplication::palette());
}

void force_appearance(std::optional<Appearance> appearance) {
    // The effective side is compared, not the override: forcing `Dark` on a desktop that is
    // already dark emits nothing.
    const auto before = current_appearance();
    forced() = appearance;
    if (current_appearance() != before) emit AppearanceNotifier::instance().changed();
}

AppearanceNotifier& AppearanceNotifier::instance() {
    static AppearanceNotifier notifier;
    return notifier;
}

AppearanceNotifier::AppearanceNotifier() {
    // The filter is installed only here, so the application object must exist before the first
    // call to `instance`.
    if (auto* app = QGuiApplication::instance()) app->installEventFilter(this);
}

bool AppearanceNotifier::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QGuiApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        emit changed();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tembrix::theme
