// The "What Tembrix accesses…" window over the view model's snapshot; its data-folder button
// goes to the view model like the popover's commands.
import Tembrix.App
import Tembrix.Settings

TrustAccessWindow {
    id: scene

    required property PopoverViewModel viewModel
    // The snapshot as a plain value: its members are the engine's, which QML cannot type.
    readonly property var snapshot: scene.viewModel.snapshot

    trust: scene.snapshot.trustAccess

    onCommand: command => scene.viewModel.sendCommand(command)
}
