#include "settings_style.hpp"

#include "appearance.hpp"
#include "palette.hpp"
#include "type_tokens.hpp"

namespace tembrix::app_ui {

namespace {

using theme::PaletteToken;

QColor token(PaletteToken which) { return theme::palette_pair(which).resolve(theme::current_appearance()); }

QColor with_alpha(QColor color, double factor) {
    color.setAlphaF(static_cast<float>(color.alphaF() * factor));
    return color;
}

// The popover's type scale: body and captions as in the popover, headings one step above its
// titles, so that the windows read as the same product.
QFont font(int pixel_size, QFont::Weight weight) {
    return theme::make_font({pixel_size, weight, theme::FontDesign::Rounded});
}

}  // namespace

SettingsStyle::SettingsStyle(QObject* parent) : QObject(parent) {
    connect(&theme::AppearanceNotifier::instance(), &theme::AppearanceNotifier::changed, this, &SettingsStyle::changed);
}

QFont SettingsStyle::title2() { return font(20, QFont::DemiBold); }
QFont SettingsStyle::headline() { return font(15, QFont::DemiBold); }
QFont SettingsStyle::subheadline() { return font(13, QFont::Normal); }
QFont SettingsStyle::subheadline_semibold() { return font(13, QFont::DemiBold); }
QFont SettingsStyle::body() { return font(13, QFont::Normal); }

// Qt 6.4 cannot ask a font for tabular digits; the desktop's standard fonts draw their digits
// at one width already.
QFont SettingsStyle::cadence() { return font(13, QFont::DemiBold); }

QFont SettingsStyle::caption() { return font(12, QFont::Normal); }
QFont SettingsStyle::caption_semibold() { return font(12, QFont::DemiBold); }

QColor SettingsStyle::window_background() { return token(PaletteToken::shell); }
QColor SettingsStyle::primary_text() { return token(PaletteToken::neutralText); }
QColor SettingsStyle::secondary_text() { return token(PaletteToken::mutedText); }
QColor SettingsStyle::red() { return token(PaletteToken::criticalText); }
QColor SettingsStyle::secondary_red() { return with_alpha(red(), 0.85); }
QColor SettingsStyle::card_fill() { return token(PaletteToken::inset); }
QColor SettingsStyle::card_stroke() { return token(PaletteToken::insetStroke); }
QColor SettingsStyle::control_fill() { return token(PaletteToken::utilityChip); }

// The outline of a check box, a switch's knob and the slider's handle: the only thing that tells
// an unchecked control from the window, so it keeps 3:1 against the window, the cards and the
// controls' own fill on either side. The popover's chip stroke is a decoration and much fainter.
QColor SettingsStyle::control_stroke() {
    return theme::current_appearance() == theme::Appearance::Dark ? QColor::fromRgbF(0.498F, 0.533F, 0.596F)
                                                                   : QColor::fromRgbF(0.475F, 0.500F, 0.545F);
}

// On the dark side the popover's deep green sits too close to the dark window and to the grey of
// an unchecked control for a checked one to stand out; the lighter green of the all-clear text
// does, with dark text on it.
QColor SettingsStyle::accent() {
    return token(theme::current_appearance() == theme::Appearance::Dark ? PaletteToken::allClearText
                                                                       : PaletteToken::primaryActionFill);
}
QColor SettingsStyle::accent_text() {
    return theme::current_appearance() == theme::Appearance::Dark ? token(PaletteToken::shell) : QColor(Qt::white);
}

}  // namespace tembrix::app_ui
