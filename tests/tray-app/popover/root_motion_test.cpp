// Geometry of the root view's section transitions: where each one starts or ends, the
// asymmetric pair of the pushed surfaces, the resting frame every transition arrives at, and the
// length of a change without a token.
#include <QtTest/QTest>

#include "popover_root_motion.hpp"
#include "qt_test_main.hpp"

using tembrix::app_ui::PopoverRootMotion;

// Calls frame() with a transition name, a progress from 0 (gone) to 1 (in place), whether the
// section is coming in, and its width and height.
class RootMotionTest : public QObject {
    Q_OBJECT

private slots:
    void gone_frame_data() {
        QTest::addColumn<QString>("transition");
        QTest::addColumn<bool>("inserting");
        QTest::addColumn<QVariantMap>("expected");
        // Opacity is 0 in each expected frame. The map comparison covers the keys as well, so a
        // field added to the real frame has to be added here.
        const auto frame = [](double x, double y, double scale, double origin_x, double origin_y) {
            return QVariantMap{{"x", x}, {"y", y}, {"opacity", 0.0}, {"scale", scale}, {"originX", origin_x},
                               {"originY", origin_y}};
        };
        // A 400 x 100 section.
        QTest::newRow("tooltip above its place") << "topEdge" << true << frame(0, -100, 1, 0, 0);
        // Edge transitions move by the section's full height: +100 is down, while the tooltip's
        // -100 is up.
        QTest::newRow("banner below its place") << "bottomEdge" << false << frame(0, 100, 1, 0, 0);
        QTest::newRow("recent findings 8 below, 0.99 at top centre") << "recentFindings" << true << frame(0, 8, 0.99, 200, 0);
        QTest::newRow("overlay 0.985 at the centre") << "overlay" << false << frame(0, 0, 0.985, 200, 50);
        // Coming in, it starts one width to the right (400) and scales about the middle of its
        // right edge, (400, 50).
        QTest::newRow("pushed surface comes from the trailing edge")
            << "pushedSurface" << true << frame(400, 0, 0.97, 400, 50);
        // Going out, it ends one width to the left and scales about the middle of its left edge,
        // (0, 50), shrinking less: 0.985 against 0.97.
        QTest::newRow("pushed surface leaves past the leading edge")
            << "pushedSurface" << false << frame(-400, 0, 0.985, 0, 50);
        QTest::newRow("live surface 10 below, both ways") << "liveSurface" << false << frame(0, 10, 0.985, 200, 0);
    }
    void gone_frame() {
        QFETCH(QString, transition);
        QFETCH(bool, inserting);
        QFETCH(QVariantMap, expected);
        QCOMPARE(PopoverRootMotion::frame(transition, 0, inserting, 400, 100), expected);
        // Every transition rests in place.
        const auto rest = PopoverRootMotion::frame(transition, 1, inserting, 400, 100);
        // The origin is not checked here: at scale 1 it has no effect on where the section is
        // drawn.
        QCOMPARE(rest["x"].toDouble(), 0.0);
        QCOMPARE(rest["y"].toDouble(), 0.0);
        QCOMPARE(rest["opacity"].toDouble(), 1.0);
        QCOMPARE(rest["scale"].toDouble(), 1.0);
    }

    void overshoot_and_unknown_names() {
        // A spring past its target keeps the opacity at 1.
        QCOMPARE(PopoverRootMotion::frame("liveSurface", 1.04, true, 400, 100)["opacity"].toDouble(), 1.0);
        // An empty name gives the resting frame even at progress 0.3, so a section without a
        // transition is never caught half faded or shifted.
        const auto still = PopoverRootMotion::frame("", 0.3, true, 400, 100);
        QCOMPARE(still["opacity"].toDouble(), 1.0);
        QCOMPARE(still["x"].toDouble(), 0.0);
        QCOMPARE(still["scale"].toDouble(), 1.0);
    }

    // Only the order of the lengths is fixed, not their values, so they can be tuned as long as
    // shellEmphasis stays longer than overlay and "detail" stays above zero.
    void durations() {
        QCOMPARE(PopoverRootMotion::duration(""), 0);
        QVERIFY(PopoverRootMotion::duration("detail") > 0);
        QVERIFY(PopoverRootMotion::duration("shellEmphasis") > PopoverRootMotion::duration("overlay"));
    }
};

TEMBRIX_QTEST_MAIN(RootMotionTest)
#include "root_motion_test.moc"
