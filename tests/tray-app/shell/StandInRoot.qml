// Stands in for the popover's root view in the tray tests: a plain panel of the popover's width,
// so the window, its anchoring and its height can be exercised without a view model. It takes
// the same inputs and outputs as the root view, so the shell hosts either one the same way, and
// like it holds a rounded card 14 points in from its edges and takes Escape only while a detail
// is open.
import QtQuick

Rectangle {
    id: root

    property var viewModel: null
    property bool detailOpen: false
    property int escapesTaken: 0

    signal openSettingsRequested()

    implicitWidth: 448
    implicitHeight: 160
    color: "#f4f4f2"

    Shortcut {
        sequence: "Escape"
        enabled: root.detailOpen
        onActivated: root.escapesTaken += 1
    }

    Rectangle {
        objectName: "popoverCard"
        x: 14
        y: 14
        width: root.width - 28
        height: root.implicitHeight - 28
        radius: 22
        color: "#ffffff"
    }

    Text {
        anchors.centerIn: parent
        text: "Tembrix"
        textFormat: Text.PlainText
        font.pixelSize: 15
        color: "#333333"
    }
}
