/*
 * Loads popover QML components into a shown window, feeds them snapshots converted by to_qml, and
 * checks their texts, geometry, signals and attention state. Around each test function, and each
 * row of a table, init builds a warning recorder, an engine and a window, and cleanup takes them
 * down and fails the test if anything was recorded. Tests make their views through create and find
 * the inner items by object name. Clicks are sent to the window at scene positions, so they pass
 * through the same item stacking and tap handling as a user's.
 */
#include "app/qml_values.hpp"
#include "backend/scenario_library.hpp"
#include "qml_test_support.hpp"
#include "theme/appearance.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include "qt_test_main.hpp"

// Statically linked plugins are dropped by the linker unless something refers to them; these lines
// are that reference.
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using namespace tembrix::app_ui;
using tembrix::test::WarningRecorder;
using tembrix::test::create_component;
using tembrix::test::find_named;
using tembrix::test::visible_texts;

namespace {

const QString module = QStringLiteral("Tembrix.Popover");

// The id later names the pill, as in "pill:restart", and the default target equals the default key
// of critical_row, so row and action agree unless a test changes one.
ActionDescriptor action(std::string id, std::string label, std::string target = "app.crit") {
    return {std::move(id), std::move(label), ActionStyle::Warning, std::move(target)};
}

// The key is copied, not moved, into the row because both actions below use it again as their
// target. The designated initializers have to follow the declaration order of the fields.
FindingSnapshot critical_row(std::string key = "app.crit") {
    return FindingSnapshot{.key = key,
                           .title = "Runaway",
                           .rate = "+40.0 MB/min",
                           .sparkline_samples = {100, 300, 500, 700, 900, 1000, 990},
                           .confidence_pill_label = "High confidence",
                           .explanation = "Grows without pause.",
                           .ordered_actions = {action("select_detail", "Inspect", key), action("restart", "Restart Runaway", key)},
                           .verdict = FindingVerdict::CriticalRunaway,
                           .severity = FindingSeverity::Critical,
                           .exhaustion_estimate = std::nullopt,
                           .curvature_label = "Accelerating (+0.20)"};
}

// Walks the visual tree depth first, the root included, and lists each parent before its children.
// An empty prefix matches every item, named or not; a null root gives an empty list, so a failed
// cast shows up as a wrong count rather than a crash.
QList<QQuickItem*> items_named(QQuickItem* root, const QString& prefix) {
    QList<QQuickItem*> found;
    if (root == nullptr) return found;
    if (root->objectName().startsWith(prefix)) found << root;
    for (auto* child : root->childItems()) found << items_named(child, prefix);
    return found;
}

// Mouse events take whole window coordinates, so the item's local centre is mapped to the scene
// and rounded. The item must already have its final position, or the click lands elsewhere.
QPoint centre_of(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

}  // namespace

class SupportingRowsViewTest : public QObject {
    Q_OBJECT

    QQmlEngine* engine_ = nullptr;
    // Passed to create_component for each view; it exists only between init and cleanup.
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<WarningRecorder> warnings_;

