/*
 * Chooses what a supporting finding card and the collapsed summary line show, going from snapshot
 * records to pills, texts, colours and scales. No state is kept between calls: the caller animates
 * raise and asks card_look for the values at each point, while attention_motion names the motion
 * to use. Pills come from preferred_actions, which ranks a finding's actions by a fixed wish list
 * and fills up from the rest.
 */
#include "finding_row_logic.hpp"

#include <algorithm>
#include <array>

namespace tembrix::app_ui {

namespace {

using theme::PaletteToken;

// Id and target key together identify an action; label and style do not count, so one id aimed at
// two targets makes two distinct actions.
bool same_target(const ActionDescriptor& a, const ActionDescriptor& b) {
    return a.id == b.id && a.target_key == b.target_key;
}

bool already_chosen(const std::vector<ActionDescriptor>& chosen, const ActionDescriptor& action) {
    return std::ranges::any_of(chosen, [&](const ActionDescriptor& c) { return same_target(c, action); });
}

// A preferred id names an action by its id, or by its label written with spaces for the id's
// underscores, in any case.
bool matches_preferred(const ActionDescriptor& action, std::string_view preferred) {
    if (action.id == preferred) return true;
    // "watch_closely" becomes "watch closely" and so matches the label "Watch Closely". The size
    // is passed because a string_view need not end in a null character.
    const QString spoken = QString::fromUtf8(preferred.data(), static_cast<qsizetype>(preferred.size())).replace(u'_', u' ');
    return QString::fromStdString(action.label).compare(spoken, Qt::CaseInsensitive) == 0;
}

QColor token_colour(PaletteToken token, theme::Appearance appearance) {
    return theme::palette_pair(token).resolve(appearance);
}

// Replaces the colour's own alpha rather than scaling it; the clamp keeps it in the range QColor
// accepts.
QColor faded(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return colour;
}

double blend(double off, double on, double raise) { return off + (on - off) * raise; }

}  // namespace

std::span<const std::string_view> supporting_preferred_ids() {
    // Static, because the returned span still points into this array after the call ends.
    static constexpr std::array<std::string_view, 5> ids{"select_detail", "inspect", "ignore", "watch_closely", "restart"};
    return ids;
}

std::vector<ActionDescriptor> preferred_actions(std::span<const ActionDescriptor> actions,
                                                std::span<const std::string_view> preferred_ids,
                                                std::size_t fallback_count) {
    std::vector<ActionDescriptor> chosen;
    for (const auto preferred : preferred_ids) {
        const auto found = std::ranges::find_if(actions, [&](const ActionDescriptor& a) { return matches_preferred(a, preferred); });
        // Only the first match counts: when it was chosen already, this id picks nothing.
        if (found == actions.end() || already_chosen(chosen, *found)) continue;
        chosen.push_back(*found);
    }
    for (const auto& action : actions) {
        if (chosen.size() >= fallback_count) break;
        if (!already_chosen(chosen, action)) chosen.push_back(action);
    }
    // The wish list is walked to its end whatever the limit, so it can overshoot. For the actions
    // restart, inspect, ignore and a limit of 2, the supporting ids pick inspect, ignore, restart,
    // and the cut leaves inspect and ignore.
    if (chosen.size() > fallback_count) chosen.resize(fallback_count);
    return chosen;
}

std::vector<ActionDescriptor> preferred_supporting_actions(const FindingSnapshot& finding) {
    return preferred_actions(finding.ordered_actions, supporting_preferred_ids(), supporting_pill_count);
}

PaletteToken severity_token(FindingSeverity severity) { return theme::tone_token(to_string(severity)); }

std::string confidence_pill_text(const FindingSnapshot& finding) {
    if (finding.severity == FindingSeverity::Watch) return "watch";
    // Full Unicode lower-casing: labels are the engine's words, in any script.
    return QString::fromStdString(finding.confidence_pill_label).toLower().toStdString();
}

CurvatureLook curvature_look(std::string_view curvature_label) {
    // The search is case-sensitive; any other label, an empty one included, gets the watch look.
    if (curvature_label.find("Accelerating") != std::string_view::npos) {
        return {true, QStringLiteral("arrow.up.forward.circle.fill"), PaletteToken::suspectText};
    }
    return {false, QStringLiteral("arrow.down.forward.circle.fill"), PaletteToken::watchText};
}

CardLook card_look(FindingSeverity severity, bool escalated, double raise, theme::Appearance appearance) {
    // blend does not limit its input, so a raise outside 0 to 1 would push scales and radii past
    // their ends.
    raise = std::clamp(raise, 0.0, 1.0);
    CardLook look;
    look.gradient_end = token_colour(PaletteToken::coolSurface, appearance);
    look.dot = faded(token_colour(severity_token(severity), appearance), 0.9);
    if (severity != FindingSeverity::Critical) {
        // Equal ends make a flat surface. Sizes and scales keep their CardLook defaults, so
        // escalated and raise have no effect on a row that is not critical.
        look.gradient_start = look.gradient_end;
        look.border = faded(token_colour(PaletteToken::coolStroke, appearance), 0.45);
        look.shadow = QColor(Qt::transparent);
        look.glow = QColor(Qt::transparent);
        return look;
    }
    const QColor critical = token_colour(PaletteToken::criticalText, appearance);
    // Gradient and border follow the escalation at once; only shadow and scales rise.
    look.gradient_start = faded(critical, escalated ? 0.18 : 0.11);
    look.border = faded(critical, escalated ? 0.68 : 0.42);
    look.border_width = escalated ? 1.5 : 1.0;
    // At raise 0.5 the shadow has opacity 0.15 and radius 9, and the card scale is 1.0035.
    look.shadow = faded(critical, blend(0.08, 0.22, raise));
    look.shadow_radius = blend(4, 14, raise);
    look.card_scale = blend(0.997, 1.01, raise);
    look.dot_scale = blend(0.94, 1.45, raise);
    look.glow = faded(critical, blend(0.08, 0.34, raise));
    look.glow_radius = blend(0, 8, raise);
    return look;
}

std::optional<theme::Motion> attention_motion(FindingSeverity severity, bool escalated) {
    if (severity != FindingSeverity::Critical) return std::nullopt;
    return escalated ? theme::Motion::criticalAttention : theme::Motion::criticalRowBreathing;
}

PillLook pill_look(bool pending) {
    if (pending) return {true, 0.92, false};
    return {};
}

std::string summary_title(std::span<const FindingSnapshot> findings) {
    std::size_t suspects = 0;
    std::size_t watched = 0;
    std::size_t relief = 0;
    for (const auto& finding : findings) {
        switch (finding.verdict) {
            case FindingVerdict::Watch: ++watched; break;
            case FindingVerdict::Normal: ++relief; break;
            // A verdict without a case of its own counts as a suspect, so a newly added one would
            // land here too.
            default: ++suspects; break;
        }
    }
    std::vector<std::string> parts;
    if (suspects > 0 || findings.empty()) {
        parts.push_back(std::to_string(suspects) + (suspects == 1 ? " other suspect" : " other suspects"));
    }
    if (watched > 0) parts.push_back(std::to_string(watched) + " watched");
    if (relief > 0) parts.push_back(std::to_string(relief) + (relief == 1 ? " relief candidate" : " relief candidates"));
    // One suspect, two watched rows and one relief row give "1 other suspect · 2 watched · 1
    // relief candidate".
    std::string title;
    for (const auto& part : parts) {
        if (!title.empty()) title += " \u00b7 ";
        title += part;
    }
    return title;
}

std::string summary_detail(std::span<const FindingSnapshot> findings) {
    std::string detail;
    // Five findings titled A to E give "A, B +3"; a single one gives just "A", and an empty list
    // gives an empty text.
    const auto shown = std::min<std::size_t>(findings.size(), 2);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) detail += ", ";
        detail += findings[i].title;
    }
    if (findings.size() > shown) detail += " +" + std::to_string(findings.size() - shown);
    return detail;
}

QString summary_help() { return QStringLiteral("Inspect supporting suspect"); }

}  // namespace tembrix::app_ui
