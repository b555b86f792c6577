/*
 * Tests the verdict help page from its catalog of texts to the window on screen. The logic tests
 * pass hand-made or parsed catalogs to verdict_help_blocks and compare the order, the captions and
 * the texts. The window tests go through load_window, which creates the QML window on the shared
 * engine, waits until it is exposed and turns any recorded warning into a failure. They then walk
 * the item tree and compare its texts, fonts, colours and scroll size with the expected ones.
 */
#include "verdict_help_view.hpp"

#include "theme/appearance.hpp"
#include "theme/palette.hpp"
#include "theme/type_tokens.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>
#include "qt_test_main.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)

using tembrix::app_ui::VerdictHelpBlock;
using tembrix::app_ui::VerdictHelpLine;
using tembrix::app_ui::VerdictHelpView;
using tembrix::app_ui::VerdictTooltip;
using tembrix::app_ui::VerdictTooltipCatalog;

namespace {

// Each tooltip is stored under its own id, so key and id cannot disagree in a test catalog.
VerdictTooltipCatalog catalog_of(std::initializer_list<VerdictTooltip> tooltips) {
    VerdictTooltipCatalog catalog;
    for (const auto& each : tooltips) catalog.tooltips.emplace(each.id, each);
    return catalog;
}

// The texts are built from the id, so a mix-up between entries or fields would show:
// entry("watch") has the title "watch title" and the posture "watch posture".
VerdictTooltip entry(const std::string& id, const std::string& wrong = "w") {
    return {id, id + " title", id + " meaning", wrong, id + " posture"};
}

QStringList ids_of(const std::vector<VerdictHelpBlock>& blocks) {
    QStringList ids;
    for (const auto& block : blocks) ids << block.id;
    return ids;
}

// Any warning while a view loads is a fault of the view: the handler records them all.
QStringList* recorded_warnings = nullptr;
// Qt takes a plain function pointer as message handler, so the target list is reached through the
// global pointer. Debug and info messages are dropped, and nothing is recorded while the pointer
// is null.
void record_warning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg && recorded_warnings) recorded_warnings->push_back(message);
}

// The visible texts of a window, in the order the page lays them out.
void collect_texts(const QQuickItem* item, QStringList& texts) {
    // The class is matched by name because QQuickText is declared only in Qt's private headers;
    // its text is read as a property for the same reason. A parent is visited before its children,
    // so a heading comes ahead of what it contains.
    const auto text = item->property("text");
    if (item->inherits("QQuickText")) texts.push_back(text.toString());
    for (const auto* child : item->childItems()) collect_texts(child, texts);
}

// Depth-first search that returns the first match, the starting item included, or null. Subclasses
// match too, since inherits() looks at the whole class chain.
const QQuickItem* find_item(const QQuickItem* item, const char* class_name) {
    if (item->inherits(class_name)) return item;
    for (const auto* child : item->childItems()) {
        if (const auto* found = find_item(child, class_name)) return found;
    }
    return nullptr;
}

}  // namespace

// Lets a catalog be held in a QVariant and used as a column of the test data table. The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(VerdictTooltipCatalog)

class VerdictHelpTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the first test. The QML modules are found under this resource path,
    // so it must be set before any window is loaded.
    void initTestCase() { engine_.addImportPath(QStringLiteral("qrc:/qt/qml")); }
    void blocks_data();
    void blocks();
    void lines_carry_upper_case_captions_and_catalog_texts_unchanged();
    void window_shows_bundled_texts_without_warnings();
    void window_with_empty_catalog_shows_heading_alone();
    void window_draws_in_the_theme_tokens();
    void long_texts_wrap_and_the_page_scrolls();

private:
    // Creates the window over `view` (the bundled catalog when null) and fails on any warning.
    std::unique_ptr<QQuickWindow> load_window(VerdictHelpView* view);

    // Shared by all window tests. The windows are locals of the test functions, so they are gone
    // before the engine is destroyed.
    QQmlEngine engine_;
};

void VerdictHelpTest::blocks_data() {
    QTest::addColumn<VerdictTooltipCatalog>("catalog");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("empty") << VerdictTooltipCatalog{} << QStringList{};
    // Entries are given in reverse, and verdicts missing from the catalog leave no empty block
    // behind.
    QTest::newRow("only two, suspect first")
        << catalog_of({entry("criticalRunaway"), entry("suspect")}) << QStringList{"suspect", "criticalRunaway"};
    // The resource lists the sections from last to first, so neither insertion nor file order can
    // produce the expected result by chance.
    QTest::newRow("fixed order whatever the resource order")
        << VerdictTooltipCatalog::parse("[criticalRunaway]\ntitle=c\nmeaning=m\nwrong=w\nposture=p\n"
                                        "[probable]\ntitle=p\nmeaning=m\nwrong=w\nposture=p\n"
                                        "[suspect]\ntitle=s\nmeaning=m\nwrong=w\nposture=p\n"
                                        "[watch]\ntitle=w\nmeaning=m\nwrong=w\nposture=p\n")
        << QStringList{"watch", "suspect", "probable", "criticalRunaway"};
    // Ids must match exactly: "Watch" differs in case and " watch" by a leading space, so of the
    // four entries only "probable" gets a block.
    QTest::newRow("other ids never shown")
        << catalog_of({entry("normal"), entry("Watch"), entry(" watch"), entry("probable")})
        << QStringList{"probable"};
}

