/*
 * Reads the version for display from a key-to-value dictionary and decides whether an install may
 * update itself. Both go through one lookup that accepts only text, so a wrongly typed entry
 * counts as missing. The decision uses the runtime it is given and looks at the disk only for the
 * engine.
 */
#include "updater/updater_environment.hpp"

#include "lifecycle/app_bundle.hpp"
#include "updater/update_framework.hpp"


#include <unistd.h>

#include <string>
#include <system_error>

namespace tembrix::app_ui {

QString version_line(const QString& short_version, const QString& build_version) {
    // One arg call fills both places, so a "%2" inside the short version stays as it is.
    return QStringLiteral("Version %1 (%2)").arg(short_version, build_version);
}

namespace {

constexpr auto short_version_key = "CFBundleShortVersionString";
constexpr auto build_version_key = "CFBundleVersion";

std::optional<QString> text_entry(const BundleInfo& info, const char* key) {
    const auto entry = info.find(QString::fromLatin1(key));
    if (entry == info.end() || entry->typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return entry->toString();
}

bool is_executable_file(const std::filesystem::path& path) {
    std::error_code error;
    // With an error_code, a missing or unreadable path gives false instead of throwing. The file
    // test comes first because a directory can pass X_OK too.
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

BundleInfo current_bundle_info() {
    // Linux bundles carry no information dictionary: the build states the same two entries.
    BundleInfo info;
    info.insert(QString::fromLatin1(short_version_key), QStringLiteral(TEMBRIX_VERSION));
    info.insert(QString::fromLatin1(build_version_key), QStringLiteral(TEMBRIX_BUILD_NUMBER));
    return info;
}

UpdaterVersionSummary UpdaterVersionSummary::from_info(const BundleInfo& info) {
    return UpdaterVersionSummary{
        text_entry(info, short_version_key).value_or(QStringLiteral("0.0.0")),
        text_entry(info, build_version_key).value_or(QStringLiteral("0")),
    };
}

UpdaterVersionSummary UpdaterVersionSummary::current() {
    return from_info(current_bundle_info());
}

UpdaterRuntime UpdaterRuntime::current() {
    const AppBundle bundle = current_app_bundle();
    return UpdaterRuntime{
        current_bundle_info(),
        bundle.bundle_path,
        bundle.resource_dir,
        qEnvironmentVariable("TEMBRIX_ENABLE_UPDATER_IN_DEV"),
    };
}

bool is_updater_eligible_runtime(const UpdaterRuntime& runtime) {
    if (!text_entry(runtime.info, update_feed_url_key) || !text_entry(runtime.info, update_public_key_key)) {
        return false;
    }
    if (!runtime.resource_dir || !is_executable_file(*runtime.resource_dir / "Backend" / "tembrix")) {
        return false;
    }
    // This switch replaces only the location test below; the entries and the engine are still
    // required.
    if (runtime.enable_in_dev == u"1") {
        return true;
    }
    const std::string& bundle = runtime.bundle_path.native();
    // The folder may sit anywhere in the path: "/Users/me/Applications/X.app" passes, "/opt/X.app"
    // does not.
    return bundle.ends_with(".app") && bundle.find("/Applications/") != std::string::npos;
}

}  // namespace tembrix::app_ui
