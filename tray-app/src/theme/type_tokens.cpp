/*
 * Builds a font from a style by taking the desktop's general or fixed font and setting its size
 * and weight; the family stays the desktop's.
 */
#include "type_tokens.hpp"

#include <QFontDatabase>

namespace tembrix::theme {

QFont make_font(const FontStyle& style) {
    QFont font = QFontDatabase::systemFont(style.design == FontDesign::Monospaced ? QFontDatabase::FixedFont
                                                                                 : QFontDatabase::GeneralFont);
    if (style.design == FontDesign::Monospaced) font.setStyleHint(QFont::Monospace);
    font.setPixelSize(style.pixel_size);
    font.setWeight(style.weight);
    return font;
}

}  // namespace tembrix::theme
