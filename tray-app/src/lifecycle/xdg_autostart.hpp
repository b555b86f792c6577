// The login item on a freedesktop session: the autostart entry
// $XDG_CONFIG_HOME/autostart/<app id>.desktop ($HOME/.config/autostart by default). The session
// starts every entry there at login unless it is hidden. The entry counts as ours when its
// Exec line runs this app's executable; there is no approval step, so RequiresApproval never
// occurs. Only a packaged app registers: a loose executable's path is not one to keep.
#pragma once

#include "lifecycle/app_bundle.hpp"
#include "lifecycle/login_item.hpp"

#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tembrix::app_ui {

inline constexpr std::string_view autostart_app_id = "tembrix";

class XdgAutostartLoginItemController final : public LoginItemControlling {
public:
    explicit XdgAutostartLoginItemController(AppBundle bundle, std::string app_id = std::string(autostart_app_id));

    // NotFound for a loose executable or without a usable configuration folder; Enabled when
    // the entry is ours and not hidden; NotRegistered otherwise.
    [[nodiscard]] LaunchAtLoginStatus status() const override;
    // Writes a fresh entry (replacing another install's), atomically.
    LoginItemResult register_item() override;
    // Removes the entry when it is ours; another install's entry is left alone.
    LoginItemResult unregister_item() override;

    // Where the entry lives as the environment names it now; none without an absolute
    // XDG_CONFIG_HOME or HOME.
    [[nodiscard]] std::optional<std::filesystem::path> entry_path() const;

private:
    [[nodiscard]] bool is_ours(const std::map<QString, QString>& entry_keys) const;

    AppBundle bundle_;
    std::string app_id_;
};

// The platform's login-item controller for the main app.
using MainAppLoginItemController = XdgAutostartLoginItemController;

}  // namespace tembrix::app_ui
