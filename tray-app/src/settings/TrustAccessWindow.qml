// The app's window "trust-access", opened from the menu's "What Tembrix accesses…" item.
import QtQuick
import Tembrix.Settings

StyledWindow {
    id: window

    property var trust: ({})

    signal command(string command)

    objectName: "trust-access"
    title: TrustAccessRules.heading
    width: 560
    height: 640
    minimumWidth: 520
    minimumHeight: 560

    TrustAccessPanel {
        anchors.fill: parent
        trust: window.trust
        onCommand: command => window.command(command)
    }
}
