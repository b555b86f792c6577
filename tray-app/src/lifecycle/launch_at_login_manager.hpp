// The app's mirror of its login item: the switch "Open Tembrix at login", whether it can be
// used, and one sentence on what the system will do. It stores nothing itself; it shows what
// the controller reports when asked (apply) and after each change (set_enabled).
#pragma once

#include "lifecycle/login_item.hpp"

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace tembrix::app_ui {

struct LaunchAtLoginState {
    bool is_enabled = false;
    bool is_busy = false;
    bool can_configure = true;
    bool requires_approval = false;
    QString status_text;
    std::optional<QString> error_text;

    bool operator==(const LaunchAtLoginState&) const = default;
};

class LaunchAtLoginManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ is_enabled NOTIFY state_changed)
    Q_PROPERTY(bool isBusy READ is_busy NOTIFY state_changed)
    Q_PROPERTY(bool canConfigure READ can_configure NOTIFY state_changed)
    Q_PROPERTY(bool requiresApproval READ requires_approval NOTIFY state_changed)
    Q_PROPERTY(QString statusText READ status_text NOTIFY state_changed)
    // Empty when there is no error to show.
    Q_PROPERTY(QString errorText READ error_text_or_empty NOTIFY state_changed)

public:
    // Does not ask the controller: the state stays at its initial values until apply or
    // set_enabled runs. bundle_path words the sentence for a login item the system cannot find.
    LaunchAtLoginManager(std::unique_ptr<LoginItemControlling> controller,
                         std::filesystem::path bundle_path, QObject* parent = nullptr);

    [[nodiscard]] const LaunchAtLoginState& state() const { return state_; }
    [[nodiscard]] bool is_enabled() const { return state_.is_enabled; }
    [[nodiscard]] bool is_busy() const { return state_.is_busy; }
    [[nodiscard]] bool can_configure() const { return state_.can_configure; }
    [[nodiscard]] bool requires_approval() const { return state_.requires_approval; }
    [[nodiscard]] QString status_text() const { return state_.status_text; }
    [[nodiscard]] const std::optional<QString>& error_text() const { return state_.error_text; }
    [[nodiscard]] QString error_text_or_empty() const { return state_.error_text.value_or(QString()); }

    [[nodiscard]] LoginItemControlling& controller() const { return *controller_; }
    [[nodiscard]] const std::filesystem::path& bundle_path() const { return bundle_path_; }

    // Shows a status the controller reported; always clears the error.
    void apply(LaunchAtLoginStatus status);
    // Registers or unregisters, then shows what the system reports afterwards; an error is
    // kept only when the system did not end in the wanted state.
    Q_INVOKABLE void set_enabled(bool enable);

    // The operations the settings window calls, under the names its QML uses.
    Q_INVOKABLE void setEnabled(bool enable) { set_enabled(enable); }
    // Shows what the controller reports now: the window asks each time it shows the switch, so
    // a change made in the system settings meanwhile is not missed.
    Q_INVOKABLE void refreshStatus() { apply(controller_->status()); }

signals:
    void state_changed();

private:
    void publish(LaunchAtLoginState next);
    [[nodiscard]] LaunchAtLoginState applied(LaunchAtLoginState base, LaunchAtLoginStatus status) const;

    LaunchAtLoginState state_;
    std::unique_ptr<LoginItemControlling> controller_;
    std::filesystem::path bundle_path_;
};

}  // namespace tembrix::app_ui
