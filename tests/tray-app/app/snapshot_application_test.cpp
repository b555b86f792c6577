// The view model's decisions as pure functions: row stabilisation, the top-row hold, newly
// critical rows, the motion of a commit, the tooltip on offer, the summary strip and the
// refresh-interval rule.
#include <QTest>

#include "app/snapshot_application.hpp"
#include "view_model_fixtures.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;
using tembrix::test::row;
using tembrix::test::snapshot_with;

// QTest::addColumn and QFETCH move cell values through Qt's meta-type system, so each custom type
// used as a column has to be declared here, at global scope and ahead of the data functions that
// use it.
Q_DECLARE_METATYPE(PopoverSnapshot)
Q_DECLARE_METATYPE(std::optional<AdvancedHistorySnapshot>)
Q_DECLARE_METATYPE(PopoverSurface)

namespace {

// "key" or "key/title": the title tells apart rows that share a key.
std::vector<FindingSnapshot> rows_of(const QStringList& entries) {
    std::vector<FindingSnapshot> rows;
    for (const auto& entry : entries) {
        const auto parts = entry.split(u'/');
        // An entry without a slash has a single part, so the row keeps the title that row() gave
        // it. "a/old" splits into key a and title old.
        auto each = row(parts[0].toStdString());
        if (parts.size() > 1) each.title = parts[1].toStdString();
        rows.push_back(std::move(each));
    }
    return rows;
}

// Always writes the slash, so an expected value has to name the title even where rows_of was given
// a bare key. Comparing key and title together checks the order and also which of several rows
// with one key survived.
QStringList specs_of(const std::vector<FindingSnapshot>& rows) {
    QStringList entries;
    for (const auto& each : rows) entries << QString::fromStdString(each.key + "/" + each.title);
    return entries;
}

// Takes the snapshot by value, so one base can feed several table rows without any of them seeing
// another's detail.
PopoverSnapshot with_detail(PopoverSnapshot snapshot, const std::string& key) {
    snapshot.selected_detail = ScenarioLibrary::detail(key, FindingSeverity::Suspect);
    return snapshot;
}

// The title is the only part that differs between two calls, so a pair of these snapshots isolates
// a change of title.
PopoverSnapshot with_confirmation(PopoverSnapshot snapshot, const std::string& title) {
    const ActionDescriptor confirm{"force_quit", "Force Quit", ActionStyle::Destructive, "a"};
    const ActionDescriptor cancel{"cancel", "Cancel", ActionStyle::Secondary, "a"};
    snapshot.destructive_confirmation = DestructiveConfirmationSnapshot{title, "message", confirm, cancel};
    return snapshot;
}

// The callable edits the local copy and its return value is ignored, so it must take its parameter
// by reference or the edit is lost.
PopoverSnapshot changed(PopoverSnapshot snapshot, auto change) {
    change(snapshot);
    return snapshot;
}

}  // namespace

// Qt Test pairs a slot with the slot of the same name plus _data: the data slot builds the table
// first, then the test slot runs once for each row. Renaming one without the other breaks the
// pairing. The tooltip test has no table and runs once.
class SnapshotApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void stabilized_rows_data();
    void stabilized_rows();
    void focus_flip_hold_data();
    void focus_flip_hold();
    void newly_critical_keys_data();
    void newly_critical_keys();
    void commit_motion_data();
    void commit_motion();
    void first_undismissed_tooltip_follows_row_order_and_dismissals();
    void active_summary_text_data();
    void active_summary_text();
    void refresh_interval_data();
    void refresh_interval();
};

