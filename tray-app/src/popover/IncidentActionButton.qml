// A compact capsule button for one action descriptor: the action's short title, or "Working"
// with a small spinner while its pending mark is held, then dimmed and not clickable.
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // ActionDescriptor as a QML value, and the view model's pending marks.
    property var action: ({})
    property var pendingActions: []
    property real horizontalPadding: 11
    property real verticalPadding: 6

    readonly property var look: ActionButtonLogic.look(root.action, root.pendingActions)
    readonly property color textColor: root.look.textToken === "white" ? "white" : TembrixPalette[root.look.textToken]

    signal tapped

    readonly property real spinnerSpace: root.look.spinner ? spinner.width + label.spacing : 0

    // As wide for "Working" with its spinner as for the action's own title, whichever it shows:
    // a capsule that changed its width as it is pressed would narrow the line beside it, which
    // would then take another line and move the button from under the pointer.
    implicitWidth: Math.ceil(Math.max(title.implicitWidth + root.spinnerSpace, idleWidth.advanceWidth,
                                      root.look.workingTitle ? workingWidth.advanceWidth + spinner.width + label.spacing : 0))
                   + 2 * root.horizontalPadding
    implicitHeight: label.implicitHeight + 2 * root.verticalPadding
    opacity: root.look.opacity

    TextMetrics {
        id: idleWidth

        font: title.font
        text: root.look.idleTitle ?? ""
    }

    TextMetrics {
        id: workingWidth

        font: title.font
        text: root.look.workingTitle ?? ""
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: ViewStyle.faded(TembrixPalette[root.look.fillToken], root.look.fillOpacity)
    }

    Row {
        id: label

        anchors.centerIn: parent
        spacing: 5

        BusyIndicator {
            id: spinner

            objectName: "actionSpinner"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.look.spinner
            running: root.look.spinner
            implicitWidth: 16
            // No taller than the title, so that the capsule keeps its height as it turns to
            // "Working" (the spinner is drawn scaled down inside it).
            implicitHeight: Math.min(16, title.implicitHeight)
            scale: root.look.spinnerScale
        }

        Text {
            id: title

            objectName: "actionTitle"
            anchors.verticalCenter: parent.verticalCenter
            // An engine label can be of any length: the capsule never grows past its width.
            width: Math.min(implicitWidth, Math.max(0, root.width - root.spinnerSpace - 2 * root.horizontalPadding))
            text: root.look.title
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
            color: root.textColor
        }
    }

    MouseArea {
        objectName: "actionButtonArea"
        anchors.fill: parent
        enabled: root.look.enabled
        onClicked: root.tapped()
    }
}
