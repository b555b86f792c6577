#include "settings_style.hpp"

#include <QGuiApplication>
#include <QPalette>

namespace tembrix::app_ui {

namespace {

// The standard text styles as sizes relative to the body size (13 points on the desktop they
// were drawn for): title 2 is 17, headline 13 semibold, subheadline 11, caption 10.
QFont scaled(double size_in_body_points, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    const double body = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(body * size_in_body_points / 13.0);
    font.setWeight(weight);
    return font;
}

QColor with_alpha(QColor color, double factor) {
    color.setAlphaF(static_cast<float>(color.alphaF() * factor));
    return color;
}

}  // namespace

SettingsStyle::SettingsStyle(QObject* parent) : QObject(parent) {}

QFont SettingsStyle::title2() { return scaled(17, QFont::DemiBold); }
QFont SettingsStyle::headline() { return scaled(13, QFont::DemiBold); }
QFont SettingsStyle::subheadline() { return scaled(11); }
QFont SettingsStyle::subheadline_semibold() { return scaled(11, QFont::DemiBold); }
QFont SettingsStyle::body() { return scaled(13); }

// Qt 6.4 cannot ask a font for tabular digits; the desktop's standard fonts draw their digits
// at one width already.
QFont SettingsStyle::cadence() { return scaled(13, QFont::DemiBold); }

QFont SettingsStyle::caption() { return scaled(10); }
QFont SettingsStyle::caption_semibold() { return scaled(10, QFont::DemiBold); }

QColor SettingsStyle::window_background() {
    return QGuiApplication::palette().color(QPalette::Window);
}

QColor SettingsStyle::primary_text() {
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor SettingsStyle::secondary_text() {
    return QGuiApplication::palette().color(QPalette::PlaceholderText);
}

QColor SettingsStyle::red() {
    return QColor::fromRgb(0xd7, 0x00, 0x15);
}

QColor SettingsStyle::secondary_red() {
    return with_alpha(red(), 0.75);
}

QColor SettingsStyle::card_fill() {
    return with_alpha(secondary_text(), 0.08);
}

}  // namespace tembrix::app_ui
