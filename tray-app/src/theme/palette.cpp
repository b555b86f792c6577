/*
 * Holds the light and dark value of each colour token and gives out the one that suits the
 * appearance. The table is indexed by PaletteToken, and its pairs are resolved at each read, so no
 * resolved colour is kept here. TembrixPalette passes on the appearance notifier's signal as its
 * own, which makes QML bindings read the colours again.
 */
#include "palette.hpp"

#include <array>

namespace tembrix::theme {

namespace {

// The light colour's red, green and blue come first, then the dark one's, each from 0 to 1.
ColorPair pair(double lr, double lg, double lb, double dr, double dg, double db) {
    return {QColor::fromRgbF(float(lr), float(lg), float(lb)), QColor::fromRgbF(float(dr), float(dg), float(db))};
}

// The rows must follow the order of TEMBRIX_PALETTE_TOKENS: two swapped rows would still compile
// and give each token the other's colours.
std::array<ColorPair, 21> build_pairs() {
    const auto cool_stroke = pair(0.150, 0.310, 0.430, 0.561, 0.722, 0.902);
    // Named because its light half also serves as the dark value of accentFillForeground in the
    // last row.
    const auto neutral_text = pair(0.075, 0.129, 0.180, 0.908, 0.914, 0.926);
    return {
        pair(0.961, 0.937, 0.890, 0.133, 0.145, 0.165),  // shell
        pair(0.782, 0.694, 0.563, 0.270, 0.286, 0.318),  // shellStroke
        pair(0.996, 0.984, 0.965, 0.171, 0.184, 0.212),  // inset
        pair(0.760, 0.671, 0.553, 0.276, 0.290, 0.333),  // insetStroke
        pair(0.984, 0.942, 0.862, 0.227, 0.204, 0.184),  // warmSurface
        pair(0.470, 0.250, 0.000, 0.941, 0.725, 0.357),  // warmStroke
        pair(0.934, 0.955, 0.985, 0.228, 0.239, 0.271),  // coolSurface
        cool_stroke,                                     // coolStroke
        neutral_text,                                    // neutralText
        pair(0.294, 0.353, 0.412, 0.700, 0.730, 0.780),  // mutedText
        pair(0.760, 0.671, 0.553, 0.260, 0.278, 0.306),  // footerRule
        pair(0.951, 0.962, 0.982, 0.180, 0.196, 0.227),  // utilitySurface
        pair(0.653, 0.706, 0.802, 0.298, 0.333, 0.392),  // utilityStroke
        pair(0.986, 0.991, 0.997, 0.205, 0.221, 0.255),  // utilityChip
        pair(0.804, 0.845, 0.902, 0.322, 0.353, 0.416),  // utilityChipStroke
        pair(0.043, 0.420, 0.280, 0.373, 0.839, 0.608),  // allClearText
        cool_stroke,                                     // watchText: the same colour as coolStroke
        pair(0.470, 0.250, 0.000, 0.941, 0.725, 0.357),  // suspectText
        pair(0.560, 0.180, 0.150, 1.000, 0.604, 0.565),  // criticalText
        pair(0.043, 0.420, 0.280, 0.043, 0.420, 0.280),  // primaryActionFill
        {QColor(Qt::white), neutral_text.light},          // accentFillForeground
    };
}

}  // namespace

const ColorPair& palette_pair(PaletteToken token) {
    static const auto pairs = build_pairs();  // thread-safe one-time initialisation
    return pairs.at(static_cast<std::size_t>(token));
}

std::string_view palette_token_name(PaletteToken token) {
    switch (token) {
#define TEMBRIX_NAME_CASE(name) \
    case PaletteToken::name: return #name;
        // One case per token, so the return after the switch is reached only by a value outside
        // the enum. The names are string literals, so the returned view stays valid.
        TEMBRIX_PALETTE_TOKENS(TEMBRIX_NAME_CASE)
#undef TEMBRIX_NAME_CASE
    }
    return "mutedText";
}

PaletteToken tone_token(std::string_view tone) {
    // The match is exact, case included: "Watch" gets the muted colour.
    if (tone == "allClear") return PaletteToken::allClearText;
    if (tone == "watch") return PaletteToken::watchText;
    if (tone == "suspect") return PaletteToken::suspectText;
    if (tone == "critical") return PaletteToken::criticalText;
    return PaletteToken::mutedText;
}

TembrixPalette::TembrixPalette(QObject* parent) : QObject(parent) {
    connect(&AppearanceNotifier::instance(), &AppearanceNotifier::changed, this, &TembrixPalette::changed);
}

QColor TembrixPalette::tone(const QString& tone) const {
    // The temporary string outlives the view that tone_token takes of it, since both end with this
    // statement.
    return palette_pair(tone_token(tone.toStdString())).resolve(current_appearance());
}

}  // namespace tembrix::theme
