// The decisions of the advanced history surface: which state shows, which message card replaces
// the offender cards, the tint of an offender, its tags and metrics, and the detail's blocks.
#include "advanced_history_logic.hpp"

#include <QFont>
#include <QTest>

#include "app/qml_values.hpp"
#include "failed_runs_fixture.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using tembrix::theme::PaletteToken;

namespace {

// Shared by the rows with no error and with a null error, which must both fall back to this text.
const QString not_enough_history = QStringLiteral("Tembrix has not built enough history yet to rank recurring offenders.");

// Only the key and the three figures that the tint table varies are parameters. The 7-day count
// stays 0, so no tint expected below can come from it.
HistoricalOffenderSummarySnapshot offender(std::string key, std::uint32_t incidents_30d, std::uint32_t critical_30d,
                                           std::uint32_t peak) {
    return HistoricalOffenderSummarySnapshot{
        .key = std::move(key),
        .title = "Chrome",
        .live_now = false,
        .last_seen_ms = 1712000000000,
        .last_seen_text = "6d ago",
        .incident_count_7d = 0,
        .incident_count_30d = incidents_30d,
        .critical_incident_count_30d = critical_30d,
        .peak_score_30d = peak,
        .risk_label = "Historical watch",
        .typicality_label = "Usually healthy",
        .evidence_tags = {},
        .interpretation = "Mostly normal.",
    };
}

// The interpretation is always filled here, so a detail built with no metrics and no lines still
// carries some text. The check of the bare detail relies on that.
HistoricalOffenderDetailSnapshot detail_of(std::vector<HistoryMetric> metrics, std::vector<std::string> lines) {
    return HistoricalOffenderDetailSnapshot{
        .key = "k",
        .title = "WindowServer",
        .risk_label = "Historical critical",
        .typicality_label = "Usually healthy",
        .last_seen_text = "Live now",
        .evidence_tags = {"a", "b"},
        .interpretation = "Mostly normal.",
        .metrics = std::move(metrics),
        .insight_lines = std::move(lines),
    };
}

// Leaving out the detail gives a history that shows as the list; passing one turns the same
// history into the detail state.
AdvancedHistorySnapshot history_with(std::vector<HistoricalOffenderSummarySnapshot> offenders,
                                     std::optional<HistoricalOffenderDetailSnapshot> detail = std::nullopt) {
    return AdvancedHistorySnapshot{.generated_at_ms = 1, .offenders = std::move(offenders), .selected_detail = std::move(detail)};
}

QString tag_text(const HistoryTag& tag) { return QString::fromStdString(tag.text); }

}  // namespace

// Slots come in pairs: Qt Test runs state() once for each row that state_data() adds, and likewise
// for the other names. QFETCH looks a column up by name and needs the type given to addColumn, so
// a renamed or retyped column has to change in both slots.
class AdvancedHistoryLogicTest : public QObject {
    Q_OBJECT

private slots:
    // Through the QML singleton with QML values, so reading the values back is covered too.
    void state_data() {
        // A QVariant column, because the rows must tell apart an invalid value, a null and a real
        // history.
        QTest::addColumn<QVariant>("history");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QString>("expected");
        const QVariant list = to_qml(Fixtures::list());
        const QVariant detail = to_qml(Fixtures::with_detail());
        const QVariant empty = to_qml(history_with({}));
        // The rows together fix the precedence: a detail comes first, then a history, even one
        // without offenders, then loading, and unavailable is what remains.
        QTest::newRow("nothing yet, idle") << QVariant() << false << "unavailable";
        QTest::newRow("nothing yet, loading") << QVariant() << true << "loading";
        // A variant holding nullptr is itself valid, so testing isValid() alone would take this
        // null for a history and miss the loading state.
        QTest::newRow("null counts as nothing") << QVariant::fromValue(nullptr) << true << "loading";
        QTest::newRow("a history beats loading") << list << true << "list";
        // What counts is that a history arrived, not that it has offenders; the list surface has
        // its own message for the empty case.
        QTest::newRow("an empty history is still the list") << empty << false << "list";
        QTest::newRow("detail, idle") << detail << false << "detail";
        QTest::newRow("detail whatever loading says") << detail << true << "detail";
    }
    void state() {
        QFETCH(QVariant, history);
        QFETCH(bool, loading);
        QFETCH(QString, expected);
        QCOMPARE(AdvancedHistoryLogic::state(history, loading), expected);
    }