void VerdictHelpTest::blocks() {
    QFETCH(VerdictTooltipCatalog, catalog);
    QFETCH(QStringList, ids);
    QCOMPARE(ids_of(tembrix::app_ui::verdict_help_blocks(catalog)), ids);
}

void VerdictHelpTest::lines_carry_upper_case_captions_and_catalog_texts_unchanged() {
    // Markup, repeated spaces, an ampersand and an empty field each have to come through
    // untouched.
    const VerdictTooltip tooltip{"watch", "<b>Watch</b>", "grows   slowly", "", "wait & see"};
    const auto blocks = tembrix::app_ui::verdict_help_blocks(catalog_of({tooltip}));
    QCOMPARE(blocks.size(), std::size_t{1});
    QCOMPARE(blocks[0].title, QStringLiteral("<b>Watch</b>"));
    // The empty text still gets its line, so a block keeps three lines in a fixed order whatever
    // the catalog leaves blank.
    const std::vector<VerdictHelpLine> expected{{"MEANS", "grows   slowly"}, {"FALSE POSITIVE", ""}, {"POSTURE", "wait & see"}};
    QVERIFY(blocks[0].lines == expected);
}

std::unique_ptr<QQuickWindow> VerdictHelpTest::load_window(VerdictHelpView* view) {
    QStringList warnings;
    // The pointer refers to a local list, so each way out must reset it and restore the previous
    // handler. The handler goes in before the component is created, to catch messages from loading
    // as well.
    recorded_warnings = &warnings;
    const auto previous = qInstallMessageHandler(record_warning);
    QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/qt/qml/Tembrix/Popover/VerdictHelpWindow.qml")));
    if (component.isError()) {
        qInstallMessageHandler(previous);
        recorded_warnings = nullptr;
        // qFail is called directly because the QFAIL macro returns without a value, which does not
        // fit a function that returns a pointer. Callers have to check for null themselves.
        QTest::qFail(qPrintable(component.errorString()), __FILE__, __LINE__);
        return nullptr;
    }
    QVariantMap initial;
    // The property is set only when a view is given; with null it is left out, so the window keeps
    // its own default.
    if (view) initial.insert(QStringLiteral("view"), QVariant::fromValue(view));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(initial));
    // Two smart pointers briefly hold the same object. If the cast succeeds, the first one must
    // release it or it would be deleted twice; if the cast fails, the first one still deletes it.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(object.get()));
    if (window) {
        object.release();
        window->show();
        // A window that does not appear within ten seconds is added to the warnings, so it fails
        // through the same path below.
        if (!QTest::qWaitForWindowExposed(window.get(), 10'000)) warnings.push_back(QStringLiteral("window never exposed"));
    }
    qInstallMessageHandler(previous);
    recorded_warnings = nullptr;
    if (!component.errors().isEmpty()) warnings.push_back(component.errorString());
    if (!warnings.isEmpty()) {
        QTest::qFail(qPrintable(warnings.join(u'\n')), __FILE__, __LINE__);
        // Leaving with null also destroys the window, so no test goes on with a view that gave
        // warnings.
        return nullptr;
    }
    return window;
}

void VerdictHelpTest::window_shows_bundled_texts_without_warnings() {
    const auto window = load_window(nullptr);
    QVERIFY(window);
    QCOMPARE(window->title(), QStringLiteral("What do the verdicts mean?"));
    QCOMPARE(window->width(), 560);
    QCOMPARE(window->height(), 520);

    QStringList expected{QStringLiteral("What do the verdicts mean?")};
    // The expected texts come from the same block logic the tests above check, so a change of
    // wording in the bundled catalog does not break this comparison, but a lost or reordered text
    // does.
    for (const auto& block : tembrix::app_ui::verdict_help_blocks(VerdictTooltipCatalog::bundled())) {
        expected << block.title;
        for (const auto& line : block.lines) expected << line.label << line.text;
    }
    // One heading plus four verdicts with seven texts each, a title and three pairs of caption and
    // text, makes 29. This also fails if the bundled catalog lacks a verdict.
    QCOMPARE(expected.size(), qsizetype{1 + 4 * 7});
    QStringList shown;
    collect_texts(window->contentItem(), shown);
    QCOMPARE(shown, expected);
}

void VerdictHelpTest::window_with_empty_catalog_shows_heading_alone() {
    // Declared before the window so that it is destroyed after it: the window is handed only a
    // pointer to this view.
    VerdictHelpView view(VerdictTooltipCatalog{});
    const auto window = load_window(&view);
    QVERIFY(window);
    QStringList shown;
    collect_texts(window->contentItem(), shown);
    QCOMPARE(shown, QStringList{QStringLiteral("What do the verdicts mean?")});
}

// The text items of a window, depth first.
static void collect_text_items(QQuickItem* item, QList<QQuickItem*>& items) {
    if (item->inherits("QQuickText")) items.push_back(item);
    for (auto* child : item->childItems()) collect_text_items(child, items);
}

void VerdictHelpTest::window_draws_in_the_theme_tokens() {
    using tembrix::theme::Appearance;
    using tembrix::theme::PaletteToken;
    // Dark is forced for this test only, whatever the desktop says.
    struct ForcedDark {
        // Takes effect before the window is loaded, so the first colours it resolves are already
        // the dark ones.
        ForcedDark() { tembrix::theme::force_appearance(Appearance::Dark); }
        // Runs even when a failed QCOMPARE returns early, so the forced appearance does not leak
        // into the next test.
        ~ForcedDark() { tembrix::theme::force_appearance(std::nullopt); }
    } forced;
    VerdictHelpView view(catalog_of({entry("watch")}));
    const auto window = load_window(&view);
    QVERIFY(window);
    // Compared as 8-bit channels: QML hands colours back with float rounding of their own.
    const auto dark = [](PaletteToken token) { return tembrix::theme::palette_pair(token).dark.rgba(); };
    const auto color_of = [](const QQuickItem* item) { return item->property("color").value<QColor>().rgba(); };
    QCOMPARE(window->color().rgba(), dark(PaletteToken::shell));

    QList<QQuickItem*> texts;
    collect_text_items(window->contentItem(), texts);
    QCOMPARE(texts.size(), 8);  // heading, title, three captions with their texts
    // The indexes follow the tree order: 0 is the heading, 1 the block title, 2 its first caption
    // and 3 the text of that caption, "watch meaning".
    QCOMPARE(texts[0]->property("font").value<QFont>().weight(), QFont::DemiBold);
    QCOMPARE(color_of(texts[0]), dark(PaletteToken::neutralText));
    QCOMPARE(texts[1]->property("font").value<QFont>(), tembrix::theme::TembrixType::title());
    QCOMPARE(color_of(texts[1]), dark(PaletteToken::neutralText));
    const auto* caption = texts[2];
    // Size and weight are compared separately here, as the caption is expected to be DemiBold at
    // the size of the caption token.
    QCOMPARE(caption->property("font").value<QFont>().pixelSize(), tembrix::theme::TembrixType::caption().pixelSize());
    QCOMPARE(caption->property("font").value<QFont>().weight(), QFont::DemiBold);
    QCOMPARE(color_of(caption), dark(PaletteToken::mutedText));
    // The fading sits in the item's opacity and not in the colour, which is why the colour above
    // can equal the plain token.
    QCOMPARE(caption->opacity(), 0.86);
    QCOMPARE(texts[3]->property("font").value<QFont>(), tembrix::theme::TembrixType::body());
    QCOMPARE(color_of(texts[3]), dark(PaletteToken::mutedText));
}

void VerdictHelpTest::long_texts_wrap_and_the_page_scrolls() {
    std::string words;
    // 400 times five characters gives 2000 for each of the three fields, with spaces at which the
    // lines can break.
    for (int i = 0; i < 400; ++i) words += "leak ";
    VerdictHelpView view(catalog_of({{"watch", "Watch", words, words, words}, entry("suspect")}));
    const auto window = load_window(&view);
    QVERIFY(window);
    const auto* page = find_item(window->contentItem(), "QQuickFlickable");
    QVERIFY(page);
    // Wrapped, the texts keep to the window's width and make the page taller than the window.
    QTRY_VERIFY_WITH_TIMEOUT(page->property("contentHeight").toReal() > page->height(), 10'000);
    // Equal widths mean there is nothing to scroll sideways; an unwrapped text would have widened
    // the content.
    QCOMPARE(page->property("contentWidth").toReal(), qreal(window->width()));
}

// The moc include has to follow the class, because the generated code needs its full definition.
TEMBRIX_QTEST_MAIN(VerdictHelpTest)
#include "verdict_help_test.moc"
