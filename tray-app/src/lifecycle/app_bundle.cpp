#include "lifecycle/app_bundle.hpp"

#include <QCoreApplication>
#include <QFile>

#include <system_error>

namespace tembrix::app_ui {

namespace fs = std::filesystem;

namespace {

// The last component of a path, ignoring trailing separators.
std::string last_component(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

AppBundle app_bundle_for_executable(const fs::path& executable) {
    AppBundle bundle;
    bundle.executable = executable.lexically_normal();
    const fs::path macos_dir = bundle.executable.parent_path();
    bundle.bundle_path = macos_dir;

    const fs::path contents_dir = macos_dir.parent_path();
    if (macos_dir.filename() != "MacOS" || contents_dir.filename() != "Contents") {
        return bundle;
    }
    bundle.resource_dir = contents_dir / "Resources";
    const fs::path app_dir = contents_dir.parent_path();
    if (bundle_path_extension(app_dir) == "app") {
        bundle.bundle_path = app_dir;
        bundle.packaged = true;
    }
    return bundle;
}

AppBundle current_app_bundle() {
    // /proc/self/exe keeps the path's bytes exactly; Qt's own path is decoded text and would
    // turn a byte that is not UTF-8 into a replacement character.
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        executable = fs::path(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    }
    return app_bundle_for_executable(executable);
}

std::string bundle_path_extension(const fs::path& bundle) {
    const std::string name = last_component(bundle);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

}  // namespace tembrix::app_ui
