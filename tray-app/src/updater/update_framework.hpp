// What the update controller needs of an in-app software-update framework: a standard updater
// controller with its updater object, a user-initiated check, and three callbacks. Linux has no
// such framework, so the app builds with NoUpdateFramework; tests drive a fake one.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tembrix::app_ui {

// The two entries of the bundle's information dictionary that belong to the framework: where
// its update feed is, and the public key that signs updates.
inline constexpr auto update_feed_url_key = "TembrixUpdateFeedURL";
inline constexpr auto update_public_key_key = "TembrixUpdatePublicKey";

// A loaded update feed. The framework's signature check of it: 0 and 1 are the two kinds of
// pass, 2 is a failure; other codes say nothing about it.
struct UpdateFeed {
    std::int64_t signature_validation_code = 0;
};

struct UpdateError {
    QString description;
};

// The framework's updater object.
class StandardUpdater {
public:
    virtual ~StandardUpdater() = default;
    virtual void set_automatically_checks_for_updates(bool enabled) = 0;
    virtual void set_automatically_downloads_updates(bool enabled) = 0;
    [[nodiscard]] virtual std::optional<QDateTime> last_update_check_date() const = 0;
};

// The callbacks the framework makes, on the main thread.
class UpdateFrameworkDelegate {
public:
    virtual ~UpdateFrameworkDelegate() = default;
    virtual void did_finish_loading(const StandardUpdater& updater, const UpdateFeed& feed) = 0;
    virtual void did_find_valid_update(const StandardUpdater& updater) = 0;
    virtual void did_abort_with_error(const StandardUpdater& updater, const UpdateError& error) = 0;
};

class StandardUpdaterController {
public:
    virtual ~StandardUpdaterController() = default;
    [[nodiscard]] virtual StandardUpdater& updater() = 0;
    // A check the user asked for.
    virtual void check_for_updates() = 0;
};

class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    // The framework's standard controller; start_updater true starts its updater at once.
    // The delegate is shared so that a callback the framework still holds can outlive the app's
    // controller (the delegate then drops it). There is no delegate for the framework's own
    // user interface.
    [[nodiscard]] virtual std::unique_ptr<StandardUpdaterController> make_standard_updater_controller(
        bool start_updater, std::shared_ptr<UpdateFrameworkDelegate> delegate) = 0;
};

// This platform's framework: there is none. Its updater never checks and never calls back.
// A build is eligible for updates only when its information dictionary names a feed and a
// key, which the Linux build never does, so the update controller stays disabled.
class NoUpdateFramework final : public UpdateFramework {
public:
    [[nodiscard]] std::unique_ptr<StandardUpdaterController> make_standard_updater_controller(
        bool start_updater, std::shared_ptr<UpdateFrameworkDelegate> delegate) override;
};

}  // namespace tembrix::app_ui
