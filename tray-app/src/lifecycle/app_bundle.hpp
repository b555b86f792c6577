// Where the running app sits. A packaged install keeps the macOS-style bundle layout
// <name>.app/Contents/MacOS/<executable> with its resources in Contents/Resources; a loose
// executable (copied out of the bundle, or run from elsewhere) has neither.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tembrix::app_ui {

struct AppBundle {
    std::filesystem::path executable;
    // The <name>.app directory when packaged, else the executable's own directory.
    std::filesystem::path bundle_path;
    // Contents/Resources next to the executable's MacOS directory, when that layout is there.
    std::optional<std::filesystem::path> resource_dir;
    // The executable sits in <name>.app/Contents/MacOS/.
    bool packaged = false;
};

// Looks at the path's components only; touches no file.
[[nodiscard]] AppBundle app_bundle_for_executable(const std::filesystem::path& executable);

// The running app's bundle, from the kernel's record of its executable.
[[nodiscard]] AppBundle current_app_bundle();

// The text after the last "." of the path's last component ("app" for "/x/Tembrix.app" and for
// "/x/Tembrix.app/"); empty when that component has no dot after its first character.
[[nodiscard]] std::string bundle_path_extension(const std::filesystem::path& bundle);

}  // namespace tembrix::app_ui
