// KeyedListModel: a list model for QML views whose rows keep their identity across snapshots.
//
// Assign a new list to `items` and the model brings its rows to that list in place: rows whose
// key is gone are removed, new keys are inserted, kept keys are moved to their new place, and a
// kept row whose value differs is reported with dataChanged. The model is never reset, so a
// delegate (and whatever animation state it holds) lives exactly as long as its key is listed.
//
//     Repeater {
//         model: KeyedListModel { items: root.rows; keyMember: "key" }
//         delegate: SomeRow { required property var item; row: item }
//     }
//
// Each item is any QML value. The key of a map (JS object) is its member `keyMember` ("key" by
// default) as text; the key of any other value is the value itself as text. When a list holds
// one key more than once, the n-th occurrence is matched with the n-th occurrence of the
// previous list, so every item is still shown and none is lost.
//
// Roles: `item` (the whole value) and `key` (its key), besides the usual `index`.
#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QString>
#include <QVariant>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

namespace tembrix::app_ui {

// Qt 6.4 describes no item model base class to QML's tooling, so qmllint could not resolve
// KeyedListModel's ancestry; this anonymous registration of the base class fills the gap.
struct AbstractItemModelForeign {
    Q_GADGET
    QML_FOREIGN(QAbstractItemModel)
    QML_ANONYMOUS
};

class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList items READ items WRITE set_items NOTIFY items_changed)
    Q_PROPERTY(QString keyMember READ key_member WRITE set_key_member NOTIFY key_member_changed)
    Q_PROPERTY(int count READ count NOTIFY count_changed)

public:
    enum Role { ItemRole = Qt::UserRole + 1, KeyRole };

    explicit KeyedListModel(QObject* parent = nullptr);

    [[nodiscard]] QVariantList items() const;
    // Applies `items` in place (see above); signals nothing when the list is unchanged.
    void set_items(const QVariantList& items);
    [[nodiscard]] QString key_member() const { return key_member_; }
    // Re-keys the current items; rows whose key changes are removed and inserted again.
    void set_key_member(const QString& member);
    [[nodiscard]] int count() const { return static_cast<int>(rows_.size()); }

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void items_changed();
    void key_member_changed();
    void count_changed();

private:
    struct Row {
        QString key;
        int occurrence = 0;  // how many earlier items of the list share the key
        QVariant value;
    };

    [[nodiscard]] std::vector<Row> rows_of(const QVariantList& items) const;
    void apply(std::vector<Row> next);

    QString key_member_ = QStringLiteral("key");
    std::vector<Row> rows_;
};

}  // namespace tembrix::app_ui
