/*
 * Takes the sparkline math stage by stage: thinning a history to a target count, scaling it into a
 * band from 0.08 to 0.92, placing it in a frame, and reading samples out of QML values. A slot
 * ending in _data fills a table, and Qt Test then runs the slot of the same name once per row. The
 * last test has no table and reaches the same points through SparklineLogic, the way QML gets
 * them.
 */
#include "sparkline.hpp"

#include <QPointF>
#include <QVariantList>
#include <QtTest/QTest>

#include <cstdint>
#include <numeric>
#include <vector>
#include "qt_test_main.hpp"

using namespace tembrix::app_ui;

namespace {

using Samples = std::vector<std::uint16_t>;

// 0, 1, 2, ...: a simplified list of these is the list of the indexes it kept.
Samples indexes(int count) {
    // The count must not be negative, which would convert to a huge size, nor above 65536, where
    // the 16-bit values wrap and stop being indexes.
    Samples out(static_cast<std::size_t>(count));
    std::iota(out.begin(), out.end(), std::uint16_t{0});
    return out;
}

// Fixed decimals turn tiny floating-point differences into equal text, and a failed comparison
// prints the whole list.
QString rounded(const std::vector<double>& values) {
    QStringList out;
    for (const double v : values) out << QString::number(v, 'f', 4);
    return out.join(' ');
}

QString rounded(const std::vector<QPointF>& points) {
    QStringList out;
    for (const auto& p : points) out << QStringLiteral("%1,%2").arg(p.x(), 0, 'f', 2).arg(p.y(), 0, 'f', 2);
    return out.join(' ');
}

}  // namespace

// Lets the tables carry Samples inside a QVariant; the macro has to stand at global scope.
Q_DECLARE_METATYPE(Samples)