// Cells are streamed in the order the columns are added, and QFETCH looks them up by column name
// and type, so names and types here must match the variables in the test slot.
void SnapshotApplicationTest::stabilized_rows_data() {
    QTest::addColumn<QStringList>("current");
    QTest::addColumn<QStringList>("incoming");
    QTest::addColumn<QStringList>("expected");
    // The old titles show that only the order comes from the display: a stays ahead of b, but both
    // carry the incoming title.
    QTest::newRow("displayed order kept with incoming content")
        << QStringList{"a/old", "b/old"} << QStringList{"b/new", "a/new"} << QStringList{"a/new", "b/new"};
    // b is the only displayed key, so it leads with its new content, and the unseen d and c keep
    // their incoming order behind it.
    QTest::newRow("new rows follow in incoming order")
        << QStringList{"b/1"} << QStringList{"d/1", "b/2", "c/1"} << QStringList{"b/2", "d/1", "c/1"};
    QTest::newRow("rows gone disappear") << QStringList{"a/1", "b/1", "c/1"} << QStringList{"c/2", "a/2"}
                                         << QStringList{"a/2", "c/2"};
    // a/first beats a/second although a is placed by the display order, and c/1 beats c/2 although
    // c is new, so duplicates are dropped among both known and new rows.
    QTest::newRow("first incoming duplicate wins, later ones dropped")
        << QStringList{"b/0", "a/0"} << QStringList{"a/first", "b/1", "a/second", "c/1", "c/2"}
        << QStringList{"b/1", "a/first", "c/1"};
    // The second displayed a must not place the incoming a/1 again.
    QTest::newRow("duplicates among the displayed rows appear once")
        << QStringList{"a/0", "a/0b", "b/0"} << QStringList{"b/1", "a/1"} << QStringList{"a/1", "b/1"};
    QTest::newRow("empty display takes the incoming order") << QStringList{} << QStringList{"b/1", "a/1"}
                                                            << QStringList{"b/1", "a/1"};
    QTest::newRow("empty incoming empties the display") << QStringList{"a/1"} << QStringList{} << QStringList{};
}

void SnapshotApplicationTest::stabilized_rows() {
    QFETCH(QStringList, current);
    QFETCH(QStringList, incoming);
    QFETCH(QStringList, expected);
    // The qualified name is required: inside the class, the test slot of the same name hides the
    // free function.
    QCOMPARE(specs_of(tembrix::app_ui::stabilized_rows(rows_of(current), rows_of(incoming))), expected);
}

void SnapshotApplicationTest::focus_flip_hold_data() {
    QTest::addColumn<QStringList>("displayed");
    QTest::addColumn<PopoverSnapshot>("incoming");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QStringList>("shown");
    const auto b_first = snapshot_with(rows_of({"b/2", "a/2", "c/2"}));
    // b would take the top from a while a is still present, so the flip is held: a and b keep
    // their displayed places and c, not displayed before, goes last.
    QTest::newRow("new top while the displayed top stays: held in the displayed order")
        << QStringList{"a/1", "b/1"} << b_first << true << QStringList{"a/2", "b/2", "c/2"};
    // x was on top and is gone, so there is no top row left to protect, and b leads at once even
    // though other rows were displayed.
    QTest::newRow("displayed top gone: incoming order at once")
        << QStringList{"x/1", "b/1"} << b_first << false << QStringList{"b/2", "a/2", "c/2"};
    // b is on top both before and after, so nothing is held and the lower rows are not stabilised
    // either: the displayed c, a becomes a, c.
    QTest::newRow("same top: incoming order at once")
        << QStringList{"b/1", "c/1", "a/1"} << b_first << false << QStringList{"b/2", "a/2", "c/2"};
    QTest::newRow("nothing displayed yet") << QStringList{} << b_first << false << QStringList{"b/2", "a/2", "c/2"};
    QTest::newRow("empty incoming rows") << QStringList{"a/1"} << snapshot_with({}) << false << QStringList{};
    // Same rows as the first case, with a detail open. The displayed order is kept again, but
    // without reporting a hold.
    QTest::newRow("a detail stabilises the order and holds nothing")
        << QStringList{"a/1", "b/1"} << with_detail(b_first, "b") << false << QStringList{"a/2", "b/2", "c/2"};
    // No displayed key survives, so the order is purely the incoming one and only the removal of
    // b/3 is visible.
    QTest::newRow("a detail still drops incoming duplicates")
        << QStringList{"x/1"} << with_detail(snapshot_with(rows_of({"b/2", "b/3"})), "b") << false
        << QStringList{"b/2"};
}

