// The font tokens. Sizes are pixel sizes; the rounded design is the desktop's proportional font
// (the platform has no rounded system face) and the monospaced one its fixed-pitch font.
#pragma once

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tembrix::theme {

enum class FontDesign { Rounded, Monospaced };

struct FontStyle {
    int pixel_size;
    QFont::Weight weight;
    FontDesign design;
};

#define TEMBRIX_TYPE_TOKENS(X)                              \
    X(eyebrow, 12, QFont::Medium, FontDesign::Rounded)      \
    X(tonePill, 12, QFont::Bold, FontDesign::Rounded)       \
    X(summary, 13, QFont::Medium, FontDesign::Rounded)      \
    X(title, 15, QFont::DemiBold, FontDesign::Rounded)      \
    X(rate, 16, QFont::Bold, FontDesign::Monospaced)        \
    X(body, 13, QFont::Normal, FontDesign::Rounded)         \
    X(caption, 12, QFont::Normal, FontDesign::Rounded)      \
    X(metric, 13, QFont::Medium, FontDesign::Monospaced)

// The font of a style, built from the desktop's general or fixed font family.
[[nodiscard]] QFont make_font(const FontStyle& style);

// `TembrixType` in QML: one font property per token, each built once on first read.
class TembrixType : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
#define TEMBRIX_PROPERTY(name, size, weight, design) Q_PROPERTY(QFont name READ name CONSTANT)
    TEMBRIX_TYPE_TOKENS(TEMBRIX_PROPERTY)
#undef TEMBRIX_PROPERTY

public:
    using QObject::QObject;

#define TEMBRIX_READER(name, size, weight, design)                     \
    [[nodiscard]] static QFont name() {                                \
        static const QFont font = make_font({size, weight, design}); \
        return font;                                                   \
    }
    TEMBRIX_TYPE_TOKENS(TEMBRIX_READER)
#undef TEMBRIX_READER
};

}  // namespace tembrix::theme
