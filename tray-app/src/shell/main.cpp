// Entry point of TembrixUIApp: options first, then the launch check (which may end the process
// before any Qt object exists), the duplicate-launch guard, login item, engine client, and the
// tray with its popover.
#include <QApplication>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "lifecycle/app_bundle.hpp"
#include "lifecycle/launch_at_login_manager.hpp"
#include "lifecycle/xdg_autostart.hpp"
#include "shell/backend_choice.hpp"
#include "shell/duplicate_guard.hpp"
#include "shell/launch_smoke_check.hpp"
#include "shell/runtime_options.hpp"
#include "shell/tray_shell.hpp"
#include "updater/updater_controller.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)

using namespace tembrix::app_ui;

namespace {

const QUrl popover_root_url(QStringLiteral("qrc:/tembrix/shell/PopoverPlaceholder.qml"));
const QUrl verdict_help_url(QStringLiteral("qrc:/qt/qml/Tembrix/Popover/VerdictHelpWindow.qml"));

// One window per identifier: asking again brings the open one forward.
class SceneWindows {
public:
    void open_verdict_help() {
        if (verdict_help_ == nullptr) {
            engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
            QQmlComponent component(&engine_, verdict_help_url);
            verdict_help_.reset(qobject_cast<QQuickWindow*>(component.create()));
            if (verdict_help_ == nullptr) {
                qWarning("TembrixUIApp: the verdict help window did not load: %s", qPrintable(component.errorString()));
                return;
            }
        }
        verdict_help_->show();
        verdict_help_->raise();
        verdict_help_->requestActivate();
    }

private:
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> verdict_help_;
};

std::unique_ptr<LaunchAtLoginManager> make_launch_at_login(const RuntimeOptions& options) {
    const AppBundle bundle = current_app_bundle();
    if (options.is_smoke_test) {
        return std::make_unique<LaunchAtLoginManager>(std::make_unique<UnavailableLoginItemController>(), bundle.bundle_path);
    }
    return std::make_unique<LaunchAtLoginManager>(std::make_unique<MainAppLoginItemController>(bundle), bundle.bundle_path);
}

}  // namespace

int main(int argc, char* argv[]) {
    const RuntimeOptions options = runtime_options_from_process(argc, argv);
    synchronous_launch_smoke_probe::exit_if_handled(options);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TembrixUIApp"));
    QApplication::setOrganizationName(QStringLiteral("Tembrix"));
    // The app lives in the tray: closing the popover or a window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<DuplicateInstanceGuard> guard;
    if (!options.is_smoke_test) guard = DuplicateInstanceGuard::exit_if_secondary_instance();
    const auto launch_at_login = make_launch_at_login(options);
    launch_at_login->apply(launch_at_login->controller().status());

    const std::unique_ptr<TembrixBackend> backend = make_backend(options);
    // INTEGRATION: create PopoverViewModel(backend, VerdictTooltipCatalog::bundled(),
    // a dismissal store on "Tembrix.dismissedVerdictTooltips", 10 s, 4 s) here, hand it to the
    // popover's root view as its initial property, and to the interactive smoke harness with
    // `options`; the label below then follows the view model's snapshot instead of the client's.

    UpdaterController& updater = UpdaterController::shared();
    const auto& version = updater.version_summary();
    TrayShell shell(TrayShellConfig{popover_root_url, {}, version_line(version.short_version, version.build_version),
                                    updater.is_enabled()});
    shell.set_label_state(menu_bar_label_state(backend->current_snapshot()));
    QObject::connect(backend.get(), &TembrixBackend::snapshot_published, &shell,
                     [&shell](const PopoverSnapshot& snapshot) { shell.set_label_state(menu_bar_label_state(snapshot)); });
    QObject::connect(&updater, &UpdaterController::state_changed, &shell,
                     [&shell, &updater] { shell.set_can_check_for_updates(updater.is_enabled()); });
    QObject::connect(&shell, &TrayShell::check_for_updates_requested, &updater, &UpdaterController::check_for_updates);
    if (guard) QObject::connect(guard.get(), &DuplicateInstanceGuard::activation_requested, &shell, &TrayShell::show_popover);

    SceneWindows windows;
    QObject::connect(&shell, &TrayShell::verdict_help_requested, &shell, [&windows] { windows.open_verdict_help(); });
    QObject::connect(&shell, &TrayShell::about_requested, &shell, [&version] {
        QMessageBox::about(nullptr, QString::fromUtf8(tray_menu_text::about),
                           QStringLiteral("Tembrix\n%1").arg(version_line(version.short_version, version.build_version)));
    });
    // INTEGRATION: the trust panel ("trust-access", 560 by 640) and the Settings window open
    // from these two signals once their views exist.
    QObject::connect(&shell, &TrayShell::quit_requested, &app, &QApplication::quit);

    // An interactive smoke run shows the harness's own tray item instead of the app's.
    if (!options.is_smoke_test) shell.start();
    return QApplication::exec();
}
