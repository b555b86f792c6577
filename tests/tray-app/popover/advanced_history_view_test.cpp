// The advanced history surface as QML: each state loads without a warning and shows its texts,
// clicks come out as the two signals with the offender's key as received, and long engine
// texts stay plain and inside the card.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "failed_runs_fixture.hpp"
#include "qml_test_support.hpp"
#include "qt_test_main.hpp"

// Both modules are linked in statically, and these macros pull in their plugins; without them the
// engine could not import the modules by name. They have to stand at global scope, outside any
// namespace.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {

const QString chrome_key = QStringLiteral("com.google.Chrome");
// In the order they appear on screen, because the exact rows below append to this list and compare
// the whole sequence.
const QStringList header_texts{
    QStringLiteral("ADVANCED"), QStringLiteral("Recurring Issues"),
    QStringLiteral("One row per offender. Nearby suspect windows are compacted into incidents so noisy repeats do not "
                   "flood the surface.")};

// The keys are the view's own property names. Something absent is left out of the map rather than
// passed as null, so the view starts from its own default for it.
QVariantMap inputs(const std::optional<AdvancedHistorySnapshot>& history, bool loading, const QVariant& error = {}) {
    QVariantMap values{{QStringLiteral("isLoading"), loading}};
    if (history) values.insert(QStringLiteral("advancedHistory"), to_qml(*history));
    // An error that is valid but empty is still passed on: only a missing one is dropped.
    if (error.isValid()) values.insert(QStringLiteral("errorText"), error);
    return values;
}

// A history that has arrived but ranks nobody. It is not the same input as no history, which leads
// to the loading or unavailable state.
AdvancedHistorySnapshot empty_history() { return AdvancedHistorySnapshot{.generated_at_ms = 1, .offenders = {}, .selected_detail = {}}; }

// Every Text under `root`, visible or not.
void collect_texts(QQuickItem* root, QList<QQuickItem*>& out) {
    // Matched by class name because QQuickText has no public header to cast to. The item itself is
    // tested before its children, so the texts come out in tree order.
    if (root->inherits("QQuickText")) out.push_back(root);
    for (auto* child : root->childItems()) collect_texts(child, out);
}

QList<QQuickItem*> texts_under(QQuickItem* root) {
    QList<QQuickItem*> out;
    collect_texts(root, out);
    return out;
}

// Gives the first item whose whole text matches, visible or not, and null when there is none, so
// callers check the result before using it.
QQuickItem* text_item(QQuickItem* root, const QString& text) {
    for (auto* item : texts_under(root)) {
        if (item->property("text").toString() == text) return item;
    }
    return nullptr;
}

}  // namespace

