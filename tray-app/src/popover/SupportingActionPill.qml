// One compact action of a supporting finding card: its short title, and while its action is
// pending a small progress indicator beside it; a pending pill is dimmed and swallows taps
// (they neither run the action again nor open the card's detail).
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // An action descriptor as QML holds it ({id, label, style, targetKey}).
    property var action: ({})
    property var pendingActions: []
    // The widest the pill may grow; its title elides beyond it.
    property real maximumWidth: 200

    readonly property var look: FindingRowLogic.pillLook(root.pendingActions, root.action)

    signal tapped

    objectName: "pill:" + (root.action.id ?? "")
    // The title's room: the pill's own width less its padding and the progress indicator.
    readonly property real titleRoom: root.width - 2 - (progress.visible ? progress.width + content.spacing : 0)

    implicitWidth: Math.min(title.implicitWidth + (progress.visible ? progress.width + content.spacing : 0), root.maximumWidth) + 2
    implicitHeight: content.implicitHeight + 4
    opacity: root.look.opacity

    Row {
        id: content

        x: 1
        y: 2
        spacing: 5

        BusyIndicator {
            id: progress

            objectName: "pillProgress"
            visible: root.look.showsProgress
            running: visible
            width: 16
            height: 16
            scale: 0.6
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            id: title

            objectName: "pillTitle"
            width: Math.max(0, Math.min(implicitWidth, root.titleRoom))
            anchors.verticalCenter: parent.verticalCenter
            text: PopoverActions.displayLabel(root.action)
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: FindingRowLogic.captionSemibold
            color: TembrixPalette.mutedText
        }
    }

    MouseArea {
        objectName: "pillTapArea"
        anchors.fill: parent
        onClicked: {
            if (root.look.acceptsTaps)
                root.tapped();
        }
    }
}
