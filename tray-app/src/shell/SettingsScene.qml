// The Settings window as the app shows it: its inputs follow the popover view model's snapshot,
// and every change it requests goes to the view model, which answers with the next snapshot.
import Tembrix.App
import Tembrix.Settings

SettingsWindow {
    id: scene

    required property PopoverViewModel viewModel
    // The snapshot as a plain value: its members are the engine's, which QML cannot type.
    readonly property var snapshot: scene.viewModel.snapshot

    settings: scene.snapshot.settings
    trustAccess: scene.snapshot.trustAccess
    refreshIntervalMs: scene.snapshot.refreshIntervalMs
    settingsRefusal: scene.viewModel.settingsRefusal

    onRefreshIntervalChangeRequested: seconds => scene.viewModel.updateRefreshInterval(seconds)
    onStorageModeChangeRequested: mode => scene.viewModel.updateStorageMode(mode)
    onEvidenceCaptureChangeRequested: enabled => scene.viewModel.updateEvidenceCaptureEnabled(enabled)
    onCommand: command => scene.viewModel.sendCommand(command)
    onRefusalDismissed: scene.viewModel.dismissSettingsRefusal()
}