// All slots share one engine and one window. Each slot loads its own view and holds it in a
// unique_ptr, so the view goes when the slot ends and the next one starts from a fresh item.
class AdvancedHistoryViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The import path covers modules kept in the program's resources, where the plugins
        // imported above have their QML files.
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        window_.resize(420, 900);
        window_.show();
        // Loading a view waits for a drawn frame, and a window that is not exposed may draw none.
        // Failing here names the cause once instead of letting each later load time out.
        QVERIFY(QTest::qWaitForWindowExposed(&window_, 10'000));
    }

    void states_data();
    void states();
    void offender_card_click_passes_its_key();
    void back_button_signals_back();
    void state_swaps_in_place_without_warnings();
    void detail_without_metrics_or_insights();
    void long_engine_texts_stay_plain_and_inside();
    void fitting_texts_are_not_elided();
    void failed_runs_show_under_the_list();

private:
    // Loads the view with `properties` at the popover's content width; fails on any warning.
    std::unique_ptr<QObject> load(const QVariantMap& properties) {
        // Recording starts before the component is created, so a warning from its first bindings
        // counts as well as one from layout.
        tembrix::test::WarningRecorder warnings;
        // Layouts take their geometry when the window polishes before a frame: wait for one.
        QSignalSpy frames(&window_, &QQuickWindow::frameSwapped);
        auto view = tembrix::test::create_component(engine_, QStringLiteral("Tembrix.Popover"),
                                                    QStringLiteral("AdvancedHistoryView"), properties, &window_);
        // When creation failed there is no item to size and no frame to wait for; the warnings
        // recorded so far then tell why.
        if (auto* item = qobject_cast<QQuickItem*>(view.get())) {
            // The size stays within the 420 by 900 window, which leaves room for the whole view.
            item->setWidth(388);
            item->setHeight(860);
            // A frame swapped since the spy was set up is enough; otherwise the wait runs the
            // event loop for up to ten seconds. A timeout is only noted here and reported below
            // together with the warnings.
            if (frames.isEmpty() && !frames.wait(10'000)) warnings_missing_frame_ = true;
        }
        auto recorded = warnings.take();
        // Reads the flag and clears it in one step, so a missed frame fails this load and not the
        // next one too.
        if (std::exchange(warnings_missing_frame_, false)) recorded << QStringLiteral("no frame was drawn");
        if (!recorded.isEmpty()) {
            // qFail marks the test as failed but does not leave the slot. The null returned after
            // it makes the caller's QVERIFY stop there.
            QTest::qFail(qPrintable(recorded.join(u'\n')), __FILE__, __LINE__);
            return nullptr;
        }
        return view;
    }

    // Clicks the middle of `item` as a user would.
    void click(QQuickItem* item) {
        // The click is sent to the window at a scene position, not to the item directly, so an
        // item lying on top would take it as it would from a real mouse.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centre.toPoint());
    }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and items should not outlive the engine that made them.
    QQmlEngine engine_;
    QQuickWindow window_;
    // Set when no frame came in time and cleared within the same load.
    bool warnings_missing_frame_ = false;
};

void AdvancedHistoryViewTest::states_data() {
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<QString>("shown");
    // The visible texts in order when `exact`, else texts that must be among them.
    QTest::addColumn<bool>("exact");
    QTest::addColumn<QStringList>("texts");
    // Needed only where the texts are not compared exactly, since an exact compare already rules
    // out anything extra. The exact rows leave it empty.
    QTest::addColumn<QStringList>("absent");

    const QString loading_message = QStringLiteral(
        "Tembrix is compacting recurring findings, artifacts, and baseline evidence into offender summaries.");
    // The error is given but must not show: until the fetch ends, the loading card alone is
    // expected.
    QTest::newRow("loading wins over an error while nothing has arrived")
        << inputs(std::nullopt, true, QStringLiteral("boom")) << "loadingView" << true
        << QStringList{"ADVANCED", "Loading advanced history", loading_message} << QStringList{};
    QTest::newRow("unavailable without an error")
        << inputs(std::nullopt, false) << "unavailableView" << true
        << QStringList{"ADVANCED", "Advanced history unavailable",
                       "Tembrix has not built enough history yet to rank recurring offenders."}
        << QStringList{};
    QTest::newRow("unavailable with the error as message")
        << inputs(std::nullopt, false, QStringLiteral("backend exited")) << "unavailableView" << true
        << QStringList{"ADVANCED", "Advanced history unavailable", "backend exited"} << QStringList{};
    // Loading is true and must change nothing, since a history is there. Only membership is
    // checked in this row, so order and repeats do not matter.
    QTest::newRow("ranked list")
        << inputs(ScenarioLibrary::advanced_history(), true) << "listView" << false
        << (header_texts + QStringList{"Chrome", "LIVE NOW", "LIVE NOW", "Recurring issue pattern that is active again right now.",
                                       "HISTORICAL CRITICAL", "RECURRING ABOVE BASELINE", "30D", "4 incidents", "CRITICAL",
                                       "PEAK", "92", "ARTIFACT-BACKED", "WindowServer", "6D AGO", "1 incidents",
                                       "HEALTHY BASELINE"})
        << QStringList{"History fetch failed"};
    // The exact list is what proves the offenders are gone: any title left from their cards would
    // make it longer.
    QTest::newRow("list with an error: the failed card instead of the offenders")
        << inputs(ScenarioLibrary::advanced_history(), false, QStringLiteral("timed out")) << "listView" << true
        << (header_texts + QStringList{"ADVANCED", "History fetch failed", "timed out"}) << QStringList{};
    // Exactly the header and nothing else, so neither an offender card nor the card for an empty
    // ranking may show while the fetch runs.
    QTest::newRow("empty list while loading: the header alone")
        << inputs(empty_history(), true) << "listView" << true << header_texts << QStringList{};
    QTest::newRow("empty list, idle")
        << inputs(empty_history(), false) << "listView" << true
        << (header_texts + QStringList{"ADVANCED", "No recurring offenders yet",
                                       "Tembrix will rank apps here once it has enough repeated suspect history to "
                                       "compact into incidents."})
        << QStringList{};
    // Both the loading flag and the error are set against the detail, and the absent texts make
    // sure that neither the error nor the list's header shows through.
    QTest::newRow("detail whatever the loading flag and the error say")
        << inputs(ScenarioLibrary::advanced_history_detail("com.google.Chrome"), true, QStringLiteral("timed out"))
        << "detailView" << false
        << QStringList{"Back to History", "ADVANCED", "Chrome", "Recurring issue pattern that is active again right now.",
                       "HISTORICAL CRITICAL", "RECURRING ABOVE BASELINE", "LIVE NOW", "METRICS", "Incidents (7d)",
                       "6.8 GB", "READ", "\u2022 Live now in the suspect list."}
        << QStringList{"timed out", "Recurring Issues"};
}

void AdvancedHistoryViewTest::states() {
    QFETCH(QVariantMap, properties);
    QFETCH(QString, shown);
    QFETCH(bool, exact);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, absent);
    const auto view = load(properties);
    QVERIFY(view);
    auto* root = qobject_cast<QQuickItem*>(view.get());
    // The names of the four state items are the state plus "View": a state of "list" has to go
    // with the item named "listView".
    QCOMPARE(root->property("shownState").toString() + "View", shown);
    // All four items have to be in the tree at once, with just the expected one visible. Checking
    // the other three catches two states shown on top of each other.
    for (const auto* state : {"detailView", "listView", "loadingView", "unavailableView"}) {
        auto* item = find_named(root, QLatin1String(state));
        QVERIFY2(item, state);
        QCOMPARE(item->isVisible(), shown == QLatin1String(state));
    }
    const QStringList seen = visible_texts(root);
    if (exact) {
        QCOMPARE(seen, texts);
    } else {
        for (const auto& text : texts) QVERIFY2(seen.contains(text), qPrintable(text));
    }
    for (const auto& text : absent) QVERIFY2(!seen.contains(text), qPrintable(text));
    // Hidden texts are checked too, so one that only another state shows is held to plain text in
    // every row.
    for (auto* text : texts_under(root)) QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
}

void AdvancedHistoryViewTest::offender_card_click_passes_its_key() {
    auto history = ScenarioLibrary::advanced_history();
    // The leading space and the markup make a key that trimming or escaping would change. The
    // title stays as it was, so the card can still be found by it.
    history.offenders[1].key = QStringLiteral(" com.apple.WindowServer <b>").toStdString();
    const auto view = load(inputs(history, false));
    QVERIFY(view);
    // The signals are declared in QML and have no C++ member to point to, so the spies name them
    // by their signature text.
    QSignalSpy selected(view.get(), SIGNAL(selectOffender(QString)));
    QSignalSpy back(view.get(), SIGNAL(back()));
    auto* card = text_item(qobject_cast<QQuickItem*>(view.get()), QStringLiteral("WindowServer"));
    QVERIFY(card);
    while (card != nullptr && card->objectName() != QStringLiteral("offenderCard")) card = card->parentItem();
    // The climb from the title ends at the card or, if no parent has that name, at null. This
    // second check catches the latter before the click uses it.
    QVERIFY(card);
    click(card);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.first().first().toString(), QStringLiteral(" com.apple.WindowServer <b>"));
    // A click on a card must not leave the surface as well.
    QCOMPARE(back.count(), 0);
}

