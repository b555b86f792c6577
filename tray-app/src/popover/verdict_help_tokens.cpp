/*
 * Resolves the help window's colours to their light or dark variant and builds its fonts. The
 * variant is decided once, in the constructor, from the application palette of that moment; the
 * colour getters read the stored flag through pick, so an existing object keeps its variant when
 * the palette changes later.
 */
#include "verdict_help_tokens.hpp"

#include <QGuiApplication>

namespace tembrix::app_ui {
namespace {

QFont font(int pixel_size, QFont::Weight weight) {
    QFont result;
    result.setPixelSize(pixel_size);
    result.setWeight(weight);
    return result;
}

}  // namespace

// Equal lightness counts as light, because the comparison is strict.
bool prefers_dark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

VerdictHelpTokens::VerdictHelpTokens(QObject* parent)
    : QObject(parent), dark_(prefers_dark(QGuiApplication::palette())) {}

QColor VerdictHelpTokens::pick(const ColorPair& pair) const { return dark_ ? pair.dark : pair.light; }

QColor VerdictHelpTokens::shell() const { return pick(help_tokens::shell); }
QColor VerdictHelpTokens::neutral_text() const { return pick(help_tokens::neutral_text); }
QColor VerdictHelpTokens::muted_text() const { return pick(help_tokens::muted_text); }

QColor VerdictHelpTokens::caption_text() const {
    // Starting from muted_text keeps the light or dark choice; setAlphaF then replaces the alpha
    // with 0.86.
    auto color = muted_text();
    color.setAlphaF(help_tokens::caption_opacity);
    return color;
}

QFont VerdictHelpTokens::heading() { return font(help_tokens::heading_size, QFont::DemiBold); }
QFont VerdictHelpTokens::title() { return font(help_tokens::title_size, QFont::DemiBold); }
QFont VerdictHelpTokens::body() { return font(help_tokens::body_size, QFont::Normal); }
QFont VerdictHelpTokens::caption() { return font(help_tokens::caption_size, QFont::DemiBold); }

}  // namespace tembrix::app_ui
