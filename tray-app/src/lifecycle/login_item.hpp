// The app's login item: its states and the interface of whatever keeps it, so the app can run
// with a controller that never touches the system (smoke runs) or with a fake one (tests).
#pragma once

#include <QString>

#include <expected>

namespace tembrix::app_ui {

// In the order and with the meaning of the platform's login-item states.
enum class LaunchAtLoginStatus {
    NotRegistered,     // the app is not a login item
    Enabled,           // the app is a login item and will open at login
    RequiresApproval,  // registered, but the user must still approve it in the system settings
    NotFound,          // the system cannot find the app's login item
};

struct LoginItemError {
    // The platform's own wording of what went wrong, shown to the user as it is.
    QString description;
};

using LoginItemResult = std::expected<void, LoginItemError>;

// The platform's standard error for a feature it does not offer.
[[nodiscard]] LoginItemError login_item_unsupported_error();

class LoginItemControlling {
public:
    virtual ~LoginItemControlling() = default;

    // Asked afresh at every call: the state lives in the system, not here.
    [[nodiscard]] virtual LaunchAtLoginStatus status() const = 0;
    // Make the app a login item ("register" is a reserved word in C++).
    virtual LoginItemResult register_item() = 0;
    // Stop the app being a login item.
    virtual LoginItemResult unregister_item() = 0;
};

// For runs that must leave the user's login items alone, such as smoke tests.
class UnavailableLoginItemController final : public LoginItemControlling {
public:
    [[nodiscard]] LaunchAtLoginStatus status() const override;
    LoginItemResult register_item() override;
    LoginItemResult unregister_item() override;
};

}  // namespace tembrix::app_ui
