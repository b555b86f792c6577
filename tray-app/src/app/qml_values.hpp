// Snapshot records as QML reads them. Every record that the models can write as JSON becomes a
// plain QVariantMap (objects), QVariantList (arrays), QString, bool, qint64/quint64 or double,
// under the same member names as the engine's snapshot, so a view reads `row.title` or
// `incident.nextAction.label`. Absent optional members stay absent (undefined in QML).
//
// The way back exists for the views' decision functions: a Q_INVOKABLE that receives such a
// value reads it into the model record with the models' own strict readers.
#pragma once

#include <QStringList>
#include <QVariant>
#include <QtGlobal>

#include <exception>
#include <optional>

#include "models/decode.hpp"
#include "models/shared_records.hpp"  // every record's write_json, for to_qml

namespace tembrix::app_ui {

[[nodiscard]] QVariant to_qml_value(const OrderedJson& json);
[[nodiscard]] Json from_qml_value(const QVariant& value);

// Any record with a `write_json` overload in the models.
template <typename Record>
[[nodiscard]] QVariant to_qml(const Record& record) {
    return to_qml_value(write_json(record));
}

// A JS array or object reaches a Q_INVOKABLE as a QJSValue; the readers want plain variants.
[[nodiscard]] QVariant plain_qml_value(const QVariant& value);
[[nodiscard]] inline QStringList qml_string_list(const QVariant& value) { return plain_qml_value(value).toStringList(); }

// Reads a QML value back into a record with one of the models' readers (`read_finding`,
// `read_action_descriptor`, ...). Throws `DecodeFailure` when the value does not fit.
template <typename Reader>
[[nodiscard]] auto from_qml(const QVariant& value, Reader reader) {
    return reader(from_qml_value(value), Path());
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

}  // namespace tembrix::app_ui
