/*
 * Maps the update settings to three entries of a QSettings store and back. Loading falls back to
 * defaults for entries it cannot read, and both directions combine the downloads switch with the
 * checks switch, so an inconsistent store is corrected on reading.
 */
#include "updater/updater_preferences.hpp"

#include <cstdio>

namespace tembrix::app_ui {

namespace {

constexpr auto channel_key = "TembrixUpdaterChannel";
constexpr auto checks_key = "TembrixAutomaticallyChecksForUpdates";
constexpr auto downloads_key = "TembrixAutomaticallyDownloadsUpdates";
constexpr auto stable_text = "stable";

}  // namespace

QString channel_text(UpdaterChannel) {
    return QString::fromLatin1(stable_text);
}

UpdaterChannel channel_from_text(const QString&) {
    return UpdaterChannel::Stable;
}

std::optional<bool> stored_boolean(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == u"true") {
            return true;
        }
        if (text == u"false") {
            return false;
        }
    }
    return std::nullopt;
}

UpdaterPreferences UpdaterPreferences::standard() {
    // The default constructor finds its store by the organization and application names, so they
    // must be set before this call.
    return UpdaterPreferences{std::make_shared<QSettings>()};
}

UpdaterSettings UpdaterPreferences::load() const {
    UpdaterSettings settings;
    settings.channel = channel_from_text(defaults->value(channel_key).toString());
    settings.automatic_checks_enabled = stored_boolean(defaults->value(checks_key)).value_or(true);
    // Checks off with a stored downloads value of true loads as false; checks on with no downloads
    // entry loads as true.
    settings.automatic_downloads_enabled =
        settings.automatic_checks_enabled &&
        stored_boolean(defaults->value(downloads_key)).value_or(settings.automatic_checks_enabled);
    return settings;
}

void UpdaterPreferences::save(const UpdaterSettings& settings) const {
    defaults->setValue(channel_key, channel_text(settings.channel));
    defaults->setValue(checks_key, settings.automatic_checks_enabled);
    defaults->setValue(downloads_key, settings.automatic_checks_enabled && settings.automatic_downloads_enabled);
    // setValue may change only memory, so syncing first lets the status below reflect the write. A
    // failure is reported on stderr and not to the caller.
    defaults->sync();
    if (defaults->status() != QSettings::NoError) {
        std::fprintf(stderr, "TembrixUIApp: could not store the update preferences in %s\n",
                     defaults->fileName().toLocal8Bit().constData());
    }
}

}  // namespace tembrix::app_ui
