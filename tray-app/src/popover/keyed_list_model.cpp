/*
 * Brings the held rows to a new list by the smallest visible steps, announcing each removal,
 * insertion, move and value change to the views as it happens. Both setters end in the same path:
 * `rows_of` gives each item an identity made of its key and its occurrence number, and `apply`
 * edits `rows_` until it matches. Each structural edit of `rows_` sits between its begin and end
 * call, which Qt needs to keep delegates and persistent indexes right.
 */
#include "keyed_list_model.hpp"

#include "app/qml_values.hpp"

#include <algorithm>

#include <QHash>
#include <QVariantMap>

namespace tembrix::app_ui {

namespace {


}  // namespace

KeyedListModel::KeyedListModel(QObject* parent) : QAbstractListModel(parent) {}

QVariantList KeyedListModel::items() const {
    QVariantList out;
    out.reserve(static_cast<qsizetype>(rows_.size()));
    for (const auto& row : rows_) out.push_back(row.value);
    return out;
}

void KeyedListModel::set_items(const QVariantList& items) { apply(rows_of(items)); }

void KeyedListModel::set_key_member(const QString& member) {
    if (member == key_member_) return;
    key_member_ = member;
    emit key_member_changed();
    // The new member name must be stored first, because `rows_of` reads it while it computes the
    // keys again.
    apply(rows_of(items()));
}

std::vector<KeyedListModel::Row> KeyedListModel::rows_of(const QVariantList& items) const {
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(items.size()));
    QHash<QString, int> seen;
    for (const auto& item : items) {
        const QVariant value = plain_qml_value(item);
        const QString key = value.typeId() == QMetaType::QVariantMap ? value.toMap().value(key_member_).toString()
                                                                      : value.toString();
        // `seen[key]` starts at zero, so the keys a, b, a become (a, 0), (b, 0), (a, 1). No two
        // rows of one list share an identity, which `apply` relies on.
        rows.push_back(Row{key, seen[key]++, value});
    }
    return rows;
}

// The lists are a handful of rows, so the searches below are plain linear scans.
void KeyedListModel::apply(std::vector<Row> next) {
    const auto same_identity = [](const Row& a, const Row& b) { return a.key == b.key && a.occurrence == b.occurrence; };
    const auto old_count = rows_.size();
    bool changed = false;

    // Rows whose identity is gone, from the back so that the remaining indexes stay valid.
    for (auto i = rows_.size(); i-- > 0;) {
        const bool kept = std::ranges::any_of(next, [&](const Row& row) { return same_identity(row, rows_[i]); });
        if (kept) continue;
        const int at = static_cast<int>(i);
        beginRemoveRows(QModelIndex(), at, at);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
        changed = true;
    }

    // Every position in turn: the row that belongs there is either further down (moved up to
    // it) or new (inserted); rows before the position are already final.
    for (std::size_t i = 0; i < next.size(); ++i) {
        // Old rows A, B, C and new rows C, A: B has been removed, leaving A, C. At position 0, C
        // is found at 1 and moved up, giving C, A, and position 1 then already fits.
        const auto found = std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(i), rows_.end(),
                                        [&](const Row& row) { return same_identity(row, next[i]); });
        const int at = static_cast<int>(i);
        if (found == rows_.end()) {
            beginInsertRows(QModelIndex(), at, at);
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::move(next[i]));
            endInsertRows();
            changed = true;
            continue;
        }
        const auto from = static_cast<std::size_t>(found - rows_.begin());
        if (from != i) {
            // The search starts at `i`, so a move is always upwards and the destination lies
            // before the source, as `beginMoveRows` requires. The rotation shifts the rows between
            // them down by one and keeps their order.
            beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(), at);
            std::rotate(rows_.begin() + static_cast<std::ptrdiff_t>(i), found, found + 1);
            endMoveRows();
            changed = true;
        }
        if (rows_[i].value != next[i].value) {
            rows_[i].value = std::move(next[i].value);
            emit dataChanged(index(at), index(at), {ItemRole});
            changed = true;
        }
    }

    // The count is compared over the whole pass, so one removal balanced by one insertion emits
    // only `items_changed`. Both signals wait until the rows are final.
    if (rows_.size() != old_count) emit count_changed();
    if (changed) emit items_changed();
}

int KeyedListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ItemRole: return row.value;
    case KeyRole: return row.key;
    default: return {};
    }
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
    return {{ItemRole, QByteArrayLiteral("item")}, {KeyRole, QByteArrayLiteral("key")}};
}

}  // namespace tembrix::app_ui