void SnapshotApplicationTest::focus_flip_hold() {
    QFETCH(QStringList, displayed);
    QFETCH(PopoverSnapshot, incoming);
    QFETCH(bool, held);
    QFETCH(QStringList, shown);
    const auto decision = stabilized_display_snapshot(rows_of(displayed), incoming);
    // Reduced to a bool, so the table tells a hold from everything else and does not distinguish
    // other values.
    QCOMPARE(decision.focus_flip == FocusFlip::Hold, held);
    QCOMPARE(specs_of(decision.display.rows), shown);
    // Only the rows' order is ever held back.
    QCOMPARE(decision.display.summary_text, incoming.summary_text);
    // Checks only that a detail is present or absent in both snapshots, not that its contents
    // match.
    QCOMPARE(decision.display.selected_detail.has_value(), incoming.selected_detail.has_value());
}

void SnapshotApplicationTest::newly_critical_keys_data() {
    QTest::addColumn<PopoverSnapshot>("previous");
    QTest::addColumn<PopoverSnapshot>("incoming");
    QTest::addColumn<QStringList>("keys");
    const auto critical = [](std::string key) { return row(std::move(key), FindingSeverity::Critical); };
    const auto suspect = [](std::string key) { return row(std::move(key), FindingSeverity::Suspect); };
    QTest::newRow("turns critical") << snapshot_with({suspect("a")}) << snapshot_with({critical("a")})
                                    << QStringList{"a"};
    QTest::newRow("stays critical") << snapshot_with({critical("a")}) << snapshot_with({critical("a")})
                                    << QStringList{};
    // a was critical before and is left out. c and b have no previous row, which counts as not
    // critical, and they are reported as they arrive, not sorted.
    QTest::newRow("new row already critical, in incoming order")
        << snapshot_with({critical("a")}) << snapshot_with({critical("c"), critical("a"), critical("b")})
        << QStringList{"c", "b"};
    // The first previous a is suspect, so a counts as newly critical even though a later row with
    // that key was already critical.
    QTest::newRow("first previous row of a key counts")
        << snapshot_with({suspect("a"), critical("a")}) << snapshot_with({critical("a")}) << QStringList{"a"};
    // Of the two incoming rows with key a, only the critical one adds an entry, so a appears once.
    QTest::newRow("repeated incoming key is listed for each critical row")
        << snapshot_with({}) << snapshot_with({critical("a"), suspect("a")}) << QStringList{"a"};
}

void SnapshotApplicationTest::newly_critical_keys() {
    QFETCH(PopoverSnapshot, previous);
    QFETCH(PopoverSnapshot, incoming);
    QFETCH(QStringList, keys);
    QStringList found;
    for (const auto& key : tembrix::app_ui::newly_critical_keys(previous, incoming)) found << QString::fromStdString(key);
    QCOMPARE(found, keys);
}

void SnapshotApplicationTest::commit_motion_data() {
    QTest::addColumn<PopoverSnapshot>("current");
    QTest::addColumn<PopoverSnapshot>("next");
    QTest::addColumn<QString>("motion");
    const auto base = snapshot_with(rows_of({"a", "b"}));
    const auto critical = changed(base, [](auto& s) { s.global_tone = SnapshotTone::Critical; });
    // An empty name stands for no motion, matching how the test slot turns an empty optional into
    // text.
    QTest::newRow("same snapshot is quiet") << base << base << QString();
    // Neither a row's title nor the incident headline starts a motion as long as the keys keep
    // their order.
    QTest::newRow("row content only is quiet")
        << base << changed(base, [](auto& s) { s.rows[0].title = "other"; s.incident.headline = "x"; }) << QString();
    QTest::newRow("detail added") << base << with_detail(base, "a") << "detail";
    QTest::newRow("detail key changed") << with_detail(base, "a") << with_detail(base, "b") << "detail";
    QTest::newRow("detail removed") << with_detail(base, "a") << base << "detailDismiss";
    // Detail and confirmation both appear in this commit, and the detail decides the motion.
    QTest::newRow("detail wins over a confirmation")
        << base << with_confirmation(with_detail(base, "a"), "Force quit?") << "detail";
    QTest::newRow("confirmation added") << base << with_confirmation(base, "Force quit?") << "overlay";
    QTest::newRow("confirmation title changed")
        << with_confirmation(base, "one") << with_confirmation(base, "two") << "overlay";
    // Removing a confirmation gives the same motion as adding one, unlike a detail, whose removal
    // has its own.
    QTest::newRow("confirmation removed") << with_confirmation(base, "one") << base << "overlay";
    QTest::newRow("row order changed") << base << snapshot_with(rows_of({"b", "a"})) << "shellRefresh";
    QTest::newRow("interval only") << base << changed(base, [](auto& s) { s.refresh_interval_ms += 1; })
                                   << "shellRefresh";
    QTest::newRow("summary only") << base << changed(base, [](auto& s) { s.summary_text += "!"; }) << "shellRefresh";
    QTest::newRow("tone turns critical") << base << critical << "shellEmphasis";
    // Together with the case above, this shows that a critical tone on either side of the commit
    // is enough for the emphasis.
    QTest::newRow("tone leaves critical") << critical << base << "shellEmphasis";
    // The tone is critical on both sides and does not change. The interval step alone causes the
    // motion, and the tone only turns shellRefresh into shellEmphasis.
    QTest::newRow("interval with a critical tone")
        << critical << changed(critical, [](auto& s) { s.refresh_interval_ms += 1; }) << "shellEmphasis";
}

