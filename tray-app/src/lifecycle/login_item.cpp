/*
 * Supplies the controller that leaves the system alone, and the ENOTSUP error that controllers
 * return when registering is not possible.
 */
#include "lifecycle/login_item.hpp"

#include <cerrno>
#include <system_error>

namespace tembrix::app_ui {

LoginItemError login_item_unsupported_error() {
    return LoginItemError{QString::fromStdString(std::generic_category().message(ENOTSUP))};
}

LaunchAtLoginStatus UnavailableLoginItemController::status() const {
    return LaunchAtLoginStatus::NotFound;
}

LoginItemResult UnavailableLoginItemController::register_item() {
    return std::unexpected(login_item_unsupported_error());
}

// Succeeds because nothing was ever registered, so the wanted state already holds.
LoginItemResult UnavailableLoginItemController::unregister_item() {
    return {};
}

}  // namespace tembrix::app_ui
