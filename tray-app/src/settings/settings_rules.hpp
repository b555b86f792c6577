// What the settings window decides beyond the refresh cadence: the version line, the storage
// presets, which switches can be used, how the update preferences are saved, and the update
// integrity line with its last-check time in the user's locale.
#pragma once

#include "updater/updater_controller.hpp"
#include "updater/updater_preferences.hpp"

#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tembrix::app_ui {

// The segments of the storage preset picker, in order: title and the mode's snapshot word.
struct StoragePreset {
    QString title;
    QString mode;
};
[[nodiscard]] const std::vector<StoragePreset>& storage_presets();
// Only a known mode other than the one the snapshot shows is worth a request.
[[nodiscard]] bool requests_storage_mode(const QString& current, const QString& chosen);

// The login switch can be used unless the system cannot take a login item or a change is on.
[[nodiscard]] bool login_toggle_enabled(bool can_configure, bool is_busy);
[[nodiscard]] bool checks_toggle_enabled(bool updater_enabled);
// Downloads need checks: without them the switch is off and cannot be used.
[[nodiscard]] bool downloads_toggle_enabled(bool updater_enabled, bool automatic_checks_enabled);
// An update switch shows its saved preference only while the app can update itself; otherwise it
// shows off, so that no switch claims automatic updates beside the note that there are none.
// The saved preference itself is kept.
[[nodiscard]] bool update_switch_shown_on(bool updater_enabled, bool saved_value);

// The two update switches each save a whole set of preferences; turning checks off also turns
// downloads off, and turning checks back on leaves downloads off until the user turns them on.
enum class UpdaterToggle { AutomaticChecks, AutomaticDownloads };
[[nodiscard]] UpdaterSettings updater_settings_after(UpdaterToggle toggle, bool value, const UpdaterSettings& current);

// The short date and short time of the user's locale, or "never" without a time.
[[nodiscard]] QString last_checked_text(const std::optional<QDateTime>& last_checked, const QLocale& locale);
// The value of the "Update integrity" line for the status word of UpdaterController.
[[nodiscard]] QString update_integrity_value(const QString& kind, const std::optional<QDateTime>& last_checked,
                                             const QLocale& locale);
// A failed validation draws the whole line in red.
[[nodiscard]] bool update_integrity_failed(const QString& kind);

// What the control of `setting` shows under it when the engine refused a change made with it:
// the refusal's title over its message, which names the file and what is wrong in it. Empty when
// there is no refusal (undefined or not a map) or it answers another control. `refusal` is the
// view model's settingsRefusal.
[[nodiscard]] QString refusal_text(const QVariant& refusal, const QString& setting);

class SettingsRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList storagePresets READ storage_preset_values CONSTANT)
    Q_PROPERTY(QString channelLine READ channel_line CONSTANT)
    Q_PROPERTY(QString trustedKeyHelp READ trusted_key_help CONSTANT)
    Q_PROPERTY(QString updatesUnavailableNote READ updates_unavailable_note CONSTANT)
    Q_PROPERTY(QString openDataFolderCommand READ open_data_folder_command CONSTANT)

public:
    explicit SettingsRules(QObject* parent = nullptr);

    [[nodiscard]] static QVariantList storage_preset_values();
    [[nodiscard]] static QString channel_line();
    [[nodiscard]] static QString trusted_key_help();
    [[nodiscard]] static QString updates_unavailable_note();
    [[nodiscard]] static QString open_data_folder_command();

    Q_INVOKABLE static QString versionLine(const QString& short_version, const QString& build_version);
    Q_INVOKABLE static bool requestsStorageMode(const QString& current, const QString& chosen);
    Q_INVOKABLE static bool loginToggleEnabled(bool can_configure, bool is_busy);
    Q_INVOKABLE static bool checksToggleEnabled(bool updater_enabled);
    Q_INVOKABLE static bool downloadsToggleEnabled(bool updater_enabled, bool automatic_checks_enabled);
    Q_INVOKABLE static bool updateSwitchShownOn(bool updater_enabled, bool saved_value);
    Q_INVOKABLE static bool showsText(const QString& text);
    // An invalid time counts as none.
    Q_INVOKABLE static QString updateIntegrityValue(const QString& kind, const QDateTime& last_checked);
    Q_INVOKABLE static bool updateIntegrityFailed(const QString& kind);
    Q_INVOKABLE static QString refusalText(const QVariant& refusal, const QString& setting);
    Q_INVOKABLE static bool refuses(const QVariant& refusal, const QString& setting);
    // Save through the app's update controller (an UpdaterController; anything else is ignored).
    Q_INVOKABLE static void saveAutomaticChecks(QObject* updater, bool enabled);
    Q_INVOKABLE static void saveAutomaticDownloads(QObject* updater, bool enabled);
};

}  // namespace tembrix::app_ui
