// What the popover's banners and overlays show: the verdict tooltip's lines, the action
// feedback's tint, the relief plan strip's candidate and tint, the recent findings' rows and
// the destructive confirmation's buttons.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "app/verdict_tooltips.hpp"
#include "models/enums.hpp"
#include "models/system_blocks.hpp"
#include "popover_root_logic.hpp"

namespace tembrix::app_ui {

struct FeedbackLook {
    std::string_view tint_token;
    double fill_opacity;
    double border_opacity;

    friend bool operator==(const FeedbackLook&, const FeedbackLook&) = default;
};
[[nodiscard]] FeedbackLook feedback_look(ActionFeedbackKind kind);

[[nodiscard]] std::string_view relief_tint_token(ReliefUrgencyTone urgency);
[[nodiscard]] std::string_view severity_tint_token(FindingSeverity severity);

// The strip offers the root view's primary_relief_candidate (popover_root_logic.hpp), so the
// strip and the root's decision to show it never disagree.

struct TooltipLineText {
    std::string label;
    std::string text;

    friend bool operator==(const TooltipLineText&, const TooltipLineText&) = default;
};
// "Means", "False positive" and "Posture" with their texts, in that order, empty texts included.
[[nodiscard]] std::vector<TooltipLineText> tooltip_lines(const VerdictTooltip& tooltip);

class BannerLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString dismissTitle READ dismissTitle CONSTANT)
    Q_PROPERTY(QString recentHeading READ recentHeading CONSTANT)
    Q_PROPERTY(double scrimOpacity READ scrimOpacity CONSTANT)
    Q_PROPERTY(double confirmationWidth READ confirmationWidth CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString dismissTitle();
    [[nodiscard]] static QString recentHeading();
    [[nodiscard]] static double scrimOpacity() { return 0.24; }
    [[nodiscard]] static double confirmationWidth() { return 280; }

    // `tooltip` {id, title, meaning, wrong, posture}: [{label, text}] with upper-case labels.
    Q_INVOKABLE [[nodiscard]] static QVariantList tooltipLines(const QVariant& tooltip);
    // `feedback` an ActionFeedbackSnapshot: {tintToken, fillOpacity, borderOpacity, dismissible};
    // a failure's banner can be dismissed, since it stays until seen.
    Q_INVOKABLE [[nodiscard]] static QVariantMap feedbackLook(const QVariant& feedback);
    // `relief` a ReliefPlanSnapshot: {visible, tintToken, headline, detail, action}; not visible
    // without a candidate or for a value that is no relief plan.
    Q_INVOKABLE [[nodiscard]] static QVariantMap reliefStrip(const QVariant& relief);
    // `recentFindings` a list of RecentFindingSnapshot: [{key, title, explanation, lastSeenText,
    // statusText, tintToken}]; a list that does not read shows no rows.
    Q_INVOKABLE [[nodiscard]] static QVariantList recentRows(const QVariant& recentFindings);
    // `confirmation` a DestructiveConfirmationSnapshot: {valid, title, message, cancelAction,
    // cancelTitle, confirmAction, confirmTitle}; a value that does not read offers no buttons.
    Q_INVOKABLE [[nodiscard]] static QVariantMap confirmation(const QVariant& confirmation);
};

}  // namespace tembrix::app_ui
