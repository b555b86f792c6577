// The parts of the Desktop Entry file format that an autostart entry needs. The Exec value
// carries two layers of escaping: each argument is quoted (with "%" doubled, since a single
// one starts a field code), and the whole line is then escaped as a string value. Getting
// either layer wrong lets a path with a space, quote, "$" or backtick run something else
// at login, so every argument is always quoted.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <expected>
#include <map>
#include <optional>

namespace tembrix::app_ui {

// The Exec value, as it stands after "Exec=" in the file, that runs exactly these arguments.
// Fails with a reason when an argument holds a character that no desktop file can carry
// (a control character other than tab, line feed and carriage return).
[[nodiscard]] std::expected<QString, QString> exec_value_for(const QStringList& arguments);

// The arguments of an Exec value as it stands in the file; none when a quote is left open.
[[nodiscard]] std::optional<QStringList> exec_arguments_of(QStringView value);

// The keys of the file's "Desktop Entry" group with their values as written (escapes kept).
// Comments, blank lines and other groups are skipped; a repeated key keeps its last value.
[[nodiscard]] std::map<QString, QString> desktop_entry_group(QStringView text);

// A string value with its escapes (\s \n \t \r \\) resolved; an unknown escape stays as written.
[[nodiscard]] QString unescape_string_value(QStringView value);

}  // namespace tembrix::app_ui
