/*
 * Tries the possible engine paths in order and returns the first that passes one shared test; the
 * form without arguments only gathers the inputs for the other.
 */
#include "backend/executable_resolver.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tembrix::app_ui::backend_executable_resolver {

namespace {

bool is_executable_file(const QString& path) {
    const QFileInfo info(path);
    // A directory can carry the execute permission too, so that alone is not enough.
    return info.isFile() && info.isExecutable();
}

}  // namespace

std::optional<QString> resolve(const std::optional<QString>& override_value, const QString& application_dir) {
    // The variable's path is taken as it stands, relative paths and all.
    if (override_value && is_executable_file(*override_value)) return *override_value;
    // For /x/Contents/MacOS this gives /x/Contents/Resources; cleanPath folds the ".." as text,
    // without looking at the disk.
    const QString resources = QDir::cleanPath(application_dir + QStringLiteral("/../Resources"));
    if (QFileInfo(resources).isDir()) {
        const QString bundled = QDir::cleanPath(resources + QStringLiteral("/Backend/tembrix"));
        if (is_executable_file(bundled)) return bundled;
    }
    return std::nullopt;
}

std::optional<QString> resolve() {
    std::optional<QString> override_value;
    if (qEnvironmentVariableIsSet(override_variable)) override_value = qEnvironmentVariable(override_variable);
    return resolve(override_value, QCoreApplication::applicationDirPath());
}

}  // namespace tembrix::app_ui::backend_executable_resolver
