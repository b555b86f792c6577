#include "snapshot_hold.hpp"

#include <algorithm>
#include <array>

#include <QJSValue>
#include <QStringList>
#include <QVariantList>

namespace tembrix::app_ui {
namespace {

QVariant plain(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

bool absent(const QVariant& value) {
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

bool is_map(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

bool is_list(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool is_number(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

const QString& key_member() {
    static const QString name = QStringLiteral("key");
    return name;
}

// Two records stand for different things when one of their naming members differs.
bool same_identity(const QVariantMap& shown, const QVariantMap& incoming) {
    static const QStringList names{key_member(), QStringLiteral("id"), QStringLiteral("targetKey")};
    return std::ranges::all_of(names, [&](const QString& name) {
        return !shown.contains(name) || !incoming.contains(name) || plain(shown[name]) == plain(incoming[name]);
    });
}

QVariantMap map_in_shown_layout(const QVariantMap& shown, const QVariantMap& incoming) {
    if (!same_identity(shown, incoming)) return shown;
    QVariantMap merged = shown;
    for (auto it = incoming.cbegin(); it != incoming.cend(); ++it) {
        merged.insert(it.key(), in_shown_layout(shown.value(it.key()), it.value()));
    }
    return merged;
}

bool keyed_records(const QVariantList& list) {
    return std::ranges::all_of(list, [](const QVariant& element) {
        const QVariant value = plain(element);
        return is_map(value) && value.toMap().contains(key_member());
    });
}

QVariantList list_in_shown_layout(const QVariantList& shown, const QVariantList& incoming) {
    if (!incoming.isEmpty() && std::ranges::all_of(incoming, [](const QVariant& e) { return is_number(plain(e)); })) {
        return incoming;
    }
    QVariantList merged;
    merged.reserve(shown.size());
    if (!shown.isEmpty() && !incoming.isEmpty() && keyed_records(shown) && keyed_records(incoming)) {
        for (const auto& element : shown) {
            const QVariant key = plain(element).toMap().value(key_member());
            const auto found = std::ranges::find_if(
                incoming, [&](const QVariant& candidate) { return plain(candidate).toMap().value(key_member()) == key; });
            merged.push_back(found == incoming.end() ? element : in_shown_layout(element, *found));
        }
        return merged;
    }
    if (shown.size() != incoming.size()) return shown;
    for (qsizetype i = 0; i < shown.size(); ++i) merged.push_back(in_shown_layout(shown[i], incoming[i]));
    return merged;
}

// The members of an answer that grow above the controls a person aims at.
const std::array<QStringList, 1>& growing_members() {
    static const std::array<QStringList, 1> paths{
        QStringList{QStringLiteral("snapshot"), QStringLiteral("selectedDetail"), QStringLiteral("timeline")}};
    return paths;
}

// `incoming` with the member at `path` in the shape of the shown one, while every record on the
// way stands for the same thing on both sides.
QVariantMap with_member_as_shown(QVariantMap incoming, const QVariantMap& shown, QStringList path) {
    const QString name = path.takeFirst();
    if (!incoming.contains(name) || !shown.contains(name)) return incoming;
    if (path.isEmpty()) {
        incoming.insert(name, in_shown_layout(shown.value(name), incoming.value(name)));
        return incoming;
    }
    const QVariant inner_in = plain(incoming.value(name));
    const QVariant inner_shown = plain(shown.value(name));
    if (!is_map(inner_in) || !is_map(inner_shown) || !same_identity(inner_shown.toMap(), inner_in.toMap())) {
        return incoming;
    }
    incoming.insert(name, with_member_as_shown(inner_in.toMap(), inner_shown.toMap(), std::move(path)));
    return incoming;
}

}  // namespace

QVariantMap answer_in_shown_layout(const QVariantMap& shown, const QVariantMap& incoming) {
    QVariantMap value = incoming;
    for (const auto& path : growing_members()) value = with_member_as_shown(std::move(value), shown, path);
    return value;
}

QVariant in_shown_layout(const QVariant& shown_value, const QVariant& incoming_value) {
    const QVariant shown = plain(shown_value);
    const QVariant incoming = plain(incoming_value);
    if (absent(shown) != absent(incoming)) return shown;
    if (is_map(shown) && is_map(incoming)) return map_in_shown_layout(shown.toMap(), incoming.toMap());
    if (is_list(shown) && is_list(incoming)) return list_in_shown_layout(shown.toList(), incoming.toList());
    // A record or a list that turns into something else is a change of layout too.
    if (is_map(shown) || is_map(incoming) || is_list(shown) || is_list(incoming)) return shown;
    return incoming;
}

std::optional<QVariantMap> SnapshotHoldState::offer(const QVariantMap& value) {
    const bool answers = std::exchange(answer_coming_, false);
    if (shown_ && *shown_ == value) {
        waiting_.reset();
        return std::nullopt;
    }
    // The first value is shown wherever the pointer is: there is nothing to keep in place yet.
    if (!shown_ || !pointer_inside_) {
        waiting_.reset();
        shown_ = value;
        return value;
    }
    if (answers) {
        QVariantMap answer = answer_in_shown_layout(*shown_, value);
        if (answer == value) {
            waiting_.reset();
        } else {
            waiting_ = value;
        }
        if (answer == *shown_) return std::nullopt;
        shown_ = std::move(answer);
        return shown_;
    }
    QVariantMap in_place = in_shown_layout(*shown_, value).toMap();
    if (in_place == value) {
        waiting_.reset();
    } else {
        waiting_ = value;
    }
    if (in_place == *shown_) return std::nullopt;
    shown_ = std::move(in_place);
    return shown_;
}

std::optional<QVariantMap> SnapshotHoldState::set_pointer_inside(bool inside) {
    pointer_inside_ = inside;
    if (inside) return std::nullopt;
    // Out of the popover nothing is aimed at.
    return show_waiting();
}

std::optional<QVariantMap> SnapshotHoldState::user_acted() { return show_waiting(); }

std::optional<QVariantMap> SnapshotHoldState::show_waiting() {
    if (!waiting_) return std::nullopt;
    shown_ = std::move(*waiting_);
    waiting_.reset();
    return shown_;
}

SnapshotHold::SnapshotHold(QObject* parent) : QObject(parent) {}

void SnapshotHold::set_incoming(const QVariantMap& value) {
    incoming_ = value;
    emit incoming_changed();
    const bool was_holding = state_.holding();
    apply(state_.offer(value), was_holding);
}

void SnapshotHold::set_pointer_inside(bool inside) {
    if (inside == state_.pointer_inside()) return;
    const bool was_holding = state_.holding();
    const auto value = state_.set_pointer_inside(inside);
    emit pointer_inside_changed();
    apply(value, was_holding);
}

void SnapshotHold::set_answer_serial(int serial) {
    if (serial == answer_serial_) return;
    answer_serial_ = serial;
    state_.answer_coming();
    emit answer_serial_changed();
}

void SnapshotHold::userActed() {
    const bool was_holding = state_.holding();
    apply(state_.user_acted(), was_holding);
}

void SnapshotHold::apply(const std::optional<QVariantMap>& value, bool was_holding) {
    if (value) {
        shown_ = *value;
        emit shown_changed();
    }
    if (was_holding != state_.holding()) emit holding_changed();
}

}  // namespace tembrix::app_ui
