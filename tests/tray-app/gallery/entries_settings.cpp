// The settings window and the window "What Tembrix accesses", for every fixture scenario and
// for the stand-by claims shown before the engine sends its own, and the settings window's
// lifecycle tab. Windows keep their own size.
#include "gallery.hpp"
#include "gallery_scenarios.hpp"

#include <QQuickItem>
#include <QSettings>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

#include "app/qml_values.hpp"
#include "lifecycle/launch_at_login_manager.hpp"
#include "lifecycle/login_item.hpp"
#include "updater/update_framework.hpp"
#include "updater/updater_controller.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_SettingsPlugin)

namespace {

using namespace tembrix::app_ui;

// A login item kept in memory, switched on: the switch is drawn usable and checked, as on a
// desktop with autostart, and the gallery never touches the user's own.
class GalleryLoginItem final : public LoginItemControlling {
public:
    [[nodiscard]] LaunchAtLoginStatus status() const override { return enabled_ ? LaunchAtLoginStatus::Enabled : LaunchAtLoginStatus::NotRegistered; }
    LoginItemResult register_item() override {
        enabled_ = true;
        return {};
    }
    LoginItemResult unregister_item() override {
        enabled_ = false;
        return {};
    }

private:
    bool enabled_ = true;
};

// The window's two managers as this platform's build has them: a login item of the gallery's
// own, and no updater. Their update preferences live in a temporary directory, so the
// user's own settings stay as they are. Made once, on first use, after the application exists,
// and kept for every window the gallery draws.
struct Managers {
    QTemporaryDir home;
    NoUpdateFramework no_framework;
    LaunchAtLoginManager launch_at_login{std::make_unique<GalleryLoginItem>(),
                                         std::filesystem::path("/opt/Tembrix.app")};
    UpdaterController updater{UpdaterPreferences{std::make_shared<QSettings>(home.filePath(QStringLiteral("updater.ini")),
                                                                             QSettings::IniFormat)},
                              UpdaterRuntime{}, no_framework};
};

Managers& managers() {
    static Managers value;
    return value;
}

}  // namespace

namespace {

QVariantMap settings_properties(const PopoverSnapshot& snapshot) {
    return QVariantMap{
        {QStringLiteral("settings"), to_qml(snapshot.settings)},
        {QStringLiteral("trustAccess"), to_qml(snapshot.trust_access)},
        {QStringLiteral("refreshIntervalMs"), double(snapshot.refresh_interval_ms)},
        {QStringLiteral("launchAtLoginManager"), QVariant::fromValue<QObject*>(&managers().launch_at_login)},
        {QStringLiteral("updaterController"), QVariant::fromValue<QObject*>(&managers().updater)},
    };
}

std::vector<tembrix::gallery::GalleryVariant> settings_variants() {
    auto variants = tembrix::gallery::scenario_variants(&settings_properties);
    // The lifecycle tab: opening at login and the updates this build cannot take.
    variants.push_back({QStringLiteral("lifecycle"),
                        [] { return settings_properties(ScenarioLibrary::suspect()); },
                        [](QObject* window) {
                            if (auto* tabs = window->findChild<QQuickItem*>(QStringLiteral("tabs"))) {
                                tabs->setProperty("currentIndex", 1);
                            }
                        }});
    return variants;
}

}  // namespace

TEMBRIX_GALLERY_ENTRY(settings_window, {.name = QStringLiteral("SettingsWindow"),
                                        .module = QStringLiteral("Tembrix.Settings"),
                                        .component = QStringLiteral("SettingsWindow"),
                                        .variants = settings_variants()});

namespace {

std::vector<tembrix::gallery::GalleryVariant> trust_variants() {
    auto variants = tembrix::gallery::scenario_variants([](const PopoverSnapshot& snapshot) {
        return QVariantMap{{QStringLiteral("trust"), to_qml(snapshot.trust_access)}};
    });
    variants.push_back({QStringLiteral("fallback"), [] {
                            return QVariantMap{{QStringLiteral("trust"), to_qml(fallback_trust_access())}};
                        }});
    return variants;
}

}  // namespace

TEMBRIX_GALLERY_ENTRY(trust_access_window, {.name = QStringLiteral("TrustAccessWindow"),
                                            .module = QStringLiteral("Tembrix.Settings"),
                                            .component = QStringLiteral("TrustAccessWindow"),
                                            .variants = trust_variants()});
