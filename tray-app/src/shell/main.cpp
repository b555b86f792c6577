// Entry point of TembrixUIApp: options first, then the launch check (which may end the process
// before any Qt object exists), the duplicate-launch guard, login item, engine client, and the
// tray with its popover.
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <QSettings>
#include <QTimer>

#include <memory>

#include "app/popover_view_model.hpp"
#include "app/scheduler.hpp"
#include "app/verdict_tooltips.hpp"
#include "lifecycle/app_bundle.hpp"
#include "lifecycle/launch_at_login_manager.hpp"
#include "lifecycle/xdg_autostart.hpp"
#include "shell/backend_choice.hpp"
#include "shell/duplicate_guard.hpp"
#include "shell/graphical_session.hpp"
#include "shell/interactive_smoke_harness.hpp"
#include "shell/process_probe.hpp"
#include "shell/launch_smoke_check.hpp"
#include "shell/runtime_options.hpp"
#include "shell/scene_graph_choice.hpp"
#include "shell/tray_status.hpp"
#include "shell/tray_shell.hpp"
#include "updater/updater_controller.hpp"

Q_IMPORT_QML_PLUGIN(Tembrix_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_PopoverPlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Tembrix_SettingsPlugin)

using namespace tembrix::app_ui;

namespace {

constexpr std::chrono::seconds first_engine_snapshot_bound{15};

const QUrl verdict_help_url(QStringLiteral("qrc:/qt/qml/Tembrix/Popover/VerdictHelpWindow.qml"));

const QUrl settings_url(QStringLiteral("qrc:/tembrix/shell/SettingsScene.qml"));
const QUrl trust_access_url(QStringLiteral("qrc:/tembrix/shell/TrustAccessScene.qml"));
const QUrl about_url(QStringLiteral("qrc:/tembrix/shell/AboutWindow.qml"));

// The app's windows besides the popover, one per identifier: asking again brings the open one
// forward. The Settings and trust windows follow the view model they are given.
class SceneWindows {
public:
    SceneWindows(PopoverViewModel& view_model, LaunchAtLoginManager& launch_at_login, UpdaterController& updater)
        : view_model_(view_model), launch_at_login_(launch_at_login), updater_(updater) {
        engine_.addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    void open_verdict_help() { open(verdict_help_, verdict_help_url, {}); }

    void open_settings() {
        open(settings_, settings_url,
             {{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(&view_model_)},
              {QStringLiteral("launchAtLoginManager"), QVariant::fromValue<QObject*>(&launch_at_login_)},
              {QStringLiteral("updaterController"), QVariant::fromValue<QObject*>(&updater_)}});
    }

    void open_trust_access() {
        open(trust_access_, trust_access_url, {{QStringLiteral("viewModel"), QVariant::fromValue<QObject*>(&view_model_)}});
    }

    void open_about(const QString& version_line) {
        open(about_, about_url, {{QStringLiteral("versionLine"), version_line}});
    }

private:
    void open(std::unique_ptr<QQuickWindow>& window, const QUrl& url, const QVariantMap& properties) {
        if (window == nullptr) {
            QQmlComponent component(&engine_, url);
            window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(properties)));
            if (window == nullptr) {
                qWarning("TembrixUIApp: the window %s did not load: %s", qPrintable(url.fileName()),
                         qPrintable(component.errorString()));
                return;
            }
        }
        window->show();
        window->raise();
        window->requestActivate();
    }

    PopoverViewModel& view_model_;
    LaunchAtLoginManager& launch_at_login_;
    UpdaterController& updater_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickWindow> verdict_help_;
    std::unique_ptr<QQuickWindow> settings_;
    std::unique_ptr<QQuickWindow> trust_access_;
    std::unique_ptr<QQuickWindow> about_;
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
    exit_if_no_graphical_session(argc, argv);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TembrixUIApp"));
    QApplication::setOrganizationName(QStringLiteral("Tembrix"));
    // The app lives in the tray: closing the popover or a window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    choose_scene_graph_backend();

    std::unique_ptr<DuplicateInstanceGuard> guard;
    if (!options.is_smoke_test) guard = DuplicateInstanceGuard::exit_if_secondary_instance();
    const auto launch_at_login = make_launch_at_login(options);
    launch_at_login->apply(launch_at_login->controller().status());

    const std::shared_ptr<TembrixBackend> backend = make_backend(options);
    PopoverViewModel view_model(
        backend, VerdictTooltipCatalog::bundled(),
        std::make_shared<UserDefaultsVerdictTooltipDismissalStore>(std::make_shared<QSettings>()),
        std::chrono::seconds(10), std::chrono::seconds(4));

    // The harness decides from the options, once the event loop runs, whether it drives a run.
    InteractiveMenuSmokeHarness harness(
        std::make_shared<QtScheduler>(), make_tray_smoke_menu_surface(), standard_smoke_reporter(),
        [](int status) { QCoreApplication::exit(status); }, process_has_exited);
    harness.set_view_model(&view_model);
    harness.set_options(options);

    UpdaterController& updater = UpdaterController::shared();
    const auto& version = updater.version_summary();
    TrayShell shell(TrayShellConfig{popover_root_url(), popover_root_properties(&view_model),
                                    version_line(version.short_version, version.build_version), updater.is_enabled()});
    // The label shows the popover's displayed snapshot, so the two never disagree.
    follow_snapshots(shell, view_model);
    QObject::connect(&updater, &UpdaterController::state_changed, &shell,
                     [&shell, &updater] { shell.set_can_check_for_updates(updater.is_enabled()); });
    QObject::connect(&shell, &TrayShell::check_for_updates_requested, &updater, &UpdaterController::check_for_updates);
    if (guard) QObject::connect(guard.get(), &DuplicateInstanceGuard::activation_requested, &shell, &TrayShell::show_popover);

    SceneWindows windows(view_model, *launch_at_login, updater);
    QObject::connect(&shell, &TrayShell::verdict_help_requested, &shell, [&windows] { windows.open_verdict_help(); });
    QObject::connect(&shell, &TrayShell::settings_requested, &shell, [&windows] { windows.open_settings(); });
    QObject::connect(&shell, &TrayShell::trust_access_requested, &shell, [&windows] { windows.open_trust_access(); });
    QObject::connect(&shell, &TrayShell::about_requested, &shell, [&windows, &version] {
        windows.open_about(version_line(version.short_version, version.build_version));
    });
    QObject::connect(&shell, &TrayShell::quit_requested, &app, &QApplication::quit);

    // An interactive smoke run shows the harness's own tray item instead of the app's.
    if (!options.is_smoke_test) shell.start();
    // The harness starts once launching is over. On the engine it also waits for the engine's first
    // snapshot (within a bound): the recovery run looks for its target row only once, 550 ms after
    // its start, and the engine's first reply on a loaded machine takes longer than that.
    const auto start_harness = [&harness, started = std::make_shared<bool>(false)] {
        if (*started) return;
        *started = true;
        harness.start_if_requested();
    };
    if (options.interactive_menu_smoke && backend_kind(options) == BackendKind::Stdio) {
        QObject::connect(backend.get(), &TembrixBackend::snapshot_published, &app, start_harness, Qt::QueuedConnection);
        QTimer::singleShot(first_engine_snapshot_bound, &app, start_harness);
    } else {
        QMetaObject::invokeMethod(&app, start_harness, Qt::QueuedConnection);
    }
    return QApplication::exec();
}
