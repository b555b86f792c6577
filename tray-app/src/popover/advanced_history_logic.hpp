// What the advanced history surface shows: which of its four states (an offender's detail, the
// ranked offender list, the loading card, the unavailable card), and every text, tint and tag of
// the list cards and the detail. Pure functions of the advanced-history records, and the QML
// singleton `AdvancedHistoryLogic` that hands them to the views.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QFont>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "models/advanced_history.hpp"
#include "theme/palette.hpp"

namespace tembrix::app_ui {

// The first that holds wins: a present history always beats the loading flag and the error.
enum class AdvancedHistoryState { Detail, List, Loading, Unavailable };

[[nodiscard]] AdvancedHistoryState advanced_history_state(const std::optional<AdvancedHistorySnapshot>& history,
                                                          bool is_loading);
// "detail", "list", "loading", "unavailable": the names the QML view switches on.
[[nodiscard]] QString state_name(AdvancedHistoryState state);

// A titled message card (the loading, unavailable, failed and empty cards).
struct HistoryMessageCard {
    std::string title;
    std::string message;
    bool operator==(const HistoryMessageCard&) const = default;
};

[[nodiscard]] HistoryMessageCard loading_card();
// The error text as message, else the line that says there is not enough history yet; an
// empty error text stays an empty message.
[[nodiscard]] HistoryMessageCard unavailable_card(const std::optional<std::string>& error_text);
// The card that replaces the offender cards of the list, or none when the cards show (none at
// all while an empty list is still loading).
[[nodiscard]] std::optional<HistoryMessageCard> list_message(const std::vector<HistoricalOffenderSummarySnapshot>& offenders,
                                                             bool is_loading, const std::optional<std::string>& error_text);

// The colour of an offender's dot and risk tag: critical, suspect or watch, by its 30-day counts
// and peak score (inclusive bounds).
[[nodiscard]] theme::PaletteToken offender_tint(const HistoricalOffenderSummarySnapshot& offender);

// A small tinted capsule label; `text` is already as shown.
struct HistoryTag {
    std::string text;
    theme::PaletteToken tint;
    double tint_opacity;
    bool operator==(const HistoryTag&) const = default;
};

// Upper case for display only (full Unicode: "straße" shows as "STRASSE").
[[nodiscard]] std::string display_upper(std::string_view text);

// The first three evidence tags, upper-cased, in list order; the row never wraps, so the rest
// are not shown.
[[nodiscard]] std::vector<HistoryTag> evidence_tag_row(const std::vector<std::string>& tags);

// One offender card of the list.
struct OffenderCard {
    std::string key;
    std::string title;
    std::string interpretation;
    bool live_now;
    theme::PaletteToken tint;
    std::string last_seen;  // upper-cased
    HistoryTag risk;
    HistoryTag typicality;
    std::vector<HistoryMetric> metrics;  // "30D", "CRITICAL", "PEAK" with their values
    std::vector<HistoryTag> evidence;
};

[[nodiscard]] OffenderCard offender_card(const HistoricalOffenderSummarySnapshot& offender);

// The detail of one offender.
struct OffenderDetailView {
    std::string title;
    std::string interpretation;
    HistoryTag risk;  // always the suspect tint, whatever the label says
    HistoryTag typicality;
    std::string last_seen;  // upper-cased
    std::vector<HistoryTag> evidence;
    std::vector<HistoryMetric> metrics;      // unchanged, in list order
    std::vector<std::string> insight_lines;  // each with its bullet
    bool shows_read_block;
};

[[nodiscard]] OffenderDetailView offender_detail_view(const HistoricalOffenderDetailSnapshot& detail);

// One wrapped run that failed, under the offender cards: its program, when it started and why
// it failed, as the engine wrote them.
struct FailedRunRow {
    std::string id;
    std::string title;
    std::string launched;  // "STARTED 2H AGO"
    std::string reason;
    bool operator==(const FailedRunRow&) const = default;
};

// The block of failed runs under the list: its rows in the engine's order (the latest first),
// or none when there is no run to show or a failed fetch has replaced the list.
struct FailedRunsBlock {
    std::string title;
    std::vector<FailedRunRow> rows;
    bool operator==(const FailedRunsBlock&) const = default;
};

[[nodiscard]] std::optional<FailedRunsBlock> failed_runs_block(const std::vector<FailedSessionSnapshot>& sessions,
                                                               const std::optional<std::string>& error_text);

// `AdvancedHistoryLogic` in QML. The records arrive as their QML values (app/qml_values.hpp);
// a value that does not read as its record counts as absent and is reported once as a warning.
// Tints are palette token names for `TembrixPalette[name]`.
class AdvancedHistoryLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString eyebrow READ eyebrow CONSTANT)
    Q_PROPERTY(QString listTitle READ listTitle CONSTANT)
    Q_PROPERTY(QString listIntro READ listIntro CONSTANT)
    Q_PROPERTY(QString backLabel READ backLabel CONSTANT)
    Q_PROPERTY(QString metricsTitle READ metricsTitle CONSTANT)
    Q_PROPERTY(QString readTitle READ readTitle CONSTANT)
    Q_PROPERTY(QString liveNowLabel READ liveNowLabel CONSTANT)
    Q_PROPERTY(QVariant liveNowTag READ liveNowTag CONSTANT)
    Q_PROPERTY(QVariant loadingCard READ loadingCardValue CONSTANT)
    Q_PROPERTY(QFont emphasisCaption READ emphasisCaption CONSTANT)
    Q_PROPERTY(QFont blockTitleFont READ blockTitleFont CONSTANT)
    Q_PROPERTY(QFont headerEyebrowFont READ headerEyebrowFont CONSTANT)

