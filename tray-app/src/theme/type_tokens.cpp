#include "type_tokens.hpp"

#include <QFontDatabase>

namespace tembrix::theme {

QFont make_font(const FontSpec& spec) {
    QFont font = QFontDatabase::systemFont(spec.design == FontDesign::Monospaced ? QFontDatabase::FixedFont
                                                                                 : QFontDatabase::GeneralFont);
    if (spec.design == FontDesign::Monospaced) font.setStyleHint(QFont::Monospace);
    font.setPixelSize(spec.pixel_size);
    font.setWeight(spec.weight);
    return font;
}

}  // namespace tembrix::theme
