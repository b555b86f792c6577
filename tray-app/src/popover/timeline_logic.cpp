/*
 * Prepares incident steps for a QML list. The QML value is read into typed items, each item
 * becomes a row with its display choices already made, and each row becomes a map for the
 * delegate. The detail line limit is worked out separately, and no state is kept.
 */
#include "timeline_logic.hpp"

#include <limits>

#include <QVariantMap>

#include "app/qml_values.hpp"

namespace tembrix::app_ui {

namespace {

std::vector<IncidentTimelineItem> items_of(const QVariant& value) {
    // A value that cannot be read gives an empty list, and so no rows rather than an error in QML.
    return read_qml_record(value, list_of(read_incident_timeline_item), "timeline").value_or(std::vector<IncidentTimelineItem>{});
}

}  // namespace

// Token and tone names do not line up: Watch uses suspectText, while watchText belongs to Action.
std::string_view timeline_tone_token(TimelineTone tone) {
    switch (tone) {
        case TimelineTone::Neutral: return "mutedText";
        case TimelineTone::Watch: return "suspectText";
        case TimelineTone::Evidence: return "coolStroke";
        case TimelineTone::Action: return "watchText";
        case TimelineTone::Outcome: return "allClearText";
    }
    // Reached only by a value outside the listed tones, which then looks neutral.
    return "mutedText";
}

std::vector<TimelineRow> timeline_rows(const std::vector<IncidentTimelineItem>& items) {
    std::vector<TimelineRow> rows;
    rows.reserve(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        const auto& item = items[index];
        const bool last = index + 1 == items.size();
        rows.push_back(TimelineRow{
            .label = QString::fromStdString(item.label).toUpper().toStdString(),
            .title = item.title,
            .detail = item.detail,
            .tone_token = std::string(timeline_tone_token(item.tone)),
            .shows_rule = !last,
            .bottom_padding = last ? 0.0 : 8.0,
        });
    }
    return rows;
}

int timeline_detail_line_count(std::optional<int> limit) {
    if (!limit || *limit < 1) return std::numeric_limits<int>::max();
    return *limit;
}

QVariantList TimelineLogic::rows(const QVariant& items) {
    QVariantList out;
    for (const auto& row : timeline_rows(items_of(items))) {
        // QML looks these keys up by name, so renaming one here needs the same change in its
        // readers.
        out.push_back(QVariantMap{
            {"label", QString::fromStdString(row.label)},
            {"title", QString::fromStdString(row.title)},
            {"detail", QString::fromStdString(row.detail)},
            {"tone", QString::fromStdString(row.tone_token)},
            {"showsRule", row.shows_rule},
            {"bottomPadding", row.bottom_padding},
        });
    }
    return out;
}

int TimelineLogic::detailLineCount(const QVariant& limit) {
    const QVariant plain = plain_qml_value(limit);
    bool ok = false;
    const int count = plain.toInt(&ok);
    // Undefined, null and unconvertible values count as no limit; a 0 converts, but the helper
    // then treats it as unlimited too.
    return timeline_detail_line_count(plain.isValid() && !plain.isNull() && ok ? std::optional<int>(count) : std::nullopt);
}

}  // namespace tembrix::app_ui
