/*
 * Checks that a list model turns a whole new list into row-by-row inserts, removals, moves and
 * data changes, so views keep their delegates. Lists are written as short "key=value" strings,
 * turned into maps for the model and read back as strings to compare. The main test runs once per
 * table row: it fills the model, attaches persistent indexes and signal spies, then sets the
 * second list and checks signals and rows. The remaining tests cover where a row's key comes from
 * and what happens when the key member changes.
 */
#include "keyed_list_model.hpp"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QStringList>
#include <QVariantMap>
#include <QtTest/QTest>
#include "qt_test_main.hpp"

using tembrix::app_ui::KeyedListModel;

namespace {

// "key=value" per item: a map {key, value}; a bare word is a map with the value "v".
QVariantList items_of(const QStringList& entries) {
    QVariantList out;
    for (const auto& entry : entries) {
        const auto parts = entry.split('=');
        // An entry without '=' splits into one part, so value(1, "v") falls back to the default:
        // "a" becomes {a, v} and "a=2" becomes {a, 2}. Only the first two parts are read, so an
        // entry may hold at most one '='.
        out.push_back(QVariantMap{{"key", parts[0]}, {"value", parts.value(1, "v")}});
    }
    return out;
}

QStringList specs_of(const KeyedListModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const auto item = model.data(model.index(row), KeyedListModel::ItemRole).toMap();
        // The value is written out even when it is the default, so a bare "a" reads back as "a=v";
        // the expected list must be expanded the same way before comparing.
        out << item["key"].toString() + "=" + item["value"].toString();
    }
    return out;
}

// "key#n" for the n-th occurrence of each key: the identity the model keeps rows by.
QStringList identities(const QStringList& entries) {
    QStringList out;
    QHash<QString, int> seen;
    for (const auto& entry : entries) {
        const auto key = entry.section('=', 0, 0);
        // A key not seen before starts at 0 in the hash, and the post-increment numbers its later
        // occurrences: "a", "a=2", "b" give a#0, a#1, b#0. The value plays no part, so a row whose
        // value changes keeps its identity.
        out << key + "#" + QString::number(seen[key]++);
    }
    return out;
}

QString key_at(const QPersistentModelIndex& index) {
    return index.isValid() ? index.data(KeyedListModel::KeyRole).toString() : QStringLiteral("<gone>");
}

}  // namespace