void SnapshotApplicationTest::commit_motion() {
    QFETCH(PopoverSnapshot, current);
    QFETCH(PopoverSnapshot, next);
    QFETCH(QString, motion);
    const auto chosen = tembrix::app_ui::commit_motion(current, next);
    QCOMPARE(chosen ? tembrix::theme::motion_name(*chosen) : QString(), motion);
}

void SnapshotApplicationTest::first_undismissed_tooltip_follows_row_order_and_dismissals() {
    // Only watch and probable have entries. The catalog lists watch first while the p row comes
    // before the w row, so getting probable first proves that row order decides.
    const auto catalog = VerdictTooltipCatalog::parse(
        "[watch]\ntitle=W\nmeaning=m\nwrong=w\nposture=p\n[probable]\ntitle=P\nmeaning=m\nwrong=w\nposture=p\n");
    const auto snapshot = snapshot_with({row("n", FindingSeverity::AllClear, FindingVerdict::Normal),
                                         row("s", FindingSeverity::Suspect, FindingVerdict::Suspect),
                                         row("p", FindingSeverity::Suspect, FindingVerdict::Probable),
                                         row("w", FindingSeverity::Watch, FindingVerdict::Watch)});
    // One store is kept across the calls because each dismissal must still count in the next
    // lookup: probable, then watch, then nothing.
    MemoryVerdictTooltipDismissalStore store;
    // "suspect" has no entry, so the probable row's comes first.
    QCOMPARE(first_undismissed_tooltip(snapshot, catalog, store).value().id, std::string("probable"));
    store.dismiss("probable");
    QCOMPARE(first_undismissed_tooltip(snapshot, catalog, store).value().id, std::string("watch"));
    store.dismiss("watch");
    QVERIFY(!first_undismissed_tooltip(snapshot, catalog, store));
    QVERIFY(!first_undismissed_tooltip(snapshot, VerdictTooltipCatalog{}, MemoryVerdictTooltipDismissalStore{}));
}