public:
    using QObject::QObject;

    [[nodiscard]] static QString eyebrow();
    [[nodiscard]] static QString listTitle();
    [[nodiscard]] static QString listIntro();
    [[nodiscard]] static QString backLabel();
    [[nodiscard]] static QString metricsTitle();
    [[nodiscard]] static QString readTitle();
    [[nodiscard]] static QString liveNowLabel();
    // Maps held as plain variants, which QML reads member by member.
    [[nodiscard]] static QVariant liveNowTag();
    [[nodiscard]] static QVariant loadingCardValue();
    // The caption at semibold weight: tags, last-seen texts, metric labels, the back button.
    [[nodiscard]] static QFont emphasisCaption();
    // The eyebrow with 1 point of letter spacing: every block's title.
    [[nodiscard]] static QFont blockTitleFont();
    // The eyebrow with 1.2 points of letter spacing: "ADVANCED" beside the detail's back button.
    [[nodiscard]] static QFont headerEyebrowFont();

    // `history`: an AdvancedHistorySnapshot value or undefined/null.
    Q_INVOKABLE [[nodiscard]] static QString state(const QVariant& history, bool isLoading);
    // `errorText`: a text, or undefined/null for none. Returns {title, message}.
    Q_INVOKABLE [[nodiscard]] static QVariantMap unavailableCard(const QVariant& errorText);
    // `offenders`: the list of offender values. Returns {shown, title, message}; when `shown` is
    // false the offender cards show instead.
    Q_INVOKABLE [[nodiscard]] static QVariantMap listMessage(const QVariant& offenders, bool isLoading,
                                                             const QVariant& errorText);
    // One offender value; returns {key, title, interpretation, liveNow, tint, lastSeen, risk,
    // typicality, metrics: [{label, value}], evidence: [{text, tint, tintOpacity}]}.
    Q_INVOKABLE [[nodiscard]] static QVariantMap offenderCard(const QVariant& offender);
    // One offender detail value; returns {title, interpretation, risk, typicality, lastSeen,
    // evidence, metrics, insightLines, showsRead}.
    Q_INVOKABLE [[nodiscard]] static QVariantMap detailView(const QVariant& detail);
    // `sessions`: the history's list of FailedSessionSnapshot values, or undefined when the
    // history has none. Returns {shown, title, rows: [{id, title, launched, reason}]}.
    Q_INVOKABLE [[nodiscard]] static QVariantMap failedRuns(const QVariant& sessions, const QVariant& errorText);
};

}  // namespace tembrix::app_ui
