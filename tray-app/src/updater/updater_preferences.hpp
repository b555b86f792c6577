// The user's two update preferences, kept in the app's settings store. Automatic downloads are
// never on while automatic checks are off, neither in storage nor once loaded.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace tembrix::app_ui {

enum class UpdaterChannel { Stable };

[[nodiscard]] QString channel_text(UpdaterChannel channel);
// There is only one channel: whatever the text, it is Stable.
[[nodiscard]] UpdaterChannel channel_from_text(const QString& text);

struct UpdaterSettings {
    UpdaterChannel channel = UpdaterChannel::Stable;
    bool automatic_checks_enabled = true;
    bool automatic_downloads_enabled = true;

    // The channel has one value, so only the two switches tell settings apart.
    bool operator==(const UpdaterSettings& other) const {
        return automatic_checks_enabled == other.automatic_checks_enabled &&
               automatic_downloads_enabled == other.automatic_downloads_enabled;
    }
};

// A stored Boolean: a bool, or the exact texts "true" and "false" that QSettings writes for one
// in its files. Anything else is not a Boolean (QVariant::toBool would take "yes" or "2" for true).
[[nodiscard]] std::optional<bool> stored_boolean(const QVariant& value);

struct UpdaterPreferences {
    std::shared_ptr<QSettings> defaults;

    // The app's own settings store.
    [[nodiscard]] static UpdaterPreferences standard();

    // A missing or non-Boolean switch counts as absent: checks on; downloads as checks.
    [[nodiscard]] UpdaterSettings load() const;
    void save(const UpdaterSettings& settings) const;
};

}  // namespace tembrix::app_ui