    void unreadable_history_counts_as_absent_and_warns() {
        tembrix::test::WarningRecorder warnings;
        // The offenders member is text where a list is expected, so the whole map cannot be read
        // as a history. With loading false, absent means "unavailable".
        const QVariantMap broken{{QStringLiteral("offenders"), QStringLiteral("not a list")}};
        QCOMPARE(AdvancedHistoryLogic::state(broken, false), QStringLiteral("unavailable"));
        const auto recorded = warnings.take();
        // Exactly one warning: a bad value must not pass silently, nor be reported twice for one
        // call.
        QCOMPARE(recorded.size(), 1);
        QVERIFY(recorded.first().startsWith(QStringLiteral("AdvancedHistoryLogic: ignoring an advanced history")));
    }

    void unavailable_card_data() {
        QTest::addColumn<QVariant>("error");
        QTest::addColumn<QString>("message");
        QTest::newRow("no error") << QVariant() << not_enough_history;
        QTest::newRow("null error") << QVariant::fromValue(nullptr) << not_enough_history;
        QTest::newRow("the error as message") << QVariant(QStringLiteral("engine exited")) << "engine exited";
        // An empty string is a valid value, so it counts as an error that was given and does not
        // bring back the fallback text.
        QTest::newRow("an empty error stays empty") << QVariant(QString()) << "";
    }
    void unavailable_card() {
        QFETCH(QVariant, error);
        QFETCH(QString, message);
        const auto card = AdvancedHistoryLogic::unavailableCard(error);
        QCOMPARE(card.value(QStringLiteral("title")).toString(), QStringLiteral("Advanced history unavailable"));
        QCOMPARE(card.value(QStringLiteral("message")).toString(), message);
    }

    void loading_card_texts() {
        QCOMPARE(loading_card(), (HistoryMessageCard{"Loading advanced history",
                                                     "Tembrix is compacting recurring findings, artifacts, and baseline "
                                                     "evidence into offender summaries."}));
    }

