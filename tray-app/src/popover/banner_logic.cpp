/*
 * Prepares what the popover's banners, tooltip and confirmation prompt show, as maps and lists
 * that QML can bind to. Small functions turn enum values into palette token names and opacities;
 * the QML methods decode their argument into a record and build the result from it. Where a record
 * is decoded, this happens inside a try block, and a failure gives a fixed fallback instead of an
 * exception in QML. Tooltips skip the decoding and are read from the map member by member.
 */
#include "banner_logic.hpp"

#include <algorithm>
#include <exception>


#include "app/qml_values.hpp"
#include "app/snapshot_application.hpp"
#include "header_logic.hpp"
#include "models/detail.hpp"
#include "models/finding_rows.hpp"
#include "theme/palette.hpp"

namespace tembrix::app_ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QVariantMap plain_map(const QVariant& value) {
    const QVariant plain = plain_qml_value(value);
    return plain.toMap();
}

}  // namespace

FeedbackLook feedback_look(ActionFeedbackKind kind) {
    switch (kind) {
    case ActionFeedbackKind::Success: return {"allClearText", 0.10, 0.34};
    case ActionFeedbackKind::Warning: return {"suspectText", 0.11, 0.34};
    case ActionFeedbackKind::Error: return {"criticalText", 0.10, 0.34};
    }
    // A kind that matches no case looks like an error, the same choice feedbackLook makes for a
    // value it cannot decode.
    return {"criticalText", 0.10, 0.34};
}

std::string_view relief_tint_token(ReliefUrgencyTone urgency) {
    switch (urgency) {
    case ReliefUrgencyTone::Advisory: return "watchText";
    case ReliefUrgencyTone::ActNow: return "suspectText";
    case ReliefUrgencyTone::Critical: return "criticalText";
    }
    return "watchText";
}

// Takes the severity's text through the theme's own tone mapping instead of a switch of its own,
// so a change to that mapping also reaches the recent rows.
std::string_view severity_tint_token(FindingSeverity severity) {
    return theme::palette_token_name(theme::tone_token(to_string(severity)));
}

// The order here is the order in which tooltipLines returns the lines. Note that the `wrong`
// member is shown under "False positive".
std::vector<TooltipLineText> tooltip_lines(const VerdictTooltip& tooltip) {
    return {{"Means", tooltip.meaning}, {"False positive", tooltip.wrong}, {"Posture", tooltip.posture}};
}

QString BannerLogic::dismissTitle() { return QStringLiteral("Dismiss"); }

QString BannerLogic::recentHeading() { return QStringLiteral("KEEP AN EYE ON THESE"); }

QVariantList BannerLogic::tooltipLines(const QVariant& tooltip) {
    const auto map = plain_map(tooltip);
    // A missing member reads as an empty string, so a partial map still gives all three lines,
    // some of them without text.
    const auto member = [&map](const char* name) { return map.value(QString::fromLatin1(name)).toString().toStdString(); };
    // The members are filled by position and are all texts, so swapping two of them would still
    // compile but put a text under the wrong label.
    const VerdictTooltip record{member("id"), member("title"), member("meaning"), member("wrong"), member("posture")};
    QVariantList lines;
    for (const auto& line : tooltip_lines(record)) {
        lines.push_back(QVariantMap{{QStringLiteral("label"), text(line.label).toUpper()},
                                    {QStringLiteral("text"), text(line.text)}});
    }
    return lines;
}

QVariantMap BannerLogic::feedbackLook(const QVariant& feedback) {
    // Set before decoding starts, so a throw leaves this value in place.
    ActionFeedbackKind kind = ActionFeedbackKind::Error;
    try {
        kind = from_qml(feedback, read_action_feedback).kind;
    } catch (const std::exception&) {
        // A banner that cannot say what happened is shown as a failure, never as a success.
    }
    // The look and the dismissible flag are both derived from the same kind, so the fallback
    // changes them together.
    const auto look = feedback_look(kind);
    return {{QStringLiteral("tintToken"), QString::fromUtf8(look.tint_token)},
            {QStringLiteral("fillOpacity"), look.fill_opacity},
            {QStringLiteral("borderOpacity"), look.border_opacity},
            {QStringLiteral("dismissible"), feedback_stays_until_seen(kind)}};
}

