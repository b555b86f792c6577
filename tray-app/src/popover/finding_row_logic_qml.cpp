// The QML face of the finding row decisions: QML values in, plain values out.
#include "finding_row_logic.hpp"

#include <QStringList>
#include <QVariantMap>

#include "action_labels.hpp"
#include "app/qml_values.hpp"
#include "theme/type_tokens.hpp"

namespace tembrix::app_ui {

namespace {


theme::Appearance appearance_of(bool dark) { return dark ? theme::Appearance::Dark : theme::Appearance::Light; }

// A row that fails to decode becomes nullopt instead of an exception reaching QML, and each caller
// picks its own fallback: an empty list, an empty string or a hidden map. Only DecodeFailure is
// absorbed; any other exception type still passes through.
std::optional<FindingSnapshot> finding_of(const QVariant& row) {
    try {
        return from_qml(row, read_finding);
    } catch (const DecodeFailure&) {
        return std::nullopt;
    }
}

// The rows of a list that read as findings; anything else is passed over.
std::vector<FindingSnapshot> findings_of(const QVariant& rows) {
    std::vector<FindingSnapshot> findings;
    // A value that holds no list converts to an empty one, so the summary methods then work on an
    // empty vector rather than fail.
    for (const auto& row : plain_qml_value(rows).toList()) {
        if (auto finding = finding_of(row)) findings.push_back(std::move(*finding));
    }
    return findings;
}

// An unknown word is rated Watch, so colours, card looks and motions have a valid severity to work
// from.
FindingSeverity severity_of(const QString& word) {
    return from_string<FindingSeverity>(word.toStdString()).value_or(FindingSeverity::Watch);
}

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

QFont FindingRowLogic::caption_semibold() {
    QFont font = theme::TembrixType::caption();
    font.setWeight(QFont::DemiBold);
    return font;
}

QVariantList FindingRowLogic::preferredActions(const QVariant& row) {
    const auto finding = finding_of(row);
    if (!finding) return {};
    QVariantList out;
    // Keeps the order that preferred_supporting_actions returns.
    for (const auto& action : preferred_supporting_actions(*finding)) out.push_back(to_qml(action));
    return out;
}

QString FindingRowLogic::confidenceText(const QVariant& row) {
    const auto finding = finding_of(row);
    return finding ? text(confidence_pill_text(*finding)) : QString();
}

QVariantMap FindingRowLogic::curvature(const QVariant& row, bool dark) {
    const auto finding = finding_of(row);
    // An empty label still counts: it shows the arrow alone.
    if (!finding || !finding->curvature_label) {
        // The hidden map carries the same five keys as the visible one, so a binding finds a typed
        // value for each whether or not the row has a label.
        return {{"visible", false}, {"accelerating", false}, {"icon", QString()}, {"color", QColor(Qt::transparent)},
                {"label", QString()}};
    }
    const auto look = curvature_look(*finding->curvature_label);
    return {{"visible", true},
            {"accelerating", look.accelerating},
            {"icon", look.icon},
            {"color", theme::palette_pair(look.colour).resolve(appearance_of(dark))},
            {"label", text(*finding->curvature_label)}};
}

QColor FindingRowLogic::severityColor(const QString& severity, bool dark) {
    return theme::palette_pair(severity_token(severity_of(severity))).resolve(appearance_of(dark));
}

QColor FindingRowLogic::withOpacity(const QColor& color, double opacity) {
    // The given opacity replaces the colour's own alpha and is not multiplied with it: a half
    // transparent colour with opacity 0.5 stays at 0.5. The clamp holds the alpha in range, so 1.4
    // becomes 1.0.
    QColor out = color;
    out.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return out;
}

QVariantMap FindingRowLogic::cardLook(const QString& severity, bool escalated, double raise, bool dark) {
    const auto look = card_look(severity_of(severity), escalated, raise, appearance_of(dark));
    return {{"gradientStart", look.gradient_start}, {"gradientEnd", look.gradient_end},
            {"border", look.border},                {"borderWidth", look.border_width},
            {"shadow", look.shadow},                {"shadowRadius", look.shadow_radius},
            {"cardScale", look.card_scale},         {"dot", look.dot},
            {"dotScale", look.dot_scale},           {"glow", look.glow},
            {"glowRadius", look.glow_radius}};
}

// An empty string means that this severity plays no motion; eased() accepts it and stays at 0.
QString FindingRowLogic::attentionMotion(const QString& severity, bool escalated) {
    const auto motion = attention_motion(severity_of(severity), escalated);
    return motion ? theme::motion_name(*motion) : QString();
}

// Progress outside 0 to 1 is pulled to the nearest end before the curve sees it, and an empty name
// returns early so that no motion is looked up for it.
double FindingRowLogic::eased(const QString& motion, double progress) {
    if (motion.isEmpty()) return 0;
    return theme::TembrixMotion::named(motion).easing.valueForProgress(std::clamp(progress, 0.0, 1.0));
}

// The match is exact and case sensitive; a value that is not a list of strings highlights nothing.
bool FindingRowLogic::isEscalated(const QVariant& highlightedKeys, const QString& key) {
    return plain_qml_value(highlightedKeys).toStringList().contains(key);
}

QVariantMap FindingRowLogic::pillLook(const QVariant& pendingActions, const QVariant& action) {
    const bool pending = PopoverActions::isPending(pendingActions, action);
    const auto look = pill_look(pending);
    return {{"pending", pending},
            {"showsProgress", look.shows_progress},
            {"opacity", look.opacity},
            {"acceptsTaps", look.accepts_taps}};
}

QString FindingRowLogic::summaryTitle(const QVariant& rows) { return text(summary_title(findings_of(rows))); }

QString FindingRowLogic::summaryDetail(const QVariant& rows) { return text(summary_detail(findings_of(rows))); }

// Takes the first row that decodes, not simply the first row: if row 0 is unreadable and row 1 is
// fine, the key is that of row 1. An empty string means there is no target.
QString FindingRowLogic::summaryTargetKey(const QVariant& rows) {
    const auto findings = findings_of(rows);
    return findings.empty() ? QString() : text(findings.front().key);
}

// Skips unreadable rows in the same way as summaryTargetKey, so for the same rows the severity and
// the key describe the same finding.
QString FindingRowLogic::summarySeverity(const QVariant& rows) {
    const auto findings = findings_of(rows);
    return findings.empty() ? QString() : QString::fromUtf8(to_string(findings.front().severity));
}

}  // namespace tembrix::app_ui
