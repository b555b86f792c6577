// The colour tokens: each a light and a dark colour, one of which is chosen every time the token
// is read, so a switch of appearance recolours every view at its next draw.
#pragma once

#include <string_view>

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "appearance.hpp"

namespace tembrix::theme {

struct ColorPair {
    QColor light;
    QColor dark;

    [[nodiscard]] QColor resolve(Appearance appearance) const {
        return appearance == Appearance::Dark ? dark : light;
    }
};

// Every colour token, in declaration order.
#define TEMBRIX_PALETTE_TOKENS(X) \
    X(shell)                      \
    X(shellStroke)                \
    X(inset)                      \
    X(insetStroke)                \
    X(warmSurface)                \
    X(warmStroke)                 \
    X(coolSurface)                \
    X(coolStroke)                 \
    X(neutralText)                \
    X(mutedText)                  \
    X(footerRule)                 \
    X(utilitySurface)             \
    X(utilityStroke)              \
    X(utilityChip)                \
    X(utilityChipStroke)          \
    X(allClearText)               \
    X(watchText)                  \
    X(suspectText)                \
    X(criticalText)               \
    X(primaryActionFill)          \
    X(accentFillForeground)

enum class PaletteToken {
#define TEMBRIX_ENUM_ENTRY(name) name,
    TEMBRIX_PALETTE_TOKENS(TEMBRIX_ENUM_ENTRY)
#undef TEMBRIX_ENUM_ENTRY
};

// The pair of a token; built once, on first use, from any thread.
[[nodiscard]] const ColorPair& palette_pair(PaletteToken token);

// The token's name as QML reads it on `TembrixPalette` ("shell", "allClearText", ...).
[[nodiscard]] std::string_view palette_token_name(PaletteToken token);

// The colour of a tone or severity word ("allClear", "watch", "suspect", "critical"); any other
// word has the muted text colour.
[[nodiscard]] PaletteToken tone_token(std::string_view tone);

// `TembrixPalette` in QML: one colour property per token, resolved for the appearance in force.
class TembrixPalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
#define TEMBRIX_PROPERTY(name) Q_PROPERTY(QColor name READ name NOTIFY changed)
    TEMBRIX_PALETTE_TOKENS(TEMBRIX_PROPERTY)
#undef TEMBRIX_PROPERTY

public:
    explicit TembrixPalette(QObject* parent = nullptr);

    [[nodiscard]] bool dark() const { return current_appearance() == Appearance::Dark; }
#define TEMBRIX_READER(name) \
    [[nodiscard]] QColor name() const { return palette_pair(PaletteToken::name).resolve(current_appearance()); }
    TEMBRIX_PALETTE_TOKENS(TEMBRIX_READER)
#undef TEMBRIX_READER

    // The tone colour of a `SnapshotTone` or `FindingSeverity` word.
    Q_INVOKABLE [[nodiscard]] QColor tone(const QString& tone) const;

signals:
    void changed();
};

}  // namespace tembrix::theme
