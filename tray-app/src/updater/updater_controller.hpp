// The app's one update controller: whether this install updates itself, the user's update
// preferences, the version for display, a short fingerprint of the trusted signing key, and the
// integrity of the last feed the framework loaded. It schedules nothing of its own: it hands the
// two automatic switches to the framework and passes on the checks the user asks for.
#pragma once

#include "updater/update_framework.hpp"
#include "updater/updater_environment.hpp"
#include "updater/updater_preferences.hpp"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace tembrix::app_ui {

struct UpdateIntegrityStatus {
    struct Verified {
        QString key_fingerprint;
        std::optional<QDateTime> last_checked;
        bool operator==(const Verified&) const = default;
    };
    struct ValidationFailed {
        std::optional<QDateTime> last_checked;
        bool operator==(const ValidationFailed&) const = default;
    };
    struct NeverChecked {
        bool operator==(const NeverChecked&) const = default;
    };

    std::variant<Verified, ValidationFailed, NeverChecked> value = NeverChecked{};

    bool operator==(const UpdateIntegrityStatus&) const = default;
};

class UpdateDelegate;

class UpdaterController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ is_enabled NOTIFY state_changed)
    Q_PROPERTY(QString shortVersion READ short_version NOTIFY state_changed)
    Q_PROPERTY(QString buildVersion READ build_version NOTIFY state_changed)
    Q_PROPERTY(bool automaticChecksEnabled READ automatic_checks_enabled NOTIFY state_changed)
    Q_PROPERTY(bool automaticDownloadsEnabled READ automatic_downloads_enabled NOTIFY state_changed)
    // Empty when the bundle names no signing key.
    Q_PROPERTY(QString trustedUpdateKeyFingerprint READ trusted_update_key_fingerprint_or_empty NOTIFY state_changed)
    // The integrity status for the settings window: its case as a word ("verified",
    // "validationFailed", "neverChecked") and its last-check time, invalid when it has none.
    Q_PROPERTY(QString updateIntegrityKind READ update_integrity_kind NOTIFY state_changed)
    Q_PROPERTY(QDateTime updateIntegrityLastChecked READ update_integrity_last_checked NOTIFY state_changed)

public:
    // Loads the preferences, then, only for an eligible install, starts the framework's updater
    // with them. The framework is used only here.
    UpdaterController(UpdaterPreferences preferences, const UpdaterRuntime& runtime, UpdateFramework& framework,
                      QObject* parent = nullptr);
    ~UpdaterController() override;

    // The app's controller, made on first use with the app's settings store, the running bundle
    // and this platform's framework.
    [[nodiscard]] static UpdaterController& shared();

    [[nodiscard]] bool is_enabled() const { return is_enabled_; }
    [[nodiscard]] const UpdaterVersionSummary& version_summary() const { return version_summary_; }
    [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }
    [[nodiscard]] const std::optional<QString>& trusted_update_key_fingerprint() const {
        return trusted_update_key_fingerprint_;
    }
    [[nodiscard]] const UpdateIntegrityStatus& update_integrity() const { return update_integrity_; }
    [[nodiscard]] const UpdaterPreferences& preferences() const { return preferences_; }

    [[nodiscard]] QString short_version() const { return version_summary_.short_version; }
    [[nodiscard]] QString build_version() const { return version_summary_.build_version; }
    [[nodiscard]] bool automatic_checks_enabled() const { return settings_.automatic_checks_enabled; }
    [[nodiscard]] bool automatic_downloads_enabled() const { return settings_.automatic_downloads_enabled; }
    [[nodiscard]] QString trusted_update_key_fingerprint_or_empty() const {
        return trusted_update_key_fingerprint_.value_or(QString());
    }

    // Publishes, stores and applies the preferences; downloads stay off unless checks are on.
    void save(const UpdaterSettings& settings);
    // A check the user asked for; nothing without a running updater.
    Q_INVOKABLE void check_for_updates();
    Q_INVOKABLE void checkForUpdates() { check_for_updates(); }

    [[nodiscard]] QString update_integrity_kind() const;
    [[nodiscard]] QDateTime update_integrity_last_checked() const;

    void handle_did_finish_loading(const UpdateFeed& feed, std::optional<QDateTime> last_checked);
    // An aborted update turns a verified feed into a failed one; the error itself says nothing
    // about the feed, so other states stay as they are.
    void handle_update_error(const UpdateError& error, std::optional<QDateTime> last_checked);

    // The trimmed key when it has fewer than 17 user-perceived characters, else its first 8,
    // "…" and its last 8.
    [[nodiscard]] static QString short_fingerprint(const QString& key);

signals:
    void state_changed();

private:
    bool is_enabled_ = false;
    UpdaterVersionSummary version_summary_;
    UpdaterSettings settings_;
    std::optional<QString> trusted_update_key_fingerprint_;
    UpdateIntegrityStatus update_integrity_;
    std::unique_ptr<StandardUpdaterController> updater_controller_;
    UpdaterPreferences preferences_;
    std::shared_ptr<UpdateDelegate> update_delegate_;
};

// Receives the framework's callbacks for the controller. The controller owns it; it only
// watches the controller, so callbacks that come after the controller is gone are dropped.
class UpdateDelegate final : public UpdateFrameworkDelegate {
public:
    explicit UpdateDelegate(UpdaterController* owner) : owner(owner) {}

    void did_finish_loading(const StandardUpdater& updater, const UpdateFeed& feed) override;
    void did_find_valid_update(const StandardUpdater& updater) override;
    void did_abort_with_error(const StandardUpdater& updater, const UpdateError& error) override;

    QPointer<UpdaterController> owner;
};

}  // namespace tembrix::app_ui
