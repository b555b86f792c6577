// Where the engine executable is: the file named by TEMBRIX_BACKEND_BIN when that is an
// executable file, else Backend/tembrix in the bundle's Contents/Resources beside the app.
#pragma once

#include <optional>

#include <QString>

namespace tembrix::app_ui::backend_executable_resolver {

inline constexpr const char* override_variable = "TEMBRIX_BACKEND_BIN";

// From the app's own environment and the directory of its executable.
[[nodiscard]] std::optional<QString> resolve();

// The same from given inputs: the variable's value when set, and the directory holding the
// app's executable (Contents/MacOS in the bundle). A candidate that is missing, a directory or
// not executable is passed over silently.
[[nodiscard]] std::optional<QString> resolve(const std::optional<QString>& override_value,
                                             const QString& application_dir);

}  // namespace tembrix::app_ui::backend_executable_resolver
