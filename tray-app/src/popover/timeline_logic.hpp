// What the incident timeline list shows: one row per step, in the order given (the engine has
// already chosen and capped the steps), each with its tone colour, its capitalised label and
// whether a rule joins it to the next row. `IncidentTimelineList.qml` draws it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include "models/incident.hpp"

namespace tembrix::app_ui {

// The palette token name of a step's dot and label.
[[nodiscard]] std::string_view timeline_tone_token(TimelineTone tone);

struct TimelineRow {
    std::string label;  // upper case
    std::string title;
    std::string detail;
    std::string tone_token;
    bool shows_rule;          // every row but the last
    double bottom_padding;    // 8, the last row 0
};

// Every item becomes a row, duplicates included: two equal steps are still two events.
[[nodiscard]] std::vector<TimelineRow> timeline_rows(const std::vector<IncidentTimelineItem>& items);

// The line limit of a step's detail as `Text.maximumLineCount` takes it: the given limit, or no
// limit (the largest count) when none is given or it is not a positive count.
[[nodiscard]] int timeline_detail_line_count(std::optional<int> limit);

// `TimelineLogic` in QML.
class TimelineLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `items` is a list of timeline items as QML holds them; one map per row: label, title,
    // detail, tone (token name), showsRule, bottomPadding.
    Q_INVOKABLE [[nodiscard]] static QVariantList rows(const QVariant& items);
    // `limit` is a whole number or undefined.
    Q_INVOKABLE [[nodiscard]] static int detailLineCount(const QVariant& limit);
};

}  // namespace tembrix::app_ui