QVariantMap BannerLogic::reliefStrip(const QVariant& relief) {
    // Built up front because two paths return it: a plan without a primary candidate and a value
    // that does not decode. It has the same keys as the visible map, so bindings find each member
    // either way.
    const QVariantMap hidden{{QStringLiteral("visible"), false},
                             {QStringLiteral("tintToken"), QString::fromUtf8(relief_tint_token(ReliefUrgencyTone::Advisory))},
                             {QStringLiteral("headline"), QString()},
                             {QStringLiteral("detail"), QString()},
                             {QStringLiteral("action"), QVariantMap()}};
    try {
        const auto plan = from_qml(relief, read_relief_plan);
        const auto* candidate = primary_relief_candidate(plan);
        if (!candidate) return hidden;
        // The tint and headline describe the plan as a whole, while the detail and the action
        // belong to its primary candidate.
        return {{QStringLiteral("visible"), true},
                {QStringLiteral("tintToken"), QString::fromUtf8(relief_tint_token(plan.urgency))},
                {QStringLiteral("headline"), text(plan.headline)},
                {QStringLiteral("detail"), text(candidate->detail)},
                {QStringLiteral("action"), to_qml(candidate->action)}};
    } catch (const std::exception&) {
        return hidden;
    }
}

QVariantList BannerLogic::recentRows(const QVariant& recentFindings) {
    QVariantList rows;
    try {
        const auto findings = from_qml(recentFindings, [](const Json& value, const Path& path) {
            return read_list(value, path, read_recent_finding);
        });
        for (const auto& finding : findings) {
            rows.push_back(QVariantMap{
                {QStringLiteral("key"), text(finding.key)},
                {QStringLiteral("title"), text(finding.title)},
                {QStringLiteral("explanation"), text(finding.explanation)},
                {QStringLiteral("lastSeenText"), text(finding.last_seen_text)},
                {QStringLiteral("statusText"), text(finding.status_label).toLower()},
                {QStringLiteral("tintToken"), QString::fromUtf8(severity_tint_token(finding.severity))}});
        }
    } catch (const std::exception&) {
        // Drops rows added before a throw, so the view gets the complete list or an empty one,
        // never a part of it.
        rows.clear();
    }
    return rows;
}

QVariantMap BannerLogic::confirmation(const QVariant& confirmation) {
    try {
        const auto record = from_qml(confirmation, read_destructive_confirmation);
        // The button titles are the actions' own labels, not the short titles of
        // action_display_label. The whole actions go along too, so the view can hand back the one
        // that was chosen.
        return {{QStringLiteral("valid"), true},
                {QStringLiteral("title"), text(record.title)},
                {QStringLiteral("message"), text(record.message)},
                {QStringLiteral("cancelAction"), to_qml(record.cancel_action)},
                {QStringLiteral("cancelTitle"), text(record.cancel_action.label)},
                {QStringLiteral("confirmAction"), to_qml(record.confirm_action)},
                {QStringLiteral("confirmTitle"), text(record.confirm_action.label)}};
    } catch (const std::exception&) {
        // Carries the same keys as a decoded confirmation. Views must test "valid" rather than
        // look for empty texts, which a decoded record may also hold.
        return {{QStringLiteral("valid"), false},
                {QStringLiteral("title"), QString()},
                {QStringLiteral("message"), QString()},
                {QStringLiteral("cancelAction"), QVariantMap()},
                {QStringLiteral("cancelTitle"), QString()},
                {QStringLiteral("confirmAction"), QVariantMap()},
                {QStringLiteral("confirmTitle"), QString()}};
    }
}

}  // namespace tembrix::app_ui
