// Stands in for the popover's root view until that view is part of the app: a plain panel of
// the popover's width, so the window, its anchoring and its height can be exercised.
import QtQuick

Rectangle {
    id: root

    implicitWidth: 448
    implicitHeight: 160
    color: "#f4f4f2"

    Text {
        anchors.centerIn: parent
        text: "Tembrix"
        font.pixelSize: 15
        color: "#333333"
    }
}
