/*
 * Holds the settings window's decisions as free functions, with SettingsRules as a thin layer that
 * offers them to QML. Most take plain values and return a text or a flag. Saving an update switch
 * is the exception: it reads the controller's current settings, derives a complete new set from
 * them and passes that to the controller. The storage presets serve both as the picker's content
 * and as the list of modes that may be requested.
 */
#include "settings_rules.hpp"

#include "backend/protocol.hpp"
#include "models/enums.hpp"

#include <QJSValue>
#include <QVariantMap>

#include <algorithm>

namespace tembrix::app_ui {

namespace {

// Releases reach this system as packages; the channel has one value, so the line never changes.
constexpr auto channel_line_text = "Stable releases through your package manager";
constexpr auto trusted_key_help_text =
    "Ed25519 public key that this build will use to verify every future in-app update. This is the "
    "root of trust for the update channel.";
constexpr auto updates_unavailable_text =
    "Tembrix does not update itself on Linux; install new versions through your package manager.";
// This prefix and the next contain a bullet, which Latin-1 lacks, so they are decoded as UTF-8
// where they are used; the plain ASCII texts go through fromLatin1.
constexpr auto verified_prefix = "Verified • last checked ";
constexpr auto failed_prefix = "Validation failed • last checked ";
constexpr auto never_checked_text = "Not yet checked";
constexpr auto never_text = "never";

// Turns QML's invalid date into an empty optional, the form the text functions take for "no time".
std::optional<QDateTime> valid_time(const QDateTime& time) {
    if (!time.isValid()) {
        return std::nullopt;
    }
    return time;
}

void save_toggle(QObject* updater, UpdaterToggle toggle, bool enabled) {
    // The cast gives null for a null pointer as well as for an object of another type, so both end
    // in the return below.
    auto* controller = qobject_cast<UpdaterController*>(updater);
    if (controller == nullptr) {
        return;
    }
    // The settings are read at the moment of the save, so the new set builds on what the
    // controller holds then.
    controller->save(updater_settings_after(toggle, enabled, controller->settings()));
}

}  // namespace

const std::vector<StoragePreset>& storage_presets() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The titles are for display; the mode words come from to_string and are what
    // requests_storage_mode compares, so "Deep" itself is not an accepted mode.
    static const std::vector<StoragePreset> presets{
        {QStringLiteral("Low"), QString::fromUtf8(to_string(SettingsStorageMode::Low))},
        {QStringLiteral("Balanced"), QString::fromUtf8(to_string(SettingsStorageMode::Balanced))},
        {QStringLiteral("Deep"), QString::fromUtf8(to_string(SettingsStorageMode::DeepInvestigation))},
    };
    return presets;
}

bool requests_storage_mode(const QString& current, const QString& chosen) {
    const auto& presets = storage_presets();
    // Only the chosen mode has to be known. An empty or unfamiliar current mode does not block a
    // request for a listed one.
    const bool known = std::ranges::any_of(presets, [&](const StoragePreset& preset) { return preset.mode == chosen; });
    return known && chosen != current;
}

bool login_toggle_enabled(bool can_configure, bool is_busy) {
    return can_configure && !is_busy;
}

bool checks_toggle_enabled(bool updater_enabled) {
    return updater_enabled;
}

bool downloads_toggle_enabled(bool updater_enabled, bool automatic_checks_enabled) {
    return updater_enabled && automatic_checks_enabled;
}

bool update_switch_shown_on(bool updater_enabled, bool saved_value) {
    return updater_enabled && saved_value;
}

// Downloads are never on in the result unless checks are on too. With both on, turning checks off
// gives off and off; turning checks on again from there gives on and off, since the downloads
// value was saved as off.
UpdaterSettings updater_settings_after(UpdaterToggle toggle, bool value, const UpdaterSettings& current) {
    UpdaterSettings next;
    next.channel = UpdaterChannel::Stable;
    switch (toggle) {
    case UpdaterToggle::AutomaticChecks:
        next.automatic_checks_enabled = value;
        next.automatic_downloads_enabled = value && current.automatic_downloads_enabled;
        break;
    case UpdaterToggle::AutomaticDownloads:
        next.automatic_checks_enabled = current.automatic_checks_enabled;
        // With checks off, a request to turn downloads on leaves both off.
        next.automatic_downloads_enabled = value && current.automatic_checks_enabled;
        break;
    }
    return next;
}

QString last_checked_text(const std::optional<QDateTime>& last_checked, const QLocale& locale) {
    // The validity test is repeated here because callers can pass an optional that holds an
    // invalid date.
    if (!last_checked || !last_checked->isValid()) {
        return QString::fromLatin1(never_text);
    }
    // Converted to local time first, so a time stored in UTC reads as the user's own clock.
    return locale.toString(last_checked->toLocalTime(), QLocale::ShortFormat);
}