class SparklineTest : public QObject {
    Q_OBJECT

private slots:
    // The indexes kept from n samples with the view's target of six.
    void kept_indexes_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<Samples>("kept");
        QTest::newRow("none") << 0 << Samples{};
        QTest::newRow("one") << 1 << Samples{0};
        QTest::newRow("six, all") << 6 << indexes(6);
        // The expected indexes fit i * (n - 1) / 5 rounded to the nearest: seven samples give 0,
        // 1.2, 2.4, 3.6, 4.8 and 6, so 0, 1, 2, 4, 5, 6 stay and index 3 falls out.
        QTest::newRow("seven drops the middle") << 7 << Samples{0, 1, 2, 4, 5, 6};
        QTest::newRow("eight") << 8 << Samples{0, 1, 3, 4, 6, 7};
        QTest::newRow("ten, halves away from zero") << 10 << Samples{0, 2, 4, 5, 7, 9};
        QTest::newRow("eleven") << 11 << Samples{0, 2, 4, 6, 8, 10};
        QTest::newRow("twelve") << 12 << Samples{0, 2, 4, 7, 9, 11};
        QTest::newRow("hundred") << 100 << Samples{0, 20, 40, 59, 79, 99};
    }
    void kept_indexes() {
        QFETCH(int, count);
        QFETCH(Samples, kept);
        QCOMPARE(simplified_samples(indexes(count), sparkline_point_count), kept);
    }

    // Targets the view never asks for still give an answer without failing.
    void unusual_targets_data() {
        QTest::addColumn<int>("target");
        QTest::addColumn<Samples>("kept");
        QTest::newRow("zero") << 0 << Samples{};
        QTest::newRow("negative") << -3 << Samples{};
        // A target of one leaves no gap to spread the history over, so the even spacing has no
        // divisor and the first sample is the answer.
        QTest::newRow("one keeps the first") << 1 << Samples{0};
        QTest::newRow("two keeps both ends") << 2 << Samples{0, 9};
        QTest::newRow("more than there are") << 40 << indexes(10);
    }
    void unusual_targets() {
        QFETCH(int, target);
        QFETCH(Samples, kept);
        QCOMPARE(simplified_samples(indexes(10), target), kept);
    }

    // The expected values fit the distance above the minimum divided by the range, or by 1 when
    // the range is 0, then clamped to 0.08 to 0.92. In the rising history the range is 300, so 260
    // gives 60 / 300 = 0.2 unchanged, while 200 gives 0 and is lifted to 0.08.
    void normalized_data() {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<QString>("values");
        QTest::newRow("empty is the single value 500") << Samples{} << "0.0800";
        QTest::newRow("single sample") << Samples{730} << "0.0800";
        QTest::newRow("flat history lies at the bottom") << Samples(6, 300)
                                                         << "0.0800 0.0800 0.0800 0.0800 0.0800 0.0800";
        QTest::newRow("range of exactly one is its own divisor") << Samples{0, 1} << "0.0800 0.9200";
        QTest::newRow("full range") << Samples{0, 1000} << "0.0800 0.9200";
        QTest::newRow("rising history") << Samples{200, 200, 260, 320, 410, 500}
                                        << "0.0800 0.0800 0.2000 0.4000 0.7000 0.9200";
        QTest::newRow("falling history keeps its order") << Samples{1000, 500, 0} << "0.9200 0.5000 0.0800";
        QTest::newRow("long rise starts lowest, ends highest") << indexes(50)
                                                               << "0.0800 0.2041 0.4082 0.5918 0.7959 0.9200";
        QTest::newRow("values above the per-mille range") << Samples{65535, 0} << "0.9200 0.0800";
    }
    void normalized() {
        QFETCH(Samples, samples);
        QFETCH(QString, values);
        QCOMPARE(rounded(simplified_normalized(samples)), values);
    }

    // Points in the supporting row's 64 x 18 frame.
    void points_data() {
        // x spreads the points evenly, 64 / 5 = 12.8 apart. y grows downward and leaves 2 units
        // free at top and bottom: a value of 0.2 lies at 2 + (18 - 4) * (1 - 0.2) = 13.2.
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<QString>("points");
        QTest::newRow("six points span the frame")
            << Samples{200, 200, 260, 320, 410, 500} << 64.0 << 18.0
            << "0.00,14.88 12.80,14.88 25.60,13.20 38.40,10.40 51.20,6.20 64.00,3.12";
        QTest::newRow("empty draws one point and no line") << Samples{} << 64.0 << 18.0 << "0.00,14.88";
        QTest::newRow("two points reach the right edge") << Samples{0, 1000} << 64.0 << 18.0 << "0.00,14.88 64.00,3.12";
        QTest::newRow("other frame") << Samples{0, 10, 20} << 100.0 << 44.0 << "0.00,38.80 50.00,22.00 100.00,5.20";
    }
    void points() {
        QFETCH(Samples, samples);
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(QString, points);
        QCOMPARE(rounded(sparkline_points(samples, width, height)), points);
    }

    // QML hands over any list; only whole numbers in the 16-bit range become samples.
    void qml_samples_data() {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<Samples>("samples");
        QTest::newRow("numbers") << QVariant(QVariantList{120, 340.0, quint64(1000)}) << Samples{120, 340, 1000};
        QTest::newRow("out of range and fractions dropped")
            << QVariant(QVariantList{-1, 70000, 2.5, 7}) << Samples{7};
        // "12" could be converted to a number and is still dropped: the type decides, not what the
        // text could be read as.
        QTest::newRow("texts dropped") << QVariant(QVariantList{"12", QString("x"), 3}) << Samples{3};
        QTest::newRow("not a list") << QVariant() << Samples{};
    }
    void qml_samples() {
        QFETCH(QVariant, input);
        QFETCH(Samples, samples);
        QCOMPARE(sparkline_samples_of(input), samples);
    }

    void qml_points_are_the_same_points() {
        const auto points = SparklineLogic::points(QVariantList{0, 1000}, 64, 18);
        QCOMPARE(points.size(), 2);
        QCOMPARE(points[1].toPointF(), QPointF(64, 3.12));
    }
};

// The class sits in a .cpp file, so the moc output for its Q_OBJECT is included below, after the
// full class definition.
TEMBRIX_QTEST_MAIN(SparklineTest)
#include "sparkline_test.moc"
