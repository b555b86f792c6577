/*
 * Turns advanced-history records into the texts, tints and tags that the history surface shows, in
 * two layers. Plain functions build view structs from typed records; the QML methods decode their
 * variant arguments, call those functions and flatten the results into variant maps. An argument
 * that is absent or fails to decode becomes an empty optional, which the methods replace with an
 * empty list or a default record where they need one. No state is kept between calls, so the
 * methods can run in any order.
 */
#include "advanced_history_logic.hpp"

#include <QStringList>
#include <QVariantList>
#include <QtGlobal>

#include "app/qml_values.hpp"
#include "theme/type_tokens.hpp"

namespace tembrix::app_ui {

namespace {

using theme::PaletteToken;

constexpr std::string_view eyebrow_text = "ADVANCED";
constexpr std::string_view list_title_text = "Recurring Issues";
constexpr std::string_view list_intro_text =
    "One row per offender. Nearby suspect windows are compacted into incidents so noisy repeats do not flood "
    "the surface.";
constexpr std::string_view back_text = "Back to History";
constexpr std::string_view metrics_title_text = "METRICS";
constexpr std::string_view read_title_text = "READ";
constexpr std::string_view live_now_text = "LIVE NOW";
constexpr std::string_view loading_title = "Loading advanced history";
constexpr std::string_view loading_message =
    "Tembrix is compacting recurring findings, artifacts, and baseline evidence into offender summaries.";
constexpr std::string_view unavailable_title = "Advanced history unavailable";
constexpr std::string_view not_enough_history =
    "Tembrix has not built enough history yet to rank recurring offenders.";
constexpr std::string_view fetch_failed_title = "History fetch failed";
constexpr std::string_view no_offenders_title = "No recurring offenders yet";
constexpr std::string_view no_offenders_message =
    "Tembrix will rank apps here once it has enough repeated suspect history to compact into incidents.";
constexpr std::string_view bullet_prefix = "\u2022 ";
constexpr std::string_view failed_runs_title = "WRAPPED RUNS THAT FAILED";
constexpr std::string_view launched_prefix = "Started ";

// Evidence tags are muted, the typicality tag a touch stronger.
constexpr double evidence_tag_opacity = 0.86;
constexpr double typicality_tag_opacity = 0.9;
constexpr std::size_t shown_evidence_tags = 3;

// Passes the length along with the pointer because a string_view need not end in a null byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Expands the palette's token list into one case per token, so a token added to that list gets its
// name here without an edit. The name is the enumerator's own spelling: PaletteToken::criticalText
// gives "criticalText".
QString token_name(PaletteToken token) {
    switch (token) {
#define TEMBRIX_TOKEN_NAME(name) \
    case PaletteToken::name: return QStringLiteral(#name);
        TEMBRIX_PALETTE_TOKENS(TEMBRIX_TOKEN_NAME)
#undef TEMBRIX_TOKEN_NAME
    }
    // Gives a value that matches no case a muted tint, rather than letting control run off the end
    // of the function, which is undefined behaviour.
    return QStringLiteral("mutedText");
}

// Upper-cases the text itself, so callers pass it as the record holds it. An opacity that is left
// out means the tint at full strength.
HistoryTag tag(std::string_view text, PaletteToken tint, double opacity = 1.0) {
    return HistoryTag{.text = display_upper(text), .tint = tint, .tint_opacity = opacity};
}


// QML's undefined arrives as an invalid variant and its null as a Nullptr one; both count as
// absent. An empty string or an empty list is still a value.
bool absent(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr || value.typeId() == QMetaType::UnknownType;
}

// Keeps "none" and "empty" apart: undefined or null gives nullopt, while "" gives an optional that
// holds an empty string. list_message and failed_runs_block only ask whether the optional holds
// something, so to them an empty error text is still an error.
std::optional<std::string> optional_text(const QVariant& input) {
    const QVariant value = plain_qml_value(input);
    if (absent(value)) return std::nullopt;
    return value.toString().toStdString();
}

// Reads a record from its QML value; a value that does not fit is a fault of the caller, told
// once as a warning, and shows as if the record were absent.
template <typename Reader>
auto read_value(const QVariant& input, Reader reader, const char* what)
    -> std::optional<decltype(from_qml(input, reader))> {
    const QVariant value = plain_qml_value(input);
    // Tested before decoding, so a view that has no record yet does not log a warning each time
    // its binding runs.
    if (absent(value)) return std::nullopt;
    // Only a DecodeFailure is turned into an absent record; an exception of another type passes
    // through to the caller.
    try {
        return from_qml(value, reader);
    } catch (const DecodeFailure& failure) {
        qWarning("AdvancedHistoryLogic: ignoring %s that does not read: %s", what, failure.what());
        return std::nullopt;
    }
}

QVariantMap to_map(const HistoryMessageCard& card) {
    return {{QStringLiteral("title"), QString::fromStdString(card.title)},
            {QStringLiteral("message"), QString::fromStdString(card.message)}};
}

// The tint crosses as a token name and the opacity as a separate number, which leaves it to the
// view to look up the colour and combine the two.
QVariantMap to_map(const HistoryTag& value) {
    return {{QStringLiteral("text"), QString::fromStdString(value.text)},
            {QStringLiteral("tint"), token_name(value.tint)},
            {QStringLiteral("tintOpacity"), value.tint_opacity}};
}

QVariantList to_list(const std::vector<HistoryTag>& tags) {
    QVariantList list;
    for (const auto& each : tags) list.push_back(to_map(each));
    return list;
}

QVariantList to_list(const std::vector<HistoryMetric>& metrics) {
    QVariantList list;
    for (const auto& each : metrics) {
        list.push_back(QVariantMap{{QStringLiteral("label"), QString::fromStdString(each.label)},
                                   {QStringLiteral("value"), QString::fromStdString(each.value)}});
    }
    return list;
}

}  // namespace

// A reload that runs while a history is held keeps that history on screen, since is_loading is not
// looked at until both history tests have failed. The detail test has to come before the list
// test: a history with a selected detail passes both, and the other order would make the detail
// unreachable.
AdvancedHistoryState advanced_history_state(const std::optional<AdvancedHistorySnapshot>& history, bool is_loading) {
    if (history && history->selected_detail) return AdvancedHistoryState::Detail;
    if (history) return AdvancedHistoryState::List;
    if (is_loading) return AdvancedHistoryState::Loading;
    return AdvancedHistoryState::Unavailable;
}

QString state_name(AdvancedHistoryState state) {
    switch (state) {
    case AdvancedHistoryState::Detail: return QStringLiteral("detail");
    case AdvancedHistoryState::List: return QStringLiteral("list");
    case AdvancedHistoryState::Loading: return QStringLiteral("loading");
    case AdvancedHistoryState::Unavailable: return QStringLiteral("unavailable");
    }
    return QStringLiteral("unavailable");
}

HistoryMessageCard loading_card() { return {std::string(loading_title), std::string(loading_message)}; }

HistoryMessageCard unavailable_card(const std::optional<std::string>& error_text) {
    return {std::string(unavailable_title), error_text.value_or(std::string(not_enough_history))};
}

// The error is tested first, so a failed fetch replaces the cards even when the list still holds
// offenders. A filled list and an empty list that is loading both give nullopt, so the result
// alone does not tell these two cases apart.
std::optional<HistoryMessageCard> list_message(const std::vector<HistoricalOffenderSummarySnapshot>& offenders,
                                               bool is_loading, const std::optional<std::string>& error_text) {
    if (error_text) return HistoryMessageCard{std::string(fetch_failed_title), *error_text};
    if (offenders.empty() && !is_loading) {
        return HistoryMessageCard{std::string(no_offenders_title), std::string(no_offenders_message)};
    }
    return std::nullopt;
}

// The tests run from the strongest tint to the weakest, and the first match wins. Without critical
// incidents, a peak of 85 is critical and 84 is suspect; a peak of 69 is watch with one incident
// but suspect with two. A single critical incident gives the critical tint at any peak.
PaletteToken offender_tint(const HistoricalOffenderSummarySnapshot& offender) {
    if (offender.critical_incident_count_30d > 0 || offender.peak_score_30d >= 85) return PaletteToken::criticalText;
    if (offender.peak_score_30d >= 70 || offender.incident_count_30d >= 2) return PaletteToken::suspectText;
    return PaletteToken::watchText;
}

// Goes through QString because its toUpper maps Unicode letters, where upper-casing the UTF-8
// bytes one by one would miss those outside ASCII. The mapping does not depend on the system
// locale, so a text looks the same on every machine.
std::string display_upper(std::string_view text) { return qs(text).toUpper().toStdString(); }

std::vector<HistoryTag> evidence_tag_row(const std::vector<std::string>& tags) {
    std::vector<HistoryTag> row;
    // Both bounds are needed: the first keeps a short list from being read past its end, the
    // second caps a long one. Five tags give a row of three, one tag gives a row of one, and an
    // empty list gives an empty row.
    for (std::size_t i = 0; i < tags.size() && i < shown_evidence_tags; ++i) {
        row.push_back(tag(tags[i], PaletteToken::mutedText, evidence_tag_opacity));
    }
    return row;
}

// An offender with two incidents, none critical, and a peak of 60 gets the suspect tint through
// its incident count, and shows the metrics "2 incidents", "0" and "60".
OffenderCard offender_card(const HistoricalOffenderSummarySnapshot& offender) {
    // Worked out once and used for both the card and its risk tag, so the two cannot differ in
    // colour. The label's wording plays no part in the choice.
    const PaletteToken tint = offender_tint(offender);
    return OffenderCard{
        .key = offender.key,
        .title = offender.title,
        .interpretation = offender.interpretation,
        .live_now = offender.live_now,
        .tint = tint,
        .last_seen = display_upper(offender.last_seen_text),
        .risk = tag(offender.risk_label, tint),
        .typicality = tag(offender.typicality_label, PaletteToken::mutedText, typicality_tag_opacity),
        // One suffix for every count, one included: the row reads as a column of counts.
        .metrics = {{display_upper("30d"), std::to_string(offender.incident_count_30d) + " incidents"},
                    {display_upper("Critical"), std::to_string(offender.critical_incident_count_30d)},
                    {display_upper("Peak"), std::to_string(offender.peak_score_30d)}},
        .evidence = evidence_tag_row(offender.evidence_tags),
    };
}

OffenderDetailView offender_detail_view(const HistoricalOffenderDetailSnapshot& detail) {
    std::vector<std::string> lines;
    lines.reserve(detail.insight_lines.size());
    // The bullet becomes part of the text, so a view that shows these lines must not add its own:
    // "Seen twice" is stored as "• Seen twice".
    for (const auto& line : detail.insight_lines) lines.push_back(std::string(bullet_prefix) + line);
    // Members are initialised in the order written, so `lines` has already been moved from when
    // shows_read_block is set. That is why the flag asks the source record whether it has lines,
    // and not the local vector.
    return OffenderDetailView{
        .title = detail.title,
        .interpretation = detail.interpretation,
        .risk = tag(detail.risk_label, PaletteToken::suspectText),
        .typicality = tag(detail.typicality_label, PaletteToken::mutedText, typicality_tag_opacity),
        .last_seen = display_upper(detail.last_seen_text),
        .evidence = evidence_tag_row(detail.evidence_tags),
        .metrics = detail.metrics,
        .insight_lines = std::move(lines),
        .shows_read_block = !detail.insight_lines.empty(),
    };
}

std::optional<FailedRunsBlock> failed_runs_block(const std::vector<FailedSessionSnapshot>& sessions,
                                                 const std::optional<std::string>& error_text) {
    if (sessions.empty() || error_text) return std::nullopt;
    FailedRunsBlock block{.title = std::string(failed_runs_title), .rows = {}};
    block.rows.reserve(sessions.size());
    for (const auto& session : sessions) {
        // The prefix is joined on before upper-casing, so the whole launch text changes case
        // together. The title and the failure reason keep the case they have in the record.
        block.rows.push_back(FailedRunRow{
            .id = session.id,
            .title = session.title,
            .launched = display_upper(std::string(launched_prefix) + session.launched_text),
            .reason = session.failure_reason,
        });
    }
    return block;
}

// The properties that read these getters are declared CONSTANT and have no notify signal. Each
// getter must therefore keep returning the same value, because a binding would not learn of a
// change.
QString AdvancedHistoryLogic::eyebrow() { return qs(eyebrow_text); }
QString AdvancedHistoryLogic::listTitle() { return qs(list_title_text); }
QString AdvancedHistoryLogic::listIntro() { return qs(list_intro_text); }
QString AdvancedHistoryLogic::backLabel() { return qs(back_text); }
QString AdvancedHistoryLogic::metricsTitle() { return qs(metrics_title_text); }
QString AdvancedHistoryLogic::readTitle() { return qs(read_title_text); }
QString AdvancedHistoryLogic::liveNowLabel() { return qs(live_now_text); }
QVariant AdvancedHistoryLogic::liveNowTag() { return to_map(tag(live_now_text, PaletteToken::criticalText)); }
QVariant AdvancedHistoryLogic::loadingCardValue() { return to_map(loading_card()); }

// Works on its own copy of the caption font, so the heavier weight does not reach other users of
// the caption.
QFont AdvancedHistoryLogic::emphasisCaption() {
    QFont font = theme::TembrixType::caption();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont AdvancedHistoryLogic::blockTitleFont() {
    QFont font = theme::TembrixType::eyebrow();
    // Absolute spacing adds a fixed distance between letters; unlike percentage spacing, it does
    // not grow with the size of the font.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    return font;
}

QFont AdvancedHistoryLogic::headerEyebrowFont() {
    QFont font = theme::TembrixType::eyebrow();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    return font;
}

// A history that does not decode counts as none, so the answer then rests on isLoading alone:
// "loading" when it is true, "unavailable" when it is false.
QString AdvancedHistoryLogic::state(const QVariant& history, bool isLoading) {
    return state_name(advanced_history_state(read_value(history, read_advanced_history, "an advanced history"), isLoading));
}

QVariantMap AdvancedHistoryLogic::unavailableCard(const QVariant& errorText) {
    return to_map(unavailable_card(optional_text(errorText)));
}

QVariantMap AdvancedHistoryLogic::listMessage(const QVariant& offenders, bool isLoading, const QVariant& errorText) {
    // read_list also needs a reader for the elements, while read_value takes one reader for the
    // whole value. The lambda binds the two together, and failedRuns does the same for its
    // sessions.
    const auto read_offenders = [](const Json& value, const Path& path) {
        return read_list(value, path, read_offender_summary);
    };
    // An absent or unreadable list is treated as an empty one, so without an error or a running
    // load it leads to the "No recurring offenders yet" card.
    const auto list = read_value(offenders, read_offenders, "an offender list").value_or(
        std::vector<HistoricalOffenderSummarySnapshot>{});
    const auto card = list_message(list, isLoading, optional_text(errorText));
    // Title and message are filled with empty strings when there is no card, so text bindings
    // still receive a string. Views have to go by "shown", since a real card may carry an empty
    // message too.
    QVariantMap value = card ? to_map(*card) : QVariantMap{{QStringLiteral("title"), QString()},
                                                           {QStringLiteral("message"), QString()}};
    value.insert(QStringLiteral("shown"), card.has_value());
    return value;
}

QVariantMap AdvancedHistoryLogic::offenderCard(const QVariant& offender) {
    // An absent or unreadable offender gives a card of empty texts, so a binding that runs while
    // the view swaps its state never reads a missing member.
    const auto card = offender_card(
        read_value(offender, read_offender_summary, "an offender").value_or(HistoricalOffenderSummarySnapshot{}));
    // Nested tags and metrics are converted as well, so QML receives only maps, lists and simple
    // values. A field added to OffenderCard stays invisible to the views until it gets a key here.
    return {{QStringLiteral("key"), QString::fromStdString(card.key)},
            {QStringLiteral("title"), QString::fromStdString(card.title)},
            {QStringLiteral("interpretation"), QString::fromStdString(card.interpretation)},
            {QStringLiteral("liveNow"), card.live_now},
            {QStringLiteral("tint"), token_name(card.tint)},
            {QStringLiteral("lastSeen"), QString::fromStdString(card.last_seen)},
            {QStringLiteral("risk"), to_map(card.risk)},
            {QStringLiteral("typicality"), to_map(card.typicality)},
            {QStringLiteral("metrics"), to_list(card.metrics)},
            {QStringLiteral("evidence"), to_list(card.evidence)}};
}

QVariantMap AdvancedHistoryLogic::detailView(const QVariant& detail) {
    const auto view = offender_detail_view(
        read_value(detail, read_offender_detail, "an offender detail").value_or(HistoricalOffenderDetailSnapshot{}));
    // QML sees a QStringList as a list of strings, which it would not do for a vector of
    // std::string, hence the copy line by line.
    QStringList lines;
    for (const auto& line : view.insight_lines) lines.push_back(QString::fromStdString(line));
    return {{QStringLiteral("title"), QString::fromStdString(view.title)},
            {QStringLiteral("interpretation"), QString::fromStdString(view.interpretation)},
            {QStringLiteral("risk"), to_map(view.risk)},
            {QStringLiteral("typicality"), to_map(view.typicality)},
            {QStringLiteral("lastSeen"), QString::fromStdString(view.last_seen)},
            {QStringLiteral("evidence"), to_list(view.evidence)},
            {QStringLiteral("metrics"), to_list(view.metrics)},
            {QStringLiteral("insightLines"), lines},
            {QStringLiteral("showsRead"), view.shows_read_block}};
}

QVariantMap AdvancedHistoryLogic::failedRuns(const QVariant& sessions, const QVariant& errorText) {
    const auto read_sessions = [](const Json& value, const Path& path) {
        return read_list(value, path, read_failed_session);
    };
    // Absent, unreadable and empty lists all become an empty vector, for which failed_runs_block
    // returns no block.
    const auto list =
        read_value(sessions, read_sessions, "a failed-run list").value_or(std::vector<FailedSessionSnapshot>{});
    const auto block = failed_runs_block(list, optional_text(errorText));
    // Stays empty when there is no block, so "rows" is a list in both cases and a view that counts
    // it gets zero.
    QVariantList rows;
    if (block) {
        for (const auto& row : block->rows) {
            rows.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(row.id)},
                                       {QStringLiteral("title"), QString::fromStdString(row.title)},
                                       {QStringLiteral("launched"), QString::fromStdString(row.launched)},
                                       {QStringLiteral("reason"), QString::fromStdString(row.reason)}});
        }
    }
    return {{QStringLiteral("shown"), block.has_value()},
            {QStringLiteral("title"), block ? QString::fromStdString(block->title) : QString()},
            {QStringLiteral("rows"), rows}};
}

}  // namespace tembrix::app_ui