    // The caller owns the result, so a view dies at the end of its test function, before cleanup
    // destroys the window and the engine. The result can be null, which is why callers check it
    // first. The width of 420 is what the overflow limits in the tests are counted from.
    std::unique_ptr<QObject> create(const QString& type, const QVariantMap& properties) {
        auto object = create_component(*engine_, module, type, properties, window_.get());
        if (auto* item = qobject_cast<QQuickItem*>(object.get())) item->setWidth(420);
        return object;
    }

private slots:
    void init() {
        // The recorder comes first so that messages raised while the engine and the window are
        // made count too.
        warnings_ = std::make_unique<WarningRecorder>();
        engine_ = new QQmlEngine(this);
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(460, 900);
        window_->show();
        // Clicks need a window that is really on screen, so the test does not start until it is
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The window goes before the engine, and the messages are taken after both, so a warning
    // raised during teardown also fails the test. The recorder has to be read before it is reset.
    void cleanup() {
        window_.reset();
        delete engine_;
        engine_ = nullptr;
        const auto messages = warnings_->take();
        warnings_.reset();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    void loads_with_every_scenario_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("all clear") << "all_clear";
        QTest::newRow("suspect") << "suspect";
        QTest::newRow("multi-row suspect") << "multi_row_suspect";
        QTest::newRow("detail opened") << "detail_opened";
    }
    void loads_with_every_scenario() {
        QFETCH(QString, name);
        // Only the names from the table have an entry; at() throws for a name that was added to
        // one place and not the other.
        const std::map<QString, const PopoverSnapshot*> scenarios{
            {"all_clear", &ScenarioLibrary::all_clear()},
            {"suspect", &ScenarioLibrary::suspect()},
            {"multi_row_suspect", &ScenarioLibrary::multi_row_suspect()},
            {"detail_opened", &ScenarioLibrary::detail_opened()}};
        const auto& snapshot = *scenarios.at(name);
        QVariantList supporting;
        // Row 0 is the leading finding and is not a supporting one. Starting at 1 also covers a
        // snapshot without rows, where the loop simply does not run.
        for (std::size_t i = 1; i < snapshot.rows.size(); ++i) supporting << to_qml(snapshot.rows[i]);

        auto section = create("SupportingFindingsSection", {{"rows", supporting}});
        QVERIFY(section);
        QCOMPARE(items_named(qobject_cast<QQuickItem*>(section.get()), "supportingFindingRow:").size(), supporting.size());

        auto summary = create("SupportingFindingsSummary", {{"findings", supporting}});
        QVERIFY(summary);
        auto* summary_item = qobject_cast<QQuickItem*>(summary.get());
        QCOMPARE(summary_item->isVisible(), !supporting.isEmpty());
        if (!supporting.isEmpty()) {
            // One finding reads "1 other suspect", two read "2 other suspects"; without findings
            // the summary is hidden and asks for no height, so it leaves no gap in a layout.
            QVERIFY(visible_texts(summary_item).contains(
                QString::number(supporting.size()) + (supporting.size() == 1 ? " other suspect" : " other suspects")));
        } else {
            QCOMPARE(summary_item->implicitHeight(), 0.0);
        }

        // Every row is tried as a card, the leading one too, since the card must cope with any
        // finding.
        for (const auto& row : snapshot.rows) {
            auto card = create("SupportingFindingRow", {{"row", to_qml(row)}});
            QVERIFY(card);
            const auto texts = visible_texts(qobject_cast<QQuickItem*>(card.get()));
            QVERIFY(texts.contains(QString::fromStdString(row.title)));
            QVERIFY(texts.contains(QString::fromStdString(row.rate)));
        }
    }

    // Titles are names any local program chooses: markup shows as its characters, and long
    // texts stay inside the card.
    void engine_texts_are_plain_and_contained_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("other");
        QTest::newRow("markup") << "<img src=x>" << "<b>bold</b>";
        // 500 letters without a space offer no place to wrap, while the next row can break at any
        // word; the two reach different layout paths.
        QTest::newRow("500 characters") << QString(500, 'W') << QString(500, 'm');
        QTest::newRow("500 characters with spaces") << QString("word ").repeated(100) << QString("long ").repeated(100);
    }
    void engine_texts_are_plain_and_contained() {
        QFETCH(QString, title);
        QFETCH(QString, other);
        auto row = critical_row();
        row.title = title.toStdString();
        row.rate = other.toStdString();
        row.confidence_pill_label = other.toStdString();
        row.explanation = other.toStdString();
        row.curvature_label = other.toStdString();
        row.ordered_actions = {action("custom", other.toStdString()), action("other", other.toStdString())};
        auto card = create("SupportingFindingRow", {{"row", to_qml(row)}});
        QVERIFY(card);
        auto* root = qobject_cast<QQuickItem*>(card.get());

        auto* title_item = find_named(root, "title");
        // The stored text must equal the title exactly, so escaping the markup would fail here as
        // well as rendering it.
        QCOMPARE(title_item->property("text").toString(), title);
        QCOMPARE(title_item->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(find_named(root, "explanation")->property("lineCount").toInt() <= 2);

        // Every text ends inside the card's padded content.
        for (auto* text : items_named(root, "")) {
            // QQuickText is a private Qt class, so it is recognised by its class name instead of a
            // cast. Hidden texts are skipped because they take no part in what is drawn.
            if (!text->inherits("QQuickText") || !text->isVisible()) continue;
            QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
            const QRectF box = text->mapRectToItem(root, QRectF(0, 0, text->width(), text->height()));
            // The card keeps 14 units of padding on the right and half a unit is allowed for
            // rounding: at a width of 420 a text may end at 406.5 at most.
            QVERIFY2(box.right() <= root->width() - 14 + 0.5, qPrintable(text->objectName() + " overflows"));
        }

        auto summary = create("SupportingFindingsSummary", {{"findings", QVariantList{to_qml(row), to_qml(critical_row("b"))}}});
        auto* summary_root = qobject_cast<QQuickItem*>(summary.get());
        auto* detail = find_named(summary_root, "summaryDetail");
        // The summary joins the titles with a comma, the long or marked-up one first, then the
        // default title of the second row.
        QCOMPARE(detail->property("text").toString(), title + ", Runaway");
        QVERIFY(detail->mapRectToItem(summary_root, QRectF(0, 0, detail->width(), detail->height())).right() <= 420 - 11 + 0.5);
    }

    void clicks_reach_the_right_callback() {
        auto row = critical_row();
        // A pending action is named by its id and its target key joined with "::", so the same
        // action on another finding stays tappable.
        auto card = create("SupportingFindingRow", {{"row", to_qml(row)}, {"pendingActions", QStringList{"restart::app.crit"}}});
        QVERIFY(card);
        auto* root = qobject_cast<QQuickItem*>(card.get());
        // These signals are declared in QML and have no C++ member to point at, so the spies use
        // the string form.
        QSignalSpy opened(card.get(), SIGNAL(openDetail(QString)));
        QSignalSpy dispatched(card.get(), SIGNAL(dispatchAction(QVariant)));

        auto* inspect = find_named(root, "pill:select_detail");
        auto* restart = find_named(root, "pill:restart");
        QVERIFY(inspect && restart);
        QCOMPARE(visible_texts(inspect), QStringList{"Inspect"});
        // The label is "Restart Runaway", yet the pill is expected to read only "Restart", without
        // the title the card already shows.
        QCOMPARE(visible_texts(restart), QStringList{"Restart"});
        QVERIFY(find_named(restart, "pillProgress")->isVisible());
        QVERIFY(!find_named(inspect, "pillProgress")->isVisible());
        QCOMPARE(restart->opacity(), 0.92);

        // A pending pill swallows the tap: no action, no detail.
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre_of(find_named(restart, "pillTitle")));
        QCOMPARE(dispatched.count(), 0);
        QCOMPARE(opened.count(), 0);

        // The pill without a pending action dispatches once and keeps the tap to itself, so the
        // card below it does not open the detail too.
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre_of(find_named(inspect, "pillTitle")));
        QCOMPARE(dispatched.count(), 1);
        QCOMPARE(dispatched[0][0].toMap()["id"].toString(), QStringLiteral("select_detail"));
        QCOMPARE(dispatched[0][0].toMap()["targetKey"].toString(), QStringLiteral("app.crit"));
        QCOMPARE(opened.count(), 0);

        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre_of(find_named(root, "explanation")));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened[0][0].toString(), QStringLiteral("app.crit"));
    }

    // The card is critical and highlighted, so it starts with criticalAttention. Losing the
    // highlight switches it to criticalRowBreathing, and losing the critical severity ends both.
    // Rises take time and are polled; drops are compared directly, which proves they happen within
    // setProperty.
    void critical_attention_rises_once_per_trigger() {
        auto card = create("SupportingFindingRow", {{"row", to_qml(critical_row())}, {"highlightedKeys", QStringList{"app.crit"}}});
        QVERIFY(card);
        QCOMPARE(card->property("attentionMotion").toString(), QStringLiteral("criticalAttention"));
        QTRY_COMPARE_WITH_TIMEOUT(card->property("raise").toDouble(), 1.0, 10000);
        auto* border = find_named(qobject_cast<QQuickItem*>(card.get()), "cardBorder");
        // The border of a QML rectangle is a grouped object, so its width is read through a
        // QObject pointer.
        QCOMPARE(qvariant_cast<QObject*>(border->property("border"))->property("width").toDouble(), 1.5);
        QCOMPARE(qvariant_cast<QColor>(card->property("look").toMap()["border"]).alphaF(), 0.68f);

        // The escalation ends: it drops at once and rises again with the breathing curve.
        card->setProperty("highlightedKeys", QStringList{});
        QCOMPARE(card->property("raise").toDouble(), 0.0);
        QCOMPARE(card->property("attentionMotion").toString(), QStringLiteral("criticalRowBreathing"));
        QCOMPARE(card->property("look").toMap()["borderWidth"].toDouble(), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(card->property("raise").toDouble(), 1.0, 10000);

        // No longer critical: attention off, without animation, and it stays off.
        auto calm = critical_row();
        // Only the severity changes and the verdict stays CriticalRunaway, so this also shows that
        // attention follows the severity.
        calm.severity = FindingSeverity::Suspect;
        card->setProperty("row", to_qml(calm));
        QCOMPARE(card->property("raise").toDouble(), 0.0);
        QCOMPARE(card->property("attentionMotion").toString(), QString());
        QCOMPARE(card->property("look").toMap()["cardScale"].toDouble(), 1.0);
    }

    // A new snapshot updates each card in place: a kept key keeps its card.
    void section_keeps_cards_by_key() {
        auto a = critical_row("app.a");
        auto b = critical_row("app.b");
        auto section = create("SupportingFindingsSection", {{"rows", QVariantList{to_qml(a), to_qml(b)}}});
        QVERIFY(section);
        auto* root = qobject_cast<QQuickItem*>(section.get());
        // A QPointer turns null when its item is deleted, which tells a card that was updated from
        // one that was destroyed and made anew.
        QPointer<QQuickItem> card_a = find_named(root, "supportingFindingRow:app.a");
        QPointer<QQuickItem> card_b = find_named(root, "supportingFindingRow:app.b");
        QVERIFY(card_a && card_b);
        QSignalSpy opened(section.get(), SIGNAL(openDetail(QString)));

        b.title = "Renamed";
        // Renames one row and swaps both in a single update, so matching by position would show up
        // as a wrong card or text.
        section->setProperty("rows", QVariantList{to_qml(b), to_qml(a)});
        QVERIFY(card_a && card_b);
        QCOMPARE(find_named(root, "supportingFindingRow:app.b"), card_b.data());
        QVERIFY(visible_texts(card_b).contains("Renamed"));
        QTRY_VERIFY_WITH_TIMEOUT(card_b->y() < card_a->y(), 5000);

        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre_of(find_named(card_a, "explanation")));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened[0][0].toString(), QStringLiteral("app.a"));

        section->setProperty("rows", QVariantList{to_qml(a)});
        // The removed card need not be gone when setProperty returns, so its deletion is waited
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(card_b.isNull(), 5000);
        QVERIFY(card_a);
    }

    void summary_opens_the_first_finding() {
        auto summary = create("SupportingFindingsSummary",
                              {{"findings", QVariantList{to_qml(critical_row("first")), to_qml(critical_row("second"))}}});
        QVERIFY(summary);
        auto* root = qobject_cast<QQuickItem*>(summary.get());
        QSignalSpy opened(summary.get(), SIGNAL(openDetail(QString)));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(visible_texts(root), (QStringList{"2 other suspects", "Runaway, Runaway"}));
        QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre_of(find_named(root, "summaryDetail")));
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened[0][0].toString(), QStringLiteral("first"));
    }

    // Drawing has no value to compare, so the check is that the line loads with its 64-unit width
    // and that cleanup finds no warning under either appearance.
    void sparkline_draws_under_both_appearances() {
        for (const auto appearance : {tembrix::theme::Appearance::Light, tembrix::theme::Appearance::Dark}) {
            tembrix::theme::force_appearance(appearance);
            auto line = create("Sparkline", {{"samples", QVariantList{200, 260, 500}}, {"tint", QColor(Qt::red)}});
            QVERIFY(line);
            QCOMPARE(qobject_cast<QQuickItem*>(line.get())->implicitWidth(), 64.0);
        }
        // The forced appearance is set outside this test object, so it is cleared here rather than
        // left at Dark for later tests.
        tembrix::theme::force_appearance(std::nullopt);
    }
};

TEMBRIX_QTEST_MAIN(SupportingRowsViewTest)
#include "supporting_rows_view_test.moc"
