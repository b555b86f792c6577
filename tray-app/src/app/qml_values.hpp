// Snapshot records as QML reads them. Every record that the models can write as JSON becomes a
// plain QVariantMap (objects), QVariantList (arrays), QString, bool, qint64/quint64 or double,
// under the same member names as the engine's snapshot, so a view reads `row.title` or
// `incident.nextAction.label`. Absent optional members stay absent (undefined in QML).
//
// The way back exists for the views' decision functions: a Q_INVOKABLE that receives such a
// value reads it into the model record with the models' own strict readers.
#pragma once

#include <QVariant>

#include "models/decode.hpp"

namespace tembrix::app_ui {

[[nodiscard]] QVariant to_qml_value(const OrderedJson& json);
[[nodiscard]] Json from_qml_value(const QVariant& value);

// Any record with a `write_json` overload in the models.
template <typename Record>
[[nodiscard]] QVariant to_qml(const Record& record) {
    return to_qml_value(write_json(record));
}

// Reads a QML value back into a record with one of the models' readers (`read_finding`,
// `read_action_descriptor`, ...). Throws `DecodeFailure` when the value does not fit.
template <typename Reader>
[[nodiscard]] auto from_qml(const QVariant& value, Reader reader) {
    return reader(from_qml_value(value), Path());
}

}  // namespace tembrix::app_ui
