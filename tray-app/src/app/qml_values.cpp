/*
 * Converts recursively in both directions between JSON trees and the QVariant trees QML works
 * with. Each object or array branch calls its own converter again for its members, so nesting is
 * followed to the leaves. On the way back every level first passes through plain_qml_value, so a
 * JS value wrapped inside a list or map is unpacked just like one at the top.
 */
#include "app/qml_values.hpp"

#include <QJSValue>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace tembrix::app_ui {

QVariant to_qml_value(const OrderedJson& json) {
    switch (json.type()) {
    case OrderedJson::value_t::object: {
        QVariantMap map;
        // QVariantMap sorts by key, so the member order that OrderedJson keeps is lost here.
        for (const auto& [key, member] : json.items()) map.insert(QString::fromStdString(key), to_qml_value(member));
        return map;
    }
    case OrderedJson::value_t::array: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(json.size()));
        for (const auto& element : json) list.push_back(to_qml_value(element));
        return list;
    }
    case OrderedJson::value_t::string: return QString::fromStdString(json.get<std::string>());
    case OrderedJson::value_t::boolean: return json.get<bool>();
    case OrderedJson::value_t::number_integer: return QVariant::fromValue(json.get<qint64>());
    case OrderedJson::value_t::number_unsigned: return QVariant::fromValue(json.get<quint64>());
    case OrderedJson::value_t::number_float: return json.get<double>();
    // JSON null lands here and becomes an invalid QVariant; from_qml_value turns that back into
    // null.
    default: return {};
    }
}

QVariant plain_qml_value(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

Json from_qml_value(const QVariant& input) {
    const QVariant value = plain_qml_value(input);
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const auto map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) object[it.key().toStdString()] = from_qml_value(it.value());
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json array = Json::array();
        for (const auto& element : value.toList()) array.push_back(from_qml_value(element));
        return array;
    }
    case QMetaType::QString: return value.toString().toStdString();
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong: return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // QML numbers are doubles; whole ones go back as integers so integer members still read.
        const double number = value.toDouble();
        if (number == static_cast<double>(static_cast<qint64>(number)) && std::abs(number) < 9.0e15) {
            // The sign picks the integer type: 3.0 goes back as unsigned 3, -2.0 as signed -2,
            // while 2.5 fails the whole-number test and stays a double.
            return number >= 0 ? Json(static_cast<std::uint64_t>(number)) : Json(static_cast<std::int64_t>(number));
        }
        return number;
    }
    // Invalid variants and types without a case above become JSON null instead of raising an error
    // here.
    default: return nullptr;
    }
}

}  // namespace tembrix::app_ui