QString update_integrity_value(const QString& kind, const std::optional<QDateTime>& last_checked,
                               const QLocale& locale) {
    if (kind == u"verified") {
        return QString::fromUtf8(verified_prefix) + last_checked_text(last_checked, locale);
    }
    if (kind == u"validationFailed") {
        return QString::fromUtf8(failed_prefix) + last_checked_text(last_checked, locale);
    }
    // Any other status word, an empty one included, lands here, and the time is then ignored.
    return QString::fromLatin1(never_checked_text);
}

bool update_integrity_failed(const QString& kind) {
    return kind == u"validationFailed";
}

QString refusal_text(const QVariant& refusal, const QString& setting) {
    // A map held in a QML property comes back as a script value.
    const QVariant plain =
        refusal.metaType() == QMetaType::fromType<QJSValue>() ? refusal.value<QJSValue>().toVariant() : refusal;
    // An undefined value converts to an invalid QVariant, which is not a map, so it gives an empty
    // text like other non-map values.
    if (plain.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap map = plain.toMap();
    // A map without this key reads as an empty string, so it matches no control that passes a
    // non-empty name.
    if (map.value(QStringLiteral("setting")).toString() != setting) return {};
    const QString title = map.value(QStringLiteral("title")).toString();
    const QString message = map.value(QStringLiteral("message")).toString();
    // When one part is empty the sum is just the other part, without a stray line break.
    if (title.isEmpty() || message.isEmpty()) return title + message;
    return title + u'\n' + message;
}

SettingsRules::SettingsRules(QObject* parent) : QObject(parent) {}

QVariantList SettingsRules::storage_preset_values() {
    QVariantList values;
    for (const auto& preset : storage_presets()) {
        values.push_back(QVariantMap{{QStringLiteral("title"), preset.title}, {QStringLiteral("mode"), preset.mode}});
    }
    return values;
}

QString SettingsRules::channel_line() {
    return QString::fromLatin1(channel_line_text);
}

QString SettingsRules::trusted_key_help() {
    return QString::fromLatin1(trusted_key_help_text);
}

QString SettingsRules::updates_unavailable_note() {
    return QString::fromLatin1(updates_unavailable_text);
}

// The word comes from the same to_string as the command enum, so QML needs no spelling of its own.
QString SettingsRules::open_data_folder_command() {
    return QString::fromUtf8(to_string(ShellCommand::OpenDataFolder));
}

QString SettingsRules::versionLine(const QString& short_version, const QString& build_version) {
    return version_line(short_version, build_version);
}

bool SettingsRules::requestsStorageMode(const QString& current, const QString& chosen) {
    return requests_storage_mode(current, chosen);
}

bool SettingsRules::loginToggleEnabled(bool can_configure, bool is_busy) {
    return login_toggle_enabled(can_configure, is_busy);
}

bool SettingsRules::checksToggleEnabled(bool updater_enabled) {
    return checks_toggle_enabled(updater_enabled);
}

bool SettingsRules::downloadsToggleEnabled(bool updater_enabled, bool automatic_checks_enabled) {
    return downloads_toggle_enabled(updater_enabled, automatic_checks_enabled);
}

bool SettingsRules::updateSwitchShownOn(bool updater_enabled, bool saved_value) {
    return update_switch_shown_on(updater_enabled, saved_value);
}

bool SettingsRules::showsText(const QString& text) {
    return !text.isEmpty();
}

QString SettingsRules::updateIntegrityValue(const QString& kind, const QDateTime& last_checked) {
    // A default-constructed QLocale is the application's default locale. A verified status with an
    // invalid date reads "Verified • last checked never".
    return update_integrity_value(kind, valid_time(last_checked), QLocale());
}

bool SettingsRules::updateIntegrityFailed(const QString& kind) {
    return update_integrity_failed(kind);
}

QString SettingsRules::refusalText(const QVariant& refusal, const QString& setting) {
    return refusal_text(refusal, setting);
}

bool SettingsRules::refuses(const QVariant& refusal, const QString& setting) {
    // Derived from the text, so the two cannot disagree: a refusal with neither title nor message
    // counts as none.
    return !refusal_text(refusal, setting).isEmpty();
}

// The switch passes only its own new value; save_toggle works out the other preference.
void SettingsRules::saveAutomaticChecks(QObject* updater, bool enabled) {
    save_toggle(updater, UpdaterToggle::AutomaticChecks, enabled);
}

void SettingsRules::saveAutomaticDownloads(QObject* updater, bool enabled) {
    save_toggle(updater, UpdaterToggle::AutomaticDownloads, enabled);
}

}  // namespace tembrix::app_ui
