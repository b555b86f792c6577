/*
 * Provides an updater controller that accepts every call and does nothing, so callers need no
 * special case for a platform without an update framework.
 */
#include "updater/update_framework.hpp"

namespace tembrix::app_ui {

namespace {

class InertUpdater final : public StandardUpdater {
public:
    void set_automatically_checks_for_updates(bool) override {}
    void set_automatically_downloads_updates(bool) override {}
    [[nodiscard]] std::optional<QDateTime> last_update_check_date() const override { return std::nullopt; }
};

class InertUpdaterController final : public StandardUpdaterController {
public:
    [[nodiscard]] StandardUpdater& updater() override { return updater_; }
    void check_for_updates() override {}

private:
    InertUpdater updater_;
};

}  // namespace

std::unique_ptr<StandardUpdaterController> NoUpdateFramework::make_standard_updater_controller(
    bool, std::shared_ptr<UpdateFrameworkDelegate>) {
    // Both arguments go unused: nothing is started and the delegate is not kept.
    return std::make_unique<InertUpdaterController>();
}

}  // namespace tembrix::app_ui