void SnapshotApplicationTest::active_summary_text_data() {
    QTest::addColumn<PopoverSurface>("surface");
    QTest::addColumn<std::optional<AdvancedHistorySnapshot>>("history");
    QTest::addColumn<bool>("loading");
    QTest::addColumn<QString>("text");
    using History = std::optional<AdvancedHistorySnapshot>;
    const auto none = History();
    // The history also holds two offenders, so these rows show that a selected detail's title
    // takes precedence over the count text.
    const auto with_title = [](std::string title) {
        auto history = tembrix::test::history_with(2);
        history.selected_detail = ScenarioLibrary::advanced_history_detail("x").selected_detail;
        history.selected_detail->title = std::move(title);
        // Wrapped explicitly because the streamed value must have exactly the column's optional
        // type.
        return History(history);
    };
    // Read from the same kind of snapshot the test slot passes in, so the expectation follows the
    // fixture's text.
    const auto live_summary = QString::fromStdString(snapshot_with({}).summary_text);
    // A selected title and the loading flag are both set, and the live surface ignores them.
    QTest::newRow("live shows the snapshot's summary") << PopoverSurface::Live << with_title("Node") << true
                                                       << live_summary;
    QTest::newRow("selected offender") << PopoverSurface::Advanced << with_title("Node") << false << "NODE HISTORY";
    // ß grows into SS and ǆ becomes Ǆ, which a byte-wise or one-to-one upper-casing would miss.
    // Loading is on as well, and the title still wins.
    QTest::newRow("full Unicode upper case") << PopoverSurface::Advanced << with_title("straße ǆ") << true
                                             << QString::fromUtf8("STRASSE Ǆ HISTORY");
    QTest::newRow("loading without history") << PopoverSurface::Advanced << none << true
                                             << "LOADING ADVANCED HISTORY";
    // The loading text appears only while there is no history to show, so the count of 3 stays
    // during a reload.
    QTest::newRow("loading keeps the history's text")
        << PopoverSurface::Advanced << History(tembrix::test::history_with(3)) << true << "3 RECURRING ISSUES";
    QTest::newRow("one offender") << PopoverSurface::Advanced << History(tembrix::test::history_with(1)) << false
                                  << "1 RECURRING ISSUE";
    // Zero offenders give the plain heading rather than a count of 0, the same text as with no
    // history at all.
    QTest::newRow("no offenders") << PopoverSurface::Advanced << History(tembrix::test::history_with(0)) << false
                                  << "ADVANCED HISTORY";
    QTest::newRow("nothing loaded") << PopoverSurface::Advanced << none << false << "ADVANCED HISTORY";
}

void SnapshotApplicationTest::active_summary_text() {
    QFETCH(PopoverSurface, surface);
    QFETCH(std::optional<AdvancedHistorySnapshot>, history);
    QFETCH(bool, loading);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(tembrix::app_ui::active_summary_text(surface, snapshot_with({}), history, loading)),
             text);
}

void SnapshotApplicationTest::refresh_interval_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("sent");
    QTest::addColumn<quint64>("shown");
    // 0.2 s is raised to the lower bound of 0.5 s, and the milliseconds come from the clamped
    // value: 500, not 200.
    QTest::newRow("below the range") << 0.2 << 0.5 << quint64{500};
    QTest::newRow("above the range") << 12.0 << 10.0 << quint64{10000};
    // 1.2345 s is 1234.5 ms, shown as 1235, while the seconds keep their fraction instead of
    // becoming 1.235.
    QTest::newRow("sent unrounded, shown rounded") << 1.2345 << 1.2345 << quint64{1235};
    // 2.0625 is exact in binary, so 2062.5 ms is a true tie. Rounding half to even would give
    // 2062.
    QTest::newRow("half rounds away from zero") << 2.0625 << 2.0625 << quint64{2063};
    QTest::newRow("infinity clamps") << std::numeric_limits<double>::infinity() << 10.0 << quint64{10000};
    QTest::newRow("minus infinity clamps") << -std::numeric_limits<double>::infinity() << 0.5 << quint64{500};
}

void SnapshotApplicationTest::refresh_interval() {
    QFETCH(double, seconds);
    QFETCH(double, sent);
    QFETCH(quint64, shown);
    const auto interval = tembrix::app_ui::refresh_interval(seconds);
    // QVERIFY leaves the slot on failure, so the dereferences below are reached only with a value.
    QVERIFY(interval);
    QCOMPARE(interval->seconds, sent);
    // The braces reject a narrowing conversion at compile time, so the milliseconds must be of a
    // type that fits quint64.
    QCOMPARE(quint64{interval->milliseconds}, shown);
    // NaN compares false with both bounds and so cannot be clamped like the infinities; it yields
    // no interval. The check is independent of the table and repeats for each row.
    QVERIFY(!tembrix::app_ui::refresh_interval(std::numeric_limits<double>::quiet_NaN()));
}

// The moc include that follows is needed because the Q_OBJECT class is defined in this source file
// rather than in a header.
TEMBRIX_QTEST_GUILESS_MAIN(SnapshotApplicationTest)
#include "snapshot_application_test.moc"
