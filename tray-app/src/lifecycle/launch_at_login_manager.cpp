/*
 * Turns the login-item status a controller reports into the state the settings window shows. Both
 * apply and set_enabled build the new state with applied and hand it to publish, the one place
 * after construction that stores it and signals the change. set_enabled publishes twice, busy
 * before the controller call and the outcome after it, and takes the switch position from the
 * status read back, not from the call's result.
 */
#include "lifecycle/launch_at_login_manager.hpp"

#include "lifecycle/app_bundle.hpp"

#include <utility>

namespace tembrix::app_ui {

namespace {

constexpr auto initial_text = "Launch Tembrix automatically when you sign in.";
constexpr auto not_registered_text = "Tembrix only opens when you launch it.";
constexpr auto enabled_text = "Tembrix will open automatically after you sign in.";
constexpr auto requires_approval_text =
    "Tembrix has a desktop autostart entry, but the desktop still needs approval.";
constexpr auto packaged_not_found_text = "This install cannot register launch-at-login right now.";
constexpr auto unpackaged_not_found_text =
    "Launch at login is only available from the packaged Tembrix.app.";

// Whether the system ended where the user wanted, so a failure on the way does not matter.
bool reached(bool enable, LaunchAtLoginStatus status) {
    // Waiting for approval counts as reached, since the registration itself went through. NotFound
    // satisfies neither wish, so a failure that ends there is shown.
    if (enable) {
        return status == LaunchAtLoginStatus::Enabled || status == LaunchAtLoginStatus::RequiresApproval;
    }
    return status == LaunchAtLoginStatus::NotRegistered;
}

}  // namespace

LaunchAtLoginManager::LaunchAtLoginManager(std::unique_ptr<LoginItemControlling> controller,
                                           std::filesystem::path bundle_path, QObject* parent)
    : QObject(parent), controller_(std::move(controller)), bundle_path_(std::move(bundle_path)) {
    state_.status_text = QString::fromUtf8(initial_text);
}

// Sets the same four fields in each case so that nothing of the previous status lingers. is_busy
// is carried over from base, which is why set_enabled has to clear it itself.
LaunchAtLoginState LaunchAtLoginManager::applied(LaunchAtLoginState base, LaunchAtLoginStatus status) const {
    base.error_text.reset();
    switch (status) {
    case LaunchAtLoginStatus::NotRegistered:
        base.is_enabled = false;
        base.can_configure = true;
        base.requires_approval = false;
        base.status_text = QString::fromUtf8(not_registered_text);
        break;
    case LaunchAtLoginStatus::Enabled:
        base.is_enabled = true;
        base.can_configure = true;
        base.requires_approval = false;
        base.status_text = QString::fromUtf8(enabled_text);
        break;
    case LaunchAtLoginStatus::RequiresApproval:
        base.is_enabled = true;
        base.can_configure = true;
        base.requires_approval = true;
        base.status_text = QString::fromUtf8(requires_approval_text);
        break;
    case LaunchAtLoginStatus::NotFound:
        base.is_enabled = false;
        base.can_configure = false;
        base.requires_approval = false;
        base.status_text = QString::fromUtf8(bundle_path_extension(bundle_path_) == "app"
                                                 ? packaged_not_found_text
                                                 : unpackaged_not_found_text);
        break;
    }
    return base;
}

void LaunchAtLoginManager::apply(LaunchAtLoginStatus status) {
    publish(applied(state_, status));
}

void LaunchAtLoginManager::set_enabled(bool enable) {
    LaunchAtLoginState busy = state_;
    busy.is_busy = true;
    busy.error_text.reset();
    // Published before the controller runs, so directly connected listeners see the busy state
    // first; the switch keeps its old position until the outcome is known.
    publish(std::move(busy));

    const LoginItemResult result = enable ? controller_->register_item() : controller_->unregister_item();
    LaunchAtLoginState next = applied(state_, controller_->status());
    // If replacing an existing entry fails but the status still says Enabled, no error is shown.
    // The text is set after applied, which would otherwise clear it.
    if (!result && !reached(enable, controller_->status())) {
        next.error_text = result.error().description;
    }
    next.is_busy = false;
    publish(std::move(next));
}

void LaunchAtLoginManager::publish(LaunchAtLoginState next) {
    // Refreshing an unchanged status emits nothing, so bindings are not evaluated again.
    if (next == state_) {
        return;
    }
    // Stored before the signal, because listeners read the new values through the getters.
    state_ = std::move(next);
    emit state_changed();
}

}  // namespace tembrix::app_ui
