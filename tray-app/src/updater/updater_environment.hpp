// What decides whether this install may update itself, and its version for display. Both come
// from the app bundle: its information dictionary, where it is installed, and whether it ships
// an executable engine. Eligibility is decided once, when the update controller is made.
#pragma once

#include <QString>
#include <QVariantMap>

#include <filesystem>
#include <optional>

namespace tembrix::app_ui {

// The bundle's information dictionary: keys to values, which need not be text.
using BundleInfo = QVariantMap;

// The running app's dictionary. A Linux build has no property list, so it holds only the
// version the application declares (as "CFBundleShortVersionString") and never the update
// framework's entries.
[[nodiscard]] BundleInfo current_bundle_info();

struct UpdaterVersionSummary {
    QString short_version;
    QString build_version;

    // "0.0.0" and "0" stand in for a missing or non-text version.
    [[nodiscard]] static UpdaterVersionSummary from_info(const BundleInfo& info);
    [[nodiscard]] static UpdaterVersionSummary current();

    bool operator==(const UpdaterVersionSummary&) const = default;
};

// "Version 1.2.0 (42)": the app's version as its menu and Settings window show it.
[[nodiscard]] QString version_line(const QString& short_version, const QString& build_version);

// Everything the eligibility test looks at, gathered in one place so tests can give it.
struct UpdaterRuntime {
    BundleInfo info;
    std::filesystem::path bundle_path;
    std::optional<std::filesystem::path> resource_dir;
    // TEMBRIX_ENABLE_UPDATER_IN_DEV; empty when unset.
    QString enable_in_dev;

    [[nodiscard]] static UpdaterRuntime current();
};

// The feed and key entries are text, the bundle ships an executable Backend/tembrix, and the
// bundle is an ".app" under "/Applications/" (or TEMBRIX_ENABLE_UPDATER_IN_DEV is exactly "1").
[[nodiscard]] bool is_updater_eligible_runtime(const UpdaterRuntime& runtime);

}  // namespace tembrix::app_ui
