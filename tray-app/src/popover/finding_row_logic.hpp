// What the supporting finding cards, their action pills and the collapsed summary of the other
// suspects show: which actions become pills, the confidence and curvature texts, the card's
// colours and attention values, the pending look, and the summary's two lines. All pure
// functions of the snapshot records; `FindingRowLogic` hands them to the QML views.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "models/finding_rows.hpp"
#include "theme/appearance.hpp"
#include "theme/motion.hpp"
#include "theme/palette.hpp"

namespace tembrix::app_ui {

// The identifiers a supporting card prefers for its pills, most wanted first.
[[nodiscard]] std::span<const std::string_view> supporting_preferred_ids();
// How many pills a supporting card shows at most.
inline constexpr std::size_t supporting_pill_count = 2;

// At most `fallback_count` of `actions`: first the match of each preferred id in turn (an
// action whose id is the id, or whose label is the id with "_" as spaces, ignoring case), then
// the remaining actions in list order. An action with the id and target key of one already
// chosen is never chosen twice.
[[nodiscard]] std::vector<ActionDescriptor> preferred_actions(std::span<const ActionDescriptor> actions,
                                                              std::span<const std::string_view> preferred_ids,
                                                              std::size_t fallback_count);
[[nodiscard]] std::vector<ActionDescriptor> preferred_supporting_actions(const FindingSnapshot& finding);

// The severity's colour token.
[[nodiscard]] theme::PaletteToken severity_token(FindingSeverity severity);

// "watch" for a watch row whatever its label, else the confidence label in lower case.
[[nodiscard]] std::string confidence_pill_text(const FindingSnapshot& finding);

struct CurvatureLook {
    bool accelerating = false;
    QString icon;  // our icon name, after the symbol it stands for
    theme::PaletteToken colour = theme::PaletteToken::watchText;
};
[[nodiscard]] CurvatureLook curvature_look(std::string_view curvature_label);

// The card's resolved colours and attention values. `raise` runs from 0 (attention off) to 1
// (attention on); the views animate it, every value in between is the straight blend.
struct CardLook {
    QColor gradient_start;
    QColor gradient_end;
    QColor border;
    double border_width = 1;
    QColor shadow;  // transparent when the card has none
    double shadow_radius = 0;
    double card_scale = 1;
    QColor dot;
    double dot_scale = 1;
    QColor glow;  // transparent when the dot has none
    double glow_radius = 0;
};
[[nodiscard]] CardLook card_look(FindingSeverity severity, bool escalated, double raise, theme::Appearance appearance);

// The animation of the attention rise: the quicker one for an escalated critical row, the
// breathing one for any other critical row, none for a row that is not critical (its
// attention simply drops).
[[nodiscard]] std::optional<theme::Motion> attention_motion(FindingSeverity severity, bool escalated);

struct PillLook {
    bool shows_progress = false;
    double opacity = 1;
    bool accepts_taps = true;
};
[[nodiscard]] PillLook pill_look(bool pending);

// What the collapsed line counts, named by kind so that it agrees with the header: "1 other
// suspect", "<n> other suspects", then " · <n> watched" for rows at watch and " · <n> relief
// candidate(s)" for relief-only rows; a kind with no rows is left out ("2 watched").
// "0 other suspects" for an empty list.
[[nodiscard]] std::string summary_title(std::span<const FindingSnapshot> findings);
// The first two titles joined by ", ", then " +<others>" when there are more findings.
[[nodiscard]] std::string summary_detail(std::span<const FindingSnapshot> findings);
// The summary's hover help.
[[nodiscard]] QString summary_help();

// `FindingRowLogic` in QML. Rows and actions are the QML values of the records (to_qml); a value
// that does not read as one gives the empty answer, never an error.
class FindingRowLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString summaryHelp READ summary_help_text CONSTANT)
    // The caption token in semibold: pills, confidence, curvature and the summary's title.
    Q_PROPERTY(QFont captionSemibold READ caption_semibold CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QFont caption_semibold();

    [[nodiscard]] static QString summary_help_text() { return summary_help(); }

    // The action descriptors shown as pills, as the row holds them.
    Q_INVOKABLE [[nodiscard]] static QVariantList preferredActions(const QVariant& row);
    Q_INVOKABLE [[nodiscard]] static QString confidenceText(const QVariant& row);
    // {visible, accelerating, icon, color}; `dark` is TembrixPalette.dark, so the colour
    // follows the appearance.
    Q_INVOKABLE [[nodiscard]] static QVariantMap curvature(const QVariant& row, bool dark);
    // The severity colour of a severity word.
    Q_INVOKABLE [[nodiscard]] static QColor severityColor(const QString& severity, bool dark);
    Q_INVOKABLE [[nodiscard]] static QColor withOpacity(const QColor& color, double opacity);
    // The members of CardLook under their QML names.
    Q_INVOKABLE [[nodiscard]] static QVariantMap cardLook(const QString& severity, bool escalated, double raise, bool dark);
    // The motion token's name, or "" when the row does not rise.
    Q_INVOKABLE [[nodiscard]] static QString attentionMotion(const QString& severity, bool escalated);
    // Where the named motion token's curve stands at `progress` (0 to 1) of its duration; 0 for
    // no token, so a card without a rise stays at rest.
    Q_INVOKABLE [[nodiscard]] static double eased(const QString& motion, double progress);
    Q_INVOKABLE [[nodiscard]] static bool isEscalated(const QVariant& highlightedKeys, const QString& key);
    // {pending, showsProgress, opacity, acceptsTaps} of an action under the view model's marks.
    Q_INVOKABLE [[nodiscard]] static QVariantMap pillLook(const QVariant& pendingActions, const QVariant& action);
    Q_INVOKABLE [[nodiscard]] static QString summaryTitle(const QVariant& rows);
    Q_INVOKABLE [[nodiscard]] static QString summaryDetail(const QVariant& rows);
    // The key of the row the summary opens: always the first one ("" for none).
    Q_INVOKABLE [[nodiscard]] static QString summaryTargetKey(const QVariant& rows);
    // The first row's severity word, which colours the summary's list symbol.
    Q_INVOKABLE [[nodiscard]] static QString summarySeverity(const QVariant& rows);
};

}  // namespace tembrix::app_ui
