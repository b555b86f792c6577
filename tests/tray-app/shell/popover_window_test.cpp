// The popover window: where it opens for each panel edge and how tall it may be, the view tree
// that exists only while it is open, Escape, and the card-shaped window without a compositor.
#include <QKeyEvent>
#include <QQuickItem>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "shell/desktop_queries.hpp"
#include "shell/popover_window.hpp"
#include "shell/scene_graph_choice.hpp"
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

Q_DECLARE_METATYPE(tembrix::app_ui::PanelEdge)

namespace {

const QUrl stand_in = QUrl::fromLocalFile(QStringLiteral(TEMBRIX_STAND_IN_ROOT));

// Rectangles that merely touch share no pixel and do not count as overlapping.
bool overlaps(const QRect& a, const QRect& b) { return a.intersects(b); }

// A polygon's region may gain or lose a pixel at its edges.
bool near(const QRect& a, const QRect& b) {
    // Each edge is compared by itself, so a rectangle may be off by one on both sides and still
    // pass.
    return std::abs(a.left() - b.left()) <= 1 && std::abs(a.top() - b.top()) <= 1 &&
           std::abs(a.right() - b.right()) <= 1 && std::abs(a.bottom() - b.bottom()) <= 1;
}

}  // namespace

class PopoverWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Screens with a panel on each edge; the usable area leaves the panel out.
    void opens_beside_the_icon_on_every_edge_data() {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<int>("content");
        QTest::addColumn<PanelEdge>("edge");
        QTest::addColumn<QRect>("expected");
        const QRect small(0, 0, 1024, 700);
        const QRect large(0, 0, 1600, 1000);
        // Centred on the icon the popover would run off the right side, so it is pushed back to 8
        // pixels from the edge: 1024 - 8 - 448 = 568. Its top, 28, is 4 pixels below the icon's
        // end at 24.
        QTest::newRow("top panel, short content") << small << QRect(0, 24, 1024, 676) << QRect(1000, 0, 24, 24)
                                                  << 300 << PanelEdge::Top << QRect(1024 - 8 - 448, 28, 448, 300);
        QTest::newRow("top panel, content taller than the screen")
            << small << QRect(0, 24, 1024, 676) << QRect(1000, 0, 24, 24) << 1500 << PanelEdge::Top
            << QRect(568, 28, 448, 700 - 8 - 28);
        // The icon's middle is 111, and 111 - 224 would be negative, so the left side stops at 8.
        // The popover ends at 969, which is 4 above the icon's top at 973, and the height is cut
        // from 1400 to 961.
        QTest::newRow("bottom panel, tall content stays above the icon")
            << large << QRect(0, 0, 1600, 970) << QRect(100, 973, 24, 24) << 1400 << PanelEdge::Bottom
            << QRect(8, 8, 448, 969 - 8);
        QTest::newRow("bottom panel, short content") << large << QRect(0, 0, 1600, 970) << QRect(800, 973, 24, 24)
                                                     << 400 << PanelEdge::Bottom << QRect(811 - 224, 969 - 400, 448, 400);
        // Beside a vertical panel the gap runs sideways: the icon ends at 27, so the popover
        // starts at 31. Centred on the icon it would reach below the screen, so it is moved up to
        // 700 - 8 - 500 = 192.
        QTest::newRow("left panel") << small << QRect(30, 0, 994, 700) << QRect(3, 650, 24, 24) << 500
                                    << PanelEdge::Left << QRect(31, 700 - 8 - 500, 448, 500);
        QTest::newRow("right panel, tall content") << large << QRect(0, 0, 1570, 1000) << QRect(1573, 20, 24, 24)
                                                   << 2000 << PanelEdge::Right << QRect(1569 - 448, 8, 448, 984);
        // Usable area and screen are equal here and give no hint, so the edge comes from the icon,
        // whose last row is the last row of the screen.
        QTest::newRow("panel that reserves nothing: nearest edge")
            << small << small << QRect(500, 676, 24, 24) << 300 << PanelEdge::Bottom
            << QRect(511 - 224, 672 - 300, 448, 300);
        // Without an icon the edge comes from the 30 rows missing from the usable area, and the
        // popover goes to the right with 8 pixels kept free above and below.
        QTest::newRow("no icon, panel at the bottom") << small << QRect(0, 0, 1024, 670) << QRect() << 900
                                                      << PanelEdge::Bottom << QRect(568, 8, 448, 670 - 16);
        QTest::newRow("no icon, no panel: top right") << large << large << QRect() << 300 << PanelEdge::Top
                                                      << QRect(1600 - 8 - 448, 8, 448, 300);
    }
    void opens_beside_the_icon_on_every_edge() {
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QRect, icon);
        QFETCH(int, content);
        QFETCH(PanelEdge, edge);
        QFETCH(QRect, expected);
        QCOMPARE(panel_edge(icon, screen, available), edge);
        const QRect placed = popover_geometry(icon, QSize(448, content), screen, available);
        QCOMPARE(placed, expected);
        // An empty icon rectangle intersects nothing, so this holds by itself in the rows without
        // an icon.
        QVERIFY(!overlaps(placed, icon));
        QVERIFY(available.contains(placed));
    }

    // Growing content never moves the popover over its icon, whatever the edge.
    void growing_content_grows_away_from_the_icon() {
        const QRect screen(0, 0, 1024, 700);
        const QRect available(0, 0, 1024, 670);
        const QRect icon(600, 673, 24, 24);
        const QRect before = popover_geometry(icon, QSize(448, 300), screen, available);
        const QRect after = popover_geometry(icon, QSize(448, 1200), screen, available);
        // Both end just above row 669, which is the icon's top of 673 less 4. The short one covers
        // rows 369 to 668; the tall one is capped at 661 and covers rows 8 to 668.
        QCOMPARE(after.bottom(), before.bottom());
        QVERIFY(after.height() > before.height());
        QVERIFY(!overlaps(after, icon));
    }

    void the_card_mask_is_the_rounded_card_inside_the_window() {
        // The card is taller than the window: it would reach down to 314, but the window ends at
        // 200, so the mask keeps 200 - 14 = 186 rows.
        const QRegion mask = rounded_card_region(QRectF(14, 14, 420, 300), 22, QSize(448, 200));
        QVERIFY(mask.contains(QPoint(224, 100)));
        QVERIFY(!mask.contains(QPoint(5, 100)));     // beside the card: the shadow's place
        QVERIFY(!mask.contains(QPoint(15, 15)));     // cut off by the rounded corner
        // The corner's rounding is over at x = 36, which is 14 + 22, so at 40 the card reaches its
        // full height again.
        QVERIFY(mask.contains(QPoint(40, 15)));
        QVERIFY(!mask.contains(QPoint(224, 199 + 1)));  // the card runs on below the window
        QVERIFY(near(mask.boundingRect(), QRect(14, 14, 420, 186)));
    }

    void software_rasterisers_are_recognised() {
        // The names are found anywhere in the text and in any letter case.
        for (const char* name : {"llvmpipe (LLVM 15.0.6, 256 bits)", "Softpipe", "Mesa swrast", "SWRAST"}) {
            QVERIFY2(is_software_rasterizer(name), name);
        }
        for (const char* name : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600", ""}) {
            QVERIFY2(!is_software_rasterizer(name), name);
        }
    }

    void x_screen_numbers_come_from_the_display_name() {
        QCOMPARE(x_screen_number(":0"), 0);
        QCOMPARE(x_screen_number(":1.2"), 2);
        // The host name has a dot of its own, so only a dot after the colon may introduce the
        // screen number.
        QCOMPARE(x_screen_number("host.example:10.1"), 1);
        // A screen part that is not a number falls back to 0, as does a missing one.
        QCOMPARE(x_screen_number(":0.x"), 0);
        QCOMPARE(x_screen_number(""), 0);
    }

    // The view tree exists only while the popover is open.
    void the_view_tree_lives_while_the_popover_is_open() {
        PopoverWindow popover(stand_in, {});
        QVERIFY(!popover.has_content());
        popover.show_anchored(QRect(1000, 0, 24, 24));
        QVERIFY(popover.has_content());
        // A QPointer turns null when its object is destroyed, so the check below shows that the
        // old tree is really gone and not just detached.
        QPointer<QQuickItem> first = popover.rootObject();
        popover.hide();
        // The tree need not be gone when hide() returns, so the test lets events run until it is.
        QTRY_VERIFY(!popover.has_content());
        QVERIFY(first.isNull());
        popover.toggle_anchored(QRect(1000, 0, 24, 24));
        QVERIFY(popover.isVisible());
        QVERIFY(popover.has_content());
        popover.toggle_anchored(QRect(1000, 0, 24, 24));
        QVERIFY(!popover.isVisible());
    }

    void the_window_follows_its_content_within_the_screen() {
        PopoverWindow popover(stand_in, {});
        popover.show_anchored(QRect());
        QCOMPARE(popover.size(), QSize(448, 160));
        const QRect available = popover.screen()->availableGeometry();
        popover.rootObject()->setProperty("implicitHeight", 5000);
        // 8 pixels stay free above and below, so content of 5000 is cut to the usable height less
        // 16.
        QTRY_COMPARE(popover.height(), available.height() - 16);
        QVERIFY(available.contains(popover.geometry()));
        popover.rootObject()->setProperty("implicitHeight", 300);
        QTRY_COMPARE(popover.height(), 300);
    }

    void escape_closes_the_popover_unless_a_detail_takes_it() {
        PopoverWindow popover(stand_in, {});
        popover.show_anchored(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        popover.rootObject()->setProperty("detailOpen", true);
        QTest::keyClick(&popover, Qt::Key_Escape);
        QCOMPARE(popover.rootObject()->property("escapesTaken").toInt(), 1);
        QVERIFY(popover.isVisible());
        popover.rootObject()->setProperty("detailOpen", false);
        QTest::keyClick(&popover, Qt::Key_Escape);
        QVERIFY(!popover.isVisible());
        // Other keys do nothing to the window.
        popover.show_anchored(QRect());
        QTest::keyClick(&popover, Qt::Key_A);
        QVERIFY(popover.isVisible());
    }

    // The offscreen platform composites nothing: the window is cut to the card.
    void without_a_compositor_the_window_is_the_card() {
        QVERIFY(!has_compositing_manager());
        PopoverWindow popover(stand_in, {});
        popover.show_anchored(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        // An empty mask means an uncut window in Qt, so the test waits until a cut has been set.
        QTRY_VERIFY(!popover.mask().isEmpty());
        // The card lies 14 pixels inside the window on each side: 448 - 28 = 420 and 160 - 28 =
        // 132. With a height of 400, as below, that makes 372.
        QVERIFY(near(popover.mask().boundingRect(), QRect(14, 14, 420, 132)));
        // This is the corner of the bounding rectangle, which the rounding cuts away; a plain
        // rectangular mask would contain it.
        QVERIFY(!popover.mask().contains(QPoint(14, 14)));
        // The cut follows the card as it grows.
        popover.rootObject()->setProperty("implicitHeight", 400);
        QTRY_VERIFY(near(popover.mask().boundingRect(), QRect(14, 14, 420, 372)));
    }
};

TEMBRIX_QTEST_MAIN(PopoverWindowTest)
#include "popover_window_test.moc"