void AdvancedHistoryViewTest::back_button_signals_back() {
    const auto view = load(inputs(ScenarioLibrary::advanced_history_detail("com.google.Chrome"), false));
    QVERIFY(view);
    QSignalSpy back(view.get(), SIGNAL(back()));
    QSignalSpy selected(view.get(), SIGNAL(selectOffender(QString)));
    auto* button = find_named(qobject_cast<QQuickItem*>(view.get()), QStringLiteral("backButton"));
    QVERIFY(button);
    // A real click on the button, so this also fails when something covers it or it lies outside
    // the window.
    click(button);
    QCOMPARE(back.count(), 1);
    QCOMPARE(selected.count(), 0);
}

void AdvancedHistoryViewTest::state_swaps_in_place_without_warnings() {
    const auto view = load(inputs(std::nullopt, true));
    QVERIFY(view);
    auto* root = qobject_cast<QQuickItem*>(view.get());
    // Set up after the load, which takes and reports its own warnings, so this one covers the
    // swaps alone.
    tembrix::test::WarningRecorder warnings;
    // The path covers list to detail, one detail straight to another, detail back to list, and
    // list to nothing. Loading stays true from the first load on, which is why the last step ends
    // in "loading" and not "unavailable".
    const std::vector<std::pair<QVariant, QString>> steps{
        {to_qml(ScenarioLibrary::advanced_history()), "list"},
        {to_qml(ScenarioLibrary::advanced_history_detail("com.google.Chrome")), "detail"},
        {to_qml(ScenarioLibrary::advanced_history_detail("com.apple.WindowServer")), "detail"},
        {to_qml(ScenarioLibrary::advanced_history()), "list"},
        {QVariant(), "loading"},
    };
    for (const auto& [history, state] : steps) {
        root->setProperty("advancedHistory", history);
        // Read straight after the property is set, without running the event loop: the state has
        // to follow its binding at once.
        QCOMPARE(root->property("shownState").toString(), state);
        QVERIFY(find_named(root, state + "View")->isVisible());
    }
    // The visible texts get time to catch up, unlike the state itself, which was already checked
    // inside the loop.
    QTRY_VERIFY_WITH_TIMEOUT(visible_texts(root).contains(QStringLiteral("Loading advanced history")), 10'000);
    QCOMPARE(warnings.take(), QStringList{});
}

void AdvancedHistoryViewTest::detail_without_metrics_or_insights() {
    auto history = ScenarioLibrary::advanced_history_detail("com.google.Chrome");
    history.selected_detail->metrics.clear();
    history.selected_detail->insight_lines.clear();
    // Five tags, of which the view shows the first three, in upper case.
    history.selected_detail->evidence_tags = {"one", "two", "three", "four", "five"};
    const auto view = load(inputs(history, false));
    QVERIFY(view);
    auto* root = qobject_cast<QQuickItem*>(view.get());
    auto* metrics = find_named(root, QStringLiteral("detailMetrics"));
    QVERIFY(metrics && metrics->isVisible());
    // Without metrics the block stays on screen with its title alone, while the read block below
    // goes away altogether.
    QCOMPARE(visible_texts(metrics), QStringList{QStringLiteral("METRICS")});
    auto* read = find_named(root, QStringLiteral("detailRead"));
    QVERIFY(read && !read->isVisible());
    QCOMPARE(visible_texts(find_named(root, QStringLiteral("evidenceTags"))),
             (QStringList{QStringLiteral("ONE"), QStringLiteral("TWO"), QStringLiteral("THREE")}));

    history.selected_detail->evidence_tags.clear();
    // The earlier view is still alive in the same window, so the search starts from this view's
    // own root and cannot find the other one's tags.
    const auto bare = load(inputs(history, false));
    QVERIFY(bare);
    QVERIFY(!find_named(qobject_cast<QQuickItem*>(bare.get()), QStringLiteral("evidenceTags"))->isVisible());
}

void AdvancedHistoryViewTest::long_engine_texts_stay_plain_and_inside() {
    // 490 letters without a break cannot wrap between words, and the markup at the end brings the
    // text to 502 characters.
    const std::string long_text = std::string(490, 'W') + " <img src=x>";
    // The counterpart with places to wrap: seven characters are added while the text is under 500,
    // which stops at 72 words and 504 characters.
    const std::string words = [] {
        std::string text;
        while (text.size() < 500) text += "growth ";
        return text;
    }();
    auto history = ScenarioLibrary::advanced_history();
    auto& offender = history.offenders[0];
    offender.title = long_text;
    offender.last_seen_text = long_text;
    offender.interpretation = words;
    offender.risk_label = long_text;
    offender.typicality_label = long_text;
    offender.evidence_tags = {long_text, long_text, long_text, long_text};
    history.offenders[1].title = "<img src=x>";

    auto detailed = ScenarioLibrary::advanced_history_detail("com.google.Chrome");
    auto& detail = *detailed.selected_detail;
    detail.title = long_text;
    detail.interpretation = long_text;
    detail.risk_label = long_text;
    detail.last_seen_text = long_text;
    detail.metrics = {{long_text, long_text}};
    detail.insight_lines = {long_text};

    // The braces copy both histories into the list, so all the long texts have to be in place
    // before this line.
    for (const auto& each : {history, detailed}) {
        const auto view = load(inputs(each, false));
        QVERIFY(view);
        auto* root = qobject_cast<QQuickItem*>(view.get());
        // Boxes mean something only after the layout has given the texts their sizes, so the
        // measuring waits until the content has a height.
        QTRY_VERIFY_WITH_TIMEOUT(root->property("contentHeight").toReal() > 0, 10'000);
        for (auto* text : texts_under(root)) {
            if (!text->isVisible()) continue;
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
            // Measured in the root's coordinates, so offsets of the cards and rows in between are
            // counted in.
            const QRectF box = text->mapRectToItem(root, QRectF(0, 0, text->width(), text->height()));
            // Half a pixel is allowed on the right for rounding: at a width of 388 a text may end
            // at 388.5 but not at 389. The left edge gets no such allowance.
            QVERIFY2(box.left() >= 0 && box.right() <= root->width() + 0.5,
                     qPrintable(QStringLiteral("%1 spans %2..%3").arg(text->property("text").toString().left(20)).arg(box.left()).arg(box.right())));
        }
    }

    // A program's name is read whole: on the list card the title wraps, as the summary's title
    // does in the detail.
    const auto list = load(inputs(history, false));
    auto* title = find_named(qobject_cast<QQuickItem*>(list.get()), QStringLiteral("offenderTitle"));
    QVERIFY(title);
    // More than one line shows that the title wrapped; not being truncated shows that the wrapping
    // was not cut short by an ellipsis.
    QVERIFY(title->property("lineCount").toInt() > 1);
    QVERIFY(!title->property("truncated").toBool());
    QVERIFY(text_item(qobject_cast<QQuickItem*>(list.get()), QStringLiteral("<img src=x>")));

    const auto opened = load(inputs(detailed, false));
    auto* summary = find_named(qobject_cast<QQuickItem*>(opened.get()), QStringLiteral("detailSummary"));
    // Looked up inside the summary, because other blocks of the detail can hold an item of the
    // same name.
    auto* summary_title = find_named(summary, QStringLiteral("blockTitle"));
    QVERIFY(summary_title);
    QVERIFY(summary_title->property("lineCount").toInt() > 1);
}

// Layouts round widths to whole pixels; a text given a width a fraction short of its own
// would lose its last letters to an ellipsis although the card has room.
void AdvancedHistoryViewTest::fitting_texts_are_not_elided() {
    const auto list = load(inputs(ScenarioLibrary::advanced_history(), false));
    QVERIFY(list);
    auto* list_root = qobject_cast<QQuickItem*>(list.get());
    for (const auto& text : {QStringLiteral("Chrome"), QStringLiteral("WindowServer"), QStringLiteral("LIVE NOW"),
                             QStringLiteral("6D AGO"), QStringLiteral("HISTORICAL WATCH")}) {
        // The lookup takes the first item with the text, so where a text occurs more than once its
        // first place in the tree is the one checked.
        auto* item = text_item(list_root, text);
        QVERIFY2(item, qPrintable(text));
        // Qt sets "truncated" when a text was elided, while the "text" property keeps the full
        // string. Finding the text is therefore no proof that all of it can be read.
        QVERIFY2(!item->property("truncated").toBool(), qPrintable(text));
    }
    const auto detail = load(inputs(ScenarioLibrary::advanced_history_detail("com.apple.WindowServer"), false));
    QVERIFY(detail);
    auto* detail_root = qobject_cast<QQuickItem*>(detail.get());
    for (const auto& text : {QStringLiteral("Critical incidents"), QStringLiteral("Peak score"),
                             QStringLiteral("Healthy samples on file")}) {
        auto* item = text_item(detail_root, text);
        QVERIFY2(item, qPrintable(text));
        QVERIFY2(!item->property("truncated").toBool(), qPrintable(text));
    }
}


// A run killed before its first capture belongs to no offender: the list shows it under the
// offender cards (or under the card that says there are none yet), with its program, when it
// started and why it failed, as plain text inside the card. A failed fetch hides it with the rest.
void AdvancedHistoryViewTest::failed_runs_show_under_the_list() {
    // Seven texts in reading order: the block's title, then name, start and reason for each of the
    // two runs. The second program's name is markup and has to appear letter for letter.
    const QStringList runs_texts{
        QStringLiteral("WRAPPED RUNS THAT FAILED"), QStringLiteral("slow leak"), QStringLiteral("STARTED 2M AGO"),
        QStringLiteral("The run was ended before it closed its session."), QStringLiteral("<b>npm</b>"),
        QStringLiteral("STARTED 3D AGO"), QStringLiteral("The command exited with status 3.")};

    auto ranked = ScenarioLibrary::advanced_history();
    ranked.failed_sessions = tembrix::test::two_failed_runs("<b>npm</b>");
    auto none_yet = empty_history();
    none_yet.failed_sessions = tembrix::test::two_failed_runs("<b>npm</b>");
    for (const auto& history : {ranked, none_yet}) {
        const auto view = load(inputs(history, false));
        QVERIFY(view);
        auto* root = qobject_cast<QQuickItem*>(view.get());
        auto* block = find_named(root, QStringLiteral("failedRuns"));
        QVERIFY(block && block->isVisible());
        QCOMPARE(visible_texts(block), runs_texts);
        const QStringList seen = visible_texts(root);
        // The last seven texts of the whole view must be the block's own, which places it below
        // everything else in both histories.
        QCOMPARE(seen.mid(seen.size() - runs_texts.size()), runs_texts);
        for (auto* text : texts_under(block)) QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
    }
    // The loaded view is a temporary that lives to the end of this full expression, long enough
    // for its texts to be read; they are copied out as strings.
    QVERIFY(visible_texts(qobject_cast<QQuickItem*>(load(inputs(none_yet, false)).get()))
                .contains(QStringLiteral("No recurring offenders yet")));

    // Long words wrap inside the card rather than leave it.
    auto long_run = ranked;
    // Neither text has a space, so staying inside the card takes breaking within a word.
    long_run.failed_sessions[0].title = std::string(300, 'W');
    long_run.failed_sessions[0].failure_reason = std::string(400, 'R');
    const auto wide = load(inputs(long_run, false));
    QVERIFY(wide);
    auto* wide_root = qobject_cast<QQuickItem*>(wide.get());
    for (auto* text : texts_under(find_named(wide_root, QStringLiteral("failedRuns")))) {
        if (!text->isVisible()) continue;
        const QRectF box = text->mapRectToItem(wide_root, QRectF(0, 0, text->width(), text->height()));
        QVERIFY2(box.left() >= 0 && box.right() <= wide_root->width() + 0.5,
                 qPrintable(QStringLiteral("%1 spans %2..%3").arg(text->property("text").toString().left(20)).arg(box.left()).arg(box.right())));
    }

    // The two ways to a hidden block: runs that are there under a failed fetch, and a history
    // without runs. The views are reached by reference, since a unique_ptr in a braced list cannot
    // be copied out.
    for (const auto& hidden : {load(inputs(ranked, false, QStringLiteral("timed out"))), load(inputs(empty_history(), false))}) {
        QVERIFY(hidden);
        auto* block = find_named(qobject_cast<QQuickItem*>(hidden.get()), QStringLiteral("failedRuns"));
        // The block has to exist and be invisible, so a renamed item fails here instead of passing
        // as hidden.
        QVERIFY(block && !block->isVisible());
    }
}

TEMBRIX_QTEST_MAIN(AdvancedHistoryViewTest)
#include "advanced_history_view_test.moc"
