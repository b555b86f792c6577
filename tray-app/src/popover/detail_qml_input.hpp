// Reading the values that QML hands to the footer, timeline and detail logic singletons. A JS
// array or object reaches a Q_INVOKABLE as a QJSValue; the readers want plain variants.
#pragma once

#include <QJSValue>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "app/qml_values.hpp"

namespace tembrix::app_ui {

[[nodiscard]] inline QVariant plain_qml_value(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

// Undefined and null mean "nothing to show yet" (a view before its first snapshot), which is
// not a fault; a value that does not read as the record is, and is reported once per call.
template <typename Reader>
[[nodiscard]] auto read_qml_record(const QVariant& value, Reader reader, const char* what)
    -> std::optional<decltype(from_qml(value, reader))> {
    const QVariant plain = plain_qml_value(value);
    if (!plain.isValid() || plain.isNull()) return std::nullopt;
    try {
        return from_qml(plain, reader);
    } catch (const std::exception& error) {
        qWarning("TembrixUIApp: unreadable %s from a view: %s", what, error.what());
        return std::nullopt;
    }
}

[[nodiscard]] inline QStringList qml_string_list(const QVariant& value) { return plain_qml_value(value).toStringList(); }

}  // namespace tembrix::app_ui
