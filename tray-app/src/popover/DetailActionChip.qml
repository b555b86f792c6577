// The capsule button of one action of a finding's detail. It runs nothing itself: a click only
// emits `tap`; while its owner reports the action pending it shows "Working" and ignores clicks.
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: chip

    property var action: ({})
    property bool isPending: false
    readonly property var look: DetailLogic.chipLook(chip.action, chip.isPending)
    // Its two looks whatever it shows now, for its width.
    readonly property var idleLook: DetailLogic.chipLook(chip.action, false)
    readonly property var workingLook: DetailLogic.chipLook(chip.action, true)
    readonly property color textColor: chip.look.textColor === "white" ? "white" : TembrixPalette[chip.look.textColor]

    signal tap()

    objectName: "detail-action-chip"
    // As wide for "Working" with its indicator as for the action's own title, whichever it shows:
    // a chip that changed its width as it is pressed would move the chips after it from under the
    // pointer.
    implicitWidth: Math.ceil(Math.max(label.implicitWidth + label.x, idleText.advanceWidth,
                                      workingText.advanceWidth + indicator.width + 5)) + 20
    implicitHeight: Math.max(label.implicitHeight, indicator.visible ? indicator.height : 0) + 12
    enabled: !chip.look.pending
    opacity: chip.look.opacity

    TextMetrics {
        id: idleText

        font: label.font
        text: chip.idleLook.text ?? ""
    }

    TextMetrics {
        id: workingText

        font: label.font
        text: chip.workingLook.text ?? ""
    }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: TembrixPalette[chip.look.fill]
        opacity: chip.look.fillOpacity
    }

    Item {
        x: 10
        y: 6
        width: chip.width - 20
        height: chip.height - 12

        BusyIndicator {
            id: indicator

            objectName: "detail-action-chip-indicator"
            visible: chip.look.pending
            running: visible
            padding: 0
            width: 12
            height: 12
            // Scaled in drawing only; the layout keeps the unscaled size.
            scale: chip.look.indicatorScale
            anchors.verticalCenter: parent.verticalCenter
            palette.dark: chip.textColor
        }

        Text {
            id: label

            objectName: "chipLabel"
            x: indicator.visible ? indicator.width + 5 : 0
            width: parent.width - x
            anchors.verticalCenter: parent.verticalCenter
            text: chip.look.text
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: TembrixType.caption
            color: chip.textColor
        }
    }

    // The click target over the drawing: a plain button without chrome.
    AbstractButton {
        anchors.fill: parent
        Accessible.name: chip.look.text
        onClicked: chip.tap()
    }
}
