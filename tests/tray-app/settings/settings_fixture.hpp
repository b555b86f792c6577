// What the window tests share: a login-item controller the test steers, update controllers
// without and with a running updater, and a loader that shows a window of Tembrix.Settings and
// records every QML warning.
#pragma once

#include "lifecycle/launch_at_login_manager.hpp"
#include "qml_test_support.hpp"
#include "updater/update_framework.hpp"
#include "updater/updater_controller.hpp"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

namespace tembrix::test {

using app_ui::LaunchAtLoginStatus;

// The system's login item as the test wants it; counts the calls it receives.
struct LoginItemState {
    LaunchAtLoginStatus status = LaunchAtLoginStatus::NotRegistered;
    std::optional<QString> register_error;
};

class FakeLoginItem final : public app_ui::LoginItemControlling {
public:
    explicit FakeLoginItem(std::shared_ptr<LoginItemState> state) : state_(std::move(state)) {}
    LaunchAtLoginStatus status() const override { return state_->status; }
    app_ui::LoginItemResult register_item() override {
        if (state_->register_error) return std::unexpected(app_ui::LoginItemError{*state_->register_error});
        state_->status = LaunchAtLoginStatus::Enabled;
        return {};
    }
    app_ui::LoginItemResult unregister_item() override {
        state_->status = LaunchAtLoginStatus::NotRegistered;
        return {};
    }

private:
    std::shared_ptr<LoginItemState> state_;
};

// Plays the update framework for an eligible install; counts the user's checks.
class FakeFramework final : public app_ui::UpdateFramework {
public:
    int user_checks = 0;

    std::unique_ptr<app_ui::StandardUpdaterController> make_standard_updater_controller(
        bool, std::shared_ptr<app_ui::UpdateFrameworkDelegate>) override {
        return std::make_unique<Controller>(*this);
    }

private:
    class Updater final : public app_ui::StandardUpdater {
    public:
        void set_automatically_checks_for_updates(bool) override {}
        void set_automatically_downloads_updates(bool) override {}
        std::optional<QDateTime> last_update_check_date() const override { return std::nullopt; }
    };
    class Controller final : public app_ui::StandardUpdaterController {
    public:
        explicit Controller(FakeFramework& framework) : framework_(framework) {}
        app_ui::StandardUpdater& updater() override { return updater_; }
        void check_for_updates() override { ++framework_.user_checks; }

    private:
        FakeFramework& framework_;
        Updater updater_;
    };
};

// The app's two managers for one window, with their stores in a temporary directory.
struct Managers {
    QTemporaryDir home;
    std::shared_ptr<LoginItemState> login = std::make_shared<LoginItemState>();
    FakeFramework framework;
    app_ui::NoUpdateFramework no_framework;
    std::unique_ptr<app_ui::LaunchAtLoginManager> launch_at_login;
    std::unique_ptr<app_ui::UpdaterController> updater;

    // `eligible` gives an install whose updater runs, with a signing key.
    explicit Managers(bool eligible = false) {
        launch_at_login = std::make_unique<app_ui::LaunchAtLoginManager>(
            std::make_unique<FakeLoginItem>(login), std::filesystem::path("/opt/Tembrix.app"));
        app_ui::UpdaterPreferences preferences{
            std::make_shared<QSettings>(home.filePath("updater.ini"), QSettings::IniFormat)};
        app_ui::UpdaterRuntime runtime;
        if (eligible) {
            const std::filesystem::path resources = home.filePath("Resources").toStdString();
            std::filesystem::create_directories(resources / "Backend");
            QFile engine(QString::fromStdString((resources / "Backend" / "tembrix").string()));
            engine.open(QIODevice::WriteOnly);
            engine.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            runtime.info = {{QString::fromLatin1(app_ui::update_feed_url_key), "https://example.invalid/feed"},
                            {QString::fromLatin1(app_ui::update_public_key_key),
                             "pVQn3ekHrUgrEVm3tRkwO7S8fJXKpCeVYcCqTbLjxqA="},
                            {"CFBundleShortVersionString", "1.4.2"},
                            {"CFBundleVersion", "88"}};
            runtime.resource_dir = resources;
            runtime.enable_in_dev = "1";
            updater = std::make_unique<app_ui::UpdaterController>(preferences, runtime, framework);
        } else {
            updater = std::make_unique<app_ui::UpdaterController>(preferences, runtime, no_framework);
        }
    }
};

// A shown window of Tembrix.Settings; fails the test on any warning while it loads.
inline std::unique_ptr<QQuickWindow> show_window(QQmlEngine& engine, WarningRecorder& warnings, const QString& type,
                                                 const QVariantMap& properties) {
    std::unique_ptr<QObject> object = create_component(engine, QStringLiteral("Tembrix.Settings"), type, properties);
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (window == nullptr) return nullptr;
    object.release();
    std::unique_ptr<QQuickWindow> owned(window);
    owned->show();
    if (!QTest::qWaitForWindowExposed(owned.get())) return nullptr;
    const QStringList messages = warnings.take();
    if (!messages.isEmpty()) {
        qWarning("%s", qPrintable(messages.join(u'\n')));
        return nullptr;
    }
    return owned;
}

// The first visible item, depth first, whose objectName is `name`.
inline QQuickItem* find_visible_named(QQuickItem* root, const QString& name) {
    if (root == nullptr || !root->isVisible()) return nullptr;
    if (root->objectName() == name) return root;
    for (auto* child : root->childItems()) {
        if (auto* found = find_visible_named(child, name)) return found;
    }
    return nullptr;
}

// Clicks the middle of the first visible item of that name once it lies inside the window.
inline bool click_named(QQuickWindow& window, const QString& name) {
    QQuickItem* item = find_visible_named(window.contentItem(), name);
    if (item == nullptr) return false;
    const auto laid_out = [&] {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        return item->width() > 0 && item->height() > 0 && centre.y() < window.height() && centre.y() > 0;
    };
    if (!QTest::qWaitFor(laid_out, 5000)) return false;
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return true;
}

}  // namespace tembrix::test