class KeyedListModelTest : public QObject {
    Q_OBJECT

private slots:
    // Each case applies `next` over `before` and counts the model's signals. Every row that
    // stays keeps its persistent index (its delegate), and the model is never reset.
    void applies_in_place_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed");
        // Two new rows count as 2 because the model signals each row separately, not one range.
        QTest::newRow("first fill") << QStringList{} << QStringList{"a", "b"} << 2 << 0 << 0 << 0;
        QTest::newRow("unchanged is silent") << QStringList{"a", "b"} << QStringList{"a", "b"} << 0 << 0 << 0 << 0;
        QTest::newRow("insert in the middle") << QStringList{"a", "c"} << QStringList{"a", "b", "c"} << 1 << 0 << 0 << 0;
        QTest::newRow("insert at the front") << QStringList{"b", "c"} << QStringList{"a", "b", "c"} << 1 << 0 << 0 << 0;
        QTest::newRow("remove") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << 0 << 1 << 0 << 0;
        QTest::newRow("empty out") << QStringList{"a", "b"} << QStringList{} << 0 << 2 << 0 << 0;
        QTest::newRow("swap") << QStringList{"a", "b"} << QStringList{"b", "a"} << 0 << 0 << 1 << 0;
        QTest::newRow("last to first") << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"} << 0 << 0 << 1 << 0;
        // Three moves suffice for four rows: d, c and b each go to their place in turn, which
        // leaves a last without a move of its own.
        QTest::newRow("reverse") << QStringList{"a", "b", "c", "d"} << QStringList{"d", "c", "b", "a"} << 0 << 0 << 3 << 0;
        QTest::newRow("value change") << QStringList{"a=1", "b=1"} << QStringList{"a=1", "b=2"} << 0 << 0 << 0 << 1;
        QTest::newRow("move and change") << QStringList{"a=1", "b=1"} << QStringList{"b=2", "a=1"} << 0 << 0 << 1 << 1;
        // a and c go, leaving b, d; d moves ahead of b; e and f come in; b's value turns from 1 to
        // 2. The length stays 4, so this row also covers a count that must not be announced as
        // changed.
        QTest::newRow("everything at once") << QStringList{"a", "b=1", "c", "d"} << QStringList{"d", "e", "b=2", "f"}
                                            << 2 << 2 << 1 << 1;
        QTest::newRow("duplicate keys all shown") << QStringList{"a"} << QStringList{"a", "a=2", "b"} << 2 << 0 << 0 << 0;
        // The surviving a=1 is a#0 in both lists, so only a#1 is removed. Dropping the first row
        // instead would also cost a data change, from 2 to 1.
        QTest::newRow("duplicate dropped from the end") << QStringList{"a=1", "a=2"} << QStringList{"a=1"} << 0 << 1 << 0 << 0;
        QTest::newRow("duplicates keep their order of occurrence") << QStringList{"a=1", "b", "a=2"}
                                                                   << QStringList{"b", "a=1", "a=2"} << 0 << 0 << 1 << 0;
    }
    void applies_in_place() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, next);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);

        KeyedListModel model;
        // Attached before the first fill, so the tester checks the model's consistency during both
        // updates and reports a breach as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.set_items(items_of(before));
        QCOMPARE(model.count(), before.size());

        // A persistent index per row, to follow each kept row through the update.
        std::vector<std::pair<QString, QPersistentModelIndex>> tracked;
        const auto before_ids = identities(before);
        for (int row = 0; row < model.rowCount(); ++row) tracked.emplace_back(before_ids[row], QPersistentModelIndex(model.index(row)));

        // The spies start only after the first fill, so its inserts are not counted with those of
        // the update under test.
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy items_changed(&model, &KeyedListModel::items_changed);
        QSignalSpy count_changed(&model, &KeyedListModel::count_changed);

        model.set_items(items_of(next));

        QStringList expected;
        for (const auto& entry : next) expected << (entry.contains('=') ? entry : entry + "=v");
        QCOMPARE(specs_of(model), expected);
        QCOMPARE(inserts.count(), inserted);
        QCOMPARE(removes.count(), removed);
        QCOMPARE(moves.count(), moved);
        QCOMPARE(changes.count(), changed);
        QCOMPARE(resets.count(), 0);
        // However many rows change, one update announces itself once, and an identical list not at
        // all.
        QCOMPARE(items_changed.count(), inserted + removed + moved + changed > 0 ? 1 : 0);
        // Only the length matters here: two inserts and two removals in a four-row list leave the
        // count signal silent.
        QCOMPARE(count_changed.count(), before.size() != next.size() ? 1 : 0);
        const auto next_ids = identities(next);
        for (const auto& [id, index] : tracked) {
            const auto position = next_ids.indexOf(id);
            if (position < 0) {
                QVERIFY(!index.isValid());
            } else {
                // In the "everything at once" case, the index of b goes from row 1 to row 2 and
                // that of d from row 3 to row 0.
                QCOMPARE(index.row(), position);
                // The row number alone could match by chance, so the key behind the index is
                // compared too. Cutting at '#' drops the occurrence number, which means test keys
                // must not contain '#'.
                QCOMPARE(key_at(index), id.section('#', 0, 0));
            }
        }
    }

    void reads_keys_from_the_named_member_or_the_value() {
        KeyedListModel model;
        model.set_key_member("id");
        // The map also carries "key", to show that the named member wins over it; the second item
        // is no map, so its own text serves as the key.
        model.set_items({QVariantMap{{"id", "restart"}, {"key", "x"}}, QStringLiteral("plain")});
        QCOMPARE(model.data(model.index(0), KeyedListModel::KeyRole).toString(), QStringLiteral("restart"));
        QCOMPARE(model.data(model.index(1), KeyedListModel::KeyRole).toString(), QStringLiteral("plain"));
        QCOMPARE(model.count(), 2);
        QCOMPARE(model.items().size(), 2);
        // Row 5 is past the two items, and reading it must give an invalid QVariant.
        QVERIFY(!model.data(model.index(5), KeyedListModel::ItemRole).isValid());
        QCOMPARE(model.roleNames().value(KeyedListModel::ItemRole), QByteArray("item"));
    }

    void rekeying_keeps_every_item() {
        KeyedListModel model;
        // Both items share the id "1", so switching the key member makes distinct keys collide;
        // neither row may be lost or merged.
        model.set_items({QVariantMap{{"key", "a"}, {"id", "1"}}, QVariantMap{{"key", "b"}, {"id", "1"}}});
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.set_key_member("id");
        QCOMPARE(model.count(), 2);
        QCOMPARE(model.data(model.index(1), KeyedListModel::KeyRole).toString(), QStringLiteral("1"));
        QCOMPARE(resets.count(), 0);
    }
};

TEMBRIX_QTEST_MAIN(KeyedListModelTest)
#include "keyed_list_model_test.moc"
