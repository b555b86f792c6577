// Stands in for the popover's root view in the tray tests: a plain panel of the popover's width,
// so the window, its anchoring and its height can be exercised without a view model. It takes
// the same inputs and outputs as the root view, so the shell hosts either one the same way.
import QtQuick

Rectangle {
    id: root

    property var viewModel: null

    signal openSettingsRequested()

    implicitWidth: 448
    implicitHeight: 160
    color: "#f4f4f2"

    Text {
        anchors.centerIn: parent
        text: "Tembrix"
        textFormat: Text.PlainText
        font.pixelSize: 15
        color: "#333333"
    }
}
