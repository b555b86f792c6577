/*
 * Turns the verdict catalog into display blocks and hands them to QML as nested lists and maps.
 * The view owns its catalog and builds the blocks anew at each read, through verdict_help_blocks,
 * which also fixes their order and captions. The style getters supply the two fonts of the page.
 */
#include "verdict_help_view.hpp"

#include <QCoreApplication>
#include <QVariantMap>

#include <array>
#include <string_view>
#include <utility>

#include "theme/type_tokens.hpp"

namespace tembrix::app_ui {
namespace {

// These ids are both the lookup keys in the catalog and the display order, so reordering them
// reorders the window.
constexpr std::array<std::string_view, 4> shown_verdicts{"watch", "suspect", "probable", "criticalRunaway"};

QString from_utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The caption is translated before it is upper-cased, so translations are looked up under "Means",
// not "MEANS". The context string must match the one in the QT_TRANSLATE_NOOP marks below, or the
// lookup finds nothing.
VerdictHelpLine line(const char* label, const std::string& text) {
    return {QCoreApplication::translate("VerdictHelpView", label).toUpper(), from_utf8(text)};
}

}  // namespace

std::vector<VerdictHelpBlock> verdict_help_blocks(const VerdictTooltipCatalog& catalog) {
    std::vector<VerdictHelpBlock> blocks;
    for (const auto id : shown_verdicts) {
        const auto entry = catalog.tooltips.find(id);
        if (entry == catalog.tooltips.end()) continue;
        const auto& tooltip = entry->second;
        // Catalog texts are shown as written: only the captions go through translation.
        blocks.push_back({from_utf8(tooltip.id),
                          from_utf8(tooltip.title),
                          {line(QT_TRANSLATE_NOOP("VerdictHelpView", "Means"), tooltip.meaning),
                           line(QT_TRANSLATE_NOOP("VerdictHelpView", "False positive"), tooltip.wrong),
                           line(QT_TRANSLATE_NOOP("VerdictHelpView", "Posture"), tooltip.posture)}});
    }
    return blocks;
}

VerdictHelpView::VerdictHelpView(QObject* parent) : VerdictHelpView(VerdictTooltipCatalog::bundled(), parent) {}

VerdictHelpView::VerdictHelpView(VerdictTooltipCatalog catalog, QObject* parent)
    : QObject(parent), catalog_(std::move(catalog)) {}

QString VerdictHelpView::heading() { return tr("What do the verdicts mean?"); }

QVariantList VerdictHelpView::blocks() const {
    QVariantList result;
    for (const auto& block : verdict_help_blocks(catalog_)) {
        QVariantList lines;
        for (const auto& each : block.lines) {
            // The keys here and below are the names QML reads; renaming one breaks its bindings.
            lines.push_back(QVariantMap{{QStringLiteral("label"), each.label}, {QStringLiteral("text"), each.text}});
        }
        result.push_back(QVariantMap{{QStringLiteral("id"), block.id},
                                     {QStringLiteral("title"), block.title},
                                     {QStringLiteral("lines"), lines}});
    }
    return result;
}

QFont VerdictHelpStyle::heading_font() {
    // 17 px is the desktop's measure of the system's second title size.
    static const QFont font = theme::make_font({17, QFont::DemiBold, theme::FontDesign::Rounded});
    return font;
}

QFont VerdictHelpStyle::caption_font() {
    // A copy, so the weight change stays out of the theme's caption token.
    auto font = theme::TembrixType::caption();
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace tembrix::app_ui
