// One button of the artifact boundary card: the same look for every action style, "Working"
// with a small indicator while its action is pending. A click only emits `tap`.
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: control

    property var action: ({})
    property bool isPending: false
    readonly property var look: DetailLogic.artifactButtonLook(control.action, control.isPending)

    signal tap()

    objectName: "artifact-button"
    implicitWidth: buttonLabel.implicitWidth + buttonLabel.x + 20
    implicitHeight: Math.max(buttonLabel.implicitHeight, indicator.visible ? indicator.height : 0) + 12
    enabled: !control.look.pending
    opacity: control.look.opacity

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: TembrixPalette[control.look.fill]
        opacity: control.look.fillOpacity
    }

    Item {
        x: 10
        y: 6
        width: control.width - 20
        height: control.height - 12

        BusyIndicator {
            id: indicator

            objectName: "artifact-button-indicator"
            visible: control.look.pending
            running: visible
            padding: 0
            width: 12
            height: 12
            scale: control.look.indicatorScale
            anchors.verticalCenter: parent.verticalCenter
            palette.dark: TembrixPalette[control.look.textColor]
        }

        Text {
            id: buttonLabel

            x: indicator.visible ? indicator.width + 5 : 0
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: control.look.text
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: TembrixType.caption
            color: TembrixPalette[control.look.textColor]
        }
    }

    AbstractButton {
        anchors.fill: parent
        Accessible.name: control.look.text
        onClicked: control.tap()
    }
}