    void list_message_data() {
        QTest::addColumn<bool>("has_offenders");
        QTest::addColumn<bool>("loading");
        QTest::addColumn<QVariant>("error");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // An empty title column stands for "no card". The message cannot play that part, since the
        // last row expects a card whose message is empty.
        const QString none_title = QStringLiteral("No recurring offenders yet");
        const QString none_message = QStringLiteral(
            "Tembrix will rank apps here once it has enough repeated suspect history to compact into incidents.");
        QTest::newRow("offenders show") << true << false << QVariant() << QString() << QString();
        QTest::newRow("offenders show while loading") << true << true << QVariant() << QString() << QString();
        // While a fetch is running it is too early to say there are no offenders, so no card is
        // expected until loading ends.
        QTest::newRow("empty while loading: header alone") << false << true << QVariant() << QString() << QString();
        QTest::newRow("empty and idle") << false << false << QVariant() << none_title << none_message;
        // The error wins even though offenders are at hand: one given error replaces them with the
        // failed card, whatever the loading flag says in the next row.
        QTest::newRow("error hides the offenders")
            << true << false << QVariant(QStringLiteral("timed out")) << "History fetch failed" << "timed out";
        QTest::newRow("error beats loading on an empty list")
            << false << true << QVariant(QStringLiteral("timed out")) << "History fetch failed" << "timed out";
        QTest::newRow("empty error text") << true << false << QVariant(QString()) << "History fetch failed" << "";
    }
    void list_message() {
        QFETCH(bool, has_offenders);
        QFETCH(bool, loading);
        QFETCH(QVariant, error);
        QFETCH(QString, title);
        QFETCH(QString, message);
        const auto history = has_offenders ? Fixtures::list() : history_with({});
        // Only the offenders member is handed over, taken out of the converted history by its QML
        // name, so the conversion and that name are under test together with the decision.
        const auto card = AdvancedHistoryLogic::listMessage(to_qml(history).toMap().value(QStringLiteral("offenders")),
                                                            loading, error);
        // The expected flag is derived from the title column, so a row cannot ask for a hidden
        // card with a title or a shown one without.
        QCOMPARE(card.value(QStringLiteral("shown")).toBool(), !title.isEmpty());
        QCOMPARE(card.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(card.value(QStringLiteral("message")).toString(), message);
    }

    void offender_tint_data() {
        QTest::addColumn<uint>("incidents");
        QTest::addColumn<uint>("critical");
        QTest::addColumn<uint>("peak");
        QTest::addColumn<int>("tint");
        // The enum travels through the table as an int; the checking slot casts its result the
        // same way.
        const int critical = int(PaletteToken::criticalText);
        const int suspect = int(PaletteToken::suspectText);
        const int watch = int(PaletteToken::watchText);
        // The rows sit on both sides of each limit. A peak of 85 or one critical incident gives
        // critical; otherwise a peak of 70 or two incidents gives suspect; the rest is watch. So
        // 84 with one incident is still suspect, and 69 with one incident drops to watch.
        QTest::newRow("peak 84, one incident") << 1u << 0u << 84u << suspect;
        QTest::newRow("peak 85") << 1u << 0u << 85u << critical;
        QTest::newRow("peak 69, one incident") << 1u << 0u << 69u << watch;
        QTest::newRow("peak 69, two incidents") << 2u << 0u << 69u << suspect;
        QTest::newRow("peak 70") << 0u << 0u << 70u << suspect;
        // One critical incident is enough by itself: the peak of 0 and the incident count of 0 do
        // not pull the tint down.
        QTest::newRow("one critical incident, peak 0") << 0u << 1u << 0u << critical;
        QTest::newRow("nothing at all") << 0u << 0u << 0u << watch;
    }
    void offender_tint() {
        QFETCH(uint, incidents);
        QFETCH(uint, critical);
        QFETCH(uint, peak);
        QFETCH(int, tint);
        // The full qualification is needed: inside the class the bare name finds this slot, which
        // takes no arguments and hides the free function under test.
        QCOMPARE(int(tembrix::app_ui::offender_tint(offender("k", incidents, critical, peak))), tint);
    }

    void evidence_tags_data() {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("none") << QStringList{} << QStringList{};
        // The cut comes after the third tag and keeps the given order, so "fourth" and "fifth" are
        // dropped rather than sorted or merged.
        QTest::newRow("five: the first three, in order")
            << QStringList{"Live now", "Artifact-backed", "Baseline anomaly", "fourth", "fifth"}
            << QStringList{"LIVE NOW", "ARTIFACT-BACKED", "BASELINE ANOMALY"};
        // The sharp s grows into two letters and the umlaut is more than one byte in UTF-8, so
        // upper-casing byte by byte would fail this row.
        QTest::newRow("full Unicode upper case") << QStringList{"straße", "ärger"} << QStringList{"STRASSE", "ÄRGER"};
    }
    void evidence_tags() {
        QFETCH(QStringList, tags);
        QFETCH(QStringList, shown);
        std::vector<std::string> input;
        for (const auto& each : tags) input.push_back(each.toStdString());
        QStringList texts;
        // Tint and opacity are checked per tag, the texts gathered and compared once at the end.
        // That last compare also settles how many tags came out; for the row without tags it is
        // the only check that runs.
        for (const auto& tag : evidence_tag_row(input)) {
            texts << tag_text(tag);
            QCOMPARE(tag.tint, PaletteToken::mutedText);
            QCOMPARE(tag.tint_opacity, 0.86);
        }
        QCOMPARE(texts, shown);
    }

    void offender_card_shows_counts_tags_and_key() {
        // The key holds a tab and markup on purpose. It identifies the offender, so it must come
        // back unchanged while the texts around it are upper-cased.
        auto record = offender("com.google.Chrome\t<b>", 1, 0, 84);
        record.last_seen_text = "6d ago";
        record.evidence_tags = {"Live now"};
        const auto card = offender_card(record);
        QCOMPARE(QString::fromStdString(card.key), QStringLiteral("com.google.Chrome\t<b>"));
        // One incident with a peak of 84 lands just under the critical limit, hence suspect. The
        // risk tag below has to carry the same tint as the card.
        QCOMPARE(card.tint, PaletteToken::suspectText);
        QCOMPARE(card.last_seen, std::string("6D AGO"));
        QCOMPARE(card.risk, (HistoryTag{"HISTORICAL WATCH", PaletteToken::suspectText, 1.0}));
        QCOMPARE(card.typicality, (HistoryTag{"USUALLY HEALTHY", PaletteToken::mutedText, 0.9}));
        // One incident keeps the plural suffix, like every other count.
        const std::vector<HistoryMetric> metrics{{"30D", "1 incidents"}, {"CRITICAL", "0"}, {"PEAK", "84"}};
        // The count is checked before the loop, which indexes the card's metrics by the length of
        // the expected ones. QVERIFY leaves the slot on failure, so a shorter result is never read
        // past its end.
        QVERIFY(card.metrics.size() == 3);
        for (std::size_t i = 0; i < metrics.size(); ++i) {
            QCOMPARE(card.metrics[i].label, metrics[i].label);
            QCOMPARE(card.metrics[i].value, metrics[i].value);
        }
        QCOMPARE(card.evidence.size(), std::size_t{1});
    }

    void detail_view_blocks() {
        // The second metric has a lower-case label on purpose: tags and times are upper-cased in
        // this view, and that must not spread to the metric labels.
        const auto view = offender_detail_view(detail_of({{"Peak score", "92"}, {"incidents (7d)", "2"}},
                                                         {"Live now in the suspect list.", "second"}));
        // The detail's risk tag is the suspect tint whatever its label says.
        QCOMPARE(view.risk, (HistoryTag{"HISTORICAL CRITICAL", PaletteToken::suspectText, 1.0}));
        QCOMPARE(view.last_seen, std::string("LIVE NOW"));
        QCOMPARE(view.metrics.size(), std::size_t{2});
        QCOMPARE(view.metrics[1].label, std::string("incidents (7d)"));  // labels stay as given
        // The bullet and its space are added by the view; the snapshot holds the bare lines, and
        // their order is kept.
        QCOMPARE(view.insight_lines, (std::vector<std::string>{"\u2022 Live now in the suspect list.", "\u2022 second"}));
        QVERIFY(view.shows_read_block);

        // This detail still has its interpretation, so the check shows that the interpretation
        // alone does not bring up the read block.
        const auto bare = offender_detail_view(detail_of({}, {}));
        QVERIFY(bare.metrics.empty());
        QVERIFY(!bare.shows_read_block);
    }

    // The failed runs under the list, through the QML singleton with the history's own QML value:
    // each run with its program, when it started and why it failed, in the engine's order; no
    // block without runs (an engine that writes none leaves the member out) or under a failed fetch.
    void failed_runs_data() {
        QTest::addColumn<bool>("has_runs");
        QTest::addColumn<QVariant>("error");
        QTest::addColumn<bool>("shown");
        QTest::newRow("runs show") << true << QVariant() << true;
        // A null error is a valid variant but means that no error was given, so it must not hide
        // the runs as a failed fetch does.
        QTest::newRow("runs show under a null error") << true << QVariant::fromValue(nullptr) << true;
        QTest::newRow("no runs, no block") << false << QVariant() << false;
        QTest::newRow("a failed fetch hides them") << true << QVariant(QStringLiteral("timed out")) << false;
    }
    void failed_runs() {
        QFETCH(bool, has_runs);
        QFETCH(QVariant, error);
        QFETCH(bool, shown);
        tembrix::test::WarningRecorder warnings;
        AdvancedHistorySnapshot history = Fixtures::list();
        // Left unset otherwise, so that the rows without runs go through a history lacking the
        // member rather than one with an empty list.
        if (has_runs) history.failed_sessions = tembrix::test::two_failed_runs();
        const QVariant sessions = to_qml(history).toMap().value(QStringLiteral("failedSessions"));
        // Makes sure the conversion really leaves the member out when there are no runs; the rows
        // without runs depend on getting an invalid value here.
        QCOMPARE(sessions.isValid(), has_runs);
        const auto block = AdvancedHistoryLogic::failedRuns(sessions, error);
        QCOMPARE(block.value(QStringLiteral("shown")).toBool(), shown);
        const QVariantList rows = block.value(QStringLiteral("rows")).toList();
        // Missing runs are an ordinary case, so they have to be read without a warning, unlike the
        // malformed history above. This is checked before the early return, so hidden blocks are
        // covered too.
        QCOMPARE(warnings.take(), QStringList{});
        if (!shown) {
            // A hidden block must also hand over no rows, so nothing is built from runs that are
            // not to be seen.
            QVERIFY(rows.isEmpty());
            return;
        }
        QCOMPARE(block.value(QStringLiteral("title")).toString(), QStringLiteral("WRAPPED RUNS THAT FAILED"));
        QCOMPARE(rows.size(), 2);
        // The two runs are checked by position, which is what holds the block to the order it was
        // given: "slow leak" first, "npm" second.
        const QVariantMap first = rows[0].toMap();
        QCOMPARE(first.value(QStringLiteral("id")).toString(), QStringLiteral("0f1e2d3c-1111-4111-8111-111111111111"));
        QCOMPARE(first.value(QStringLiteral("title")).toString(), QStringLiteral("slow leak"));
        QCOMPARE(first.value(QStringLiteral("launched")).toString(), QStringLiteral("STARTED 2M AGO"));
        QCOMPARE(first.value(QStringLiteral("reason")).toString(),
                 QStringLiteral("The run was ended before it closed its session."));
        QCOMPARE(rows[1].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("npm"));
        QCOMPARE(rows[1].toMap().value(QStringLiteral("launched")).toString(), QStringLiteral("STARTED 3D AGO"));
    }

    // Bindings may run once more with an absent record while the view swaps its state: every
    // member a view reads must still be there.
    void absent_records_give_complete_values() {
        tembrix::test::WarningRecorder warnings;
        // An invalid variant stands for the absent record here and a null one for the detail
        // below, so both forms of "nothing" are covered.
        const auto card = AdvancedHistoryLogic::offenderCard(QVariant());
        for (const auto* member : {"key", "title", "interpretation", "liveNow", "tint", "lastSeen", "risk", "typicality",
                                   "metrics", "evidence"}) {
            // Asks contains() rather than value(), because value() on a missing key quietly
            // returns an invalid variant and would hide the gap.
            QVERIFY2(card.contains(QLatin1String(member)), member);
        }
        // An absent record is tinted like an offender with all figures at 0, which is watch. In
        // QML values a tint travels as the name of its palette token.
        QCOMPARE(card.value(QStringLiteral("risk")).toMap().value(QStringLiteral("tint")).toString(), QStringLiteral("watchText"));
        const auto detail = AdvancedHistoryLogic::detailView(QVariant::fromValue(nullptr));
        for (const auto* member : {"title", "interpretation", "risk", "typicality", "lastSeen", "evidence", "metrics",
                                   "insightLines", "showsRead"}) {
            QVERIFY2(detail.contains(QLatin1String(member)), member);
        }
        // A swap of state is normal, so filling in for an absent record must not warn.
        QCOMPARE(warnings.take(), QStringList{});
    }

    void detail_value_round_trip_through_qml() {
        const auto history = Fixtures::with_detail();
        // Unlike the direct check of the detail blocks, this one goes the whole way round:
        // snapshot to QML value, back to a snapshot inside the singleton, and out again as the
        // view's value. A member lost in either conversion shows up here.
        const auto value = AdvancedHistoryLogic::detailView(to_qml(*history.selected_detail));
        QCOMPARE(value.value(QStringLiteral("title")).toString(), QStringLiteral("WindowServer"));
        QCOMPARE(value.value(QStringLiteral("risk")).toMap().value(QStringLiteral("tint")).toString(),
                 QStringLiteral("suspectText"));
        QCOMPARE(value.value(QStringLiteral("insightLines")).toStringList(), QStringList{QStringLiteral("\u2022 one")});
    }

    void fonts() {
        QCOMPARE(AdvancedHistoryLogic::emphasisCaption().weight(), QFont::DemiBold);
        QCOMPARE(AdvancedHistoryLogic::emphasisCaption().pixelSize(), 12);
        // A spacing of 1.0 is exactly 64/64 and can be compared directly. The 1.2 below would be
        // 76.8/64, which has no exact form: 76/64 is 1.1875 and 77/64 about 1.2031, both within
        // the allowed 1/64.
        QCOMPARE(AdvancedHistoryLogic::blockTitleFont().letterSpacing(), 1.0);
        QCOMPARE(AdvancedHistoryLogic::blockTitleFont().letterSpacingType(), QFont::AbsoluteSpacing);
        // QFont keeps letter spacing in 64ths of a pixel.
        QVERIFY(qAbs(AdvancedHistoryLogic::headerEyebrowFont().letterSpacing() - 1.2) <= 1.0 / 64);
    }

private:
    // Small histories of our own, independent of the app's demo scenarios.
    struct Fixtures {
        // The two offenders differ in tint: "a" has a critical incident and a peak of 92, "b" one
        // incident and a peak of 54, which is watch. Without a selected detail this history shows
        // as the list.
        static AdvancedHistorySnapshot list() { return history_with({offender("a", 4, 1, 92), offender("b", 1, 0, 54)}); }
        // The single insight line "one" is what the round trip through QML expects back with its
        // bullet.
        static AdvancedHistorySnapshot with_detail() {
            return history_with({offender("a", 4, 1, 92)}, detail_of({{"Peak score", "92"}}, {"one"}));
        }
    };
};

TEMBRIX_QTEST_MAIN(AdvancedHistoryLogicTest)
#include "advanced_history_logic_test.moc"
