// A titled card of the advanced history: the title in the eyebrow style above its content, on
// the inset surface. Content items stack in a column of `contentSpacing`; each sets its own width.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    property string title
    property real contentSpacing: 6
    // Inset stroke strength: the list's offender cards draw it a little lighter.
    property real strokeOpacity: 0.82
    default property alias content: body.data
    readonly property real contentWidth: Math.max(0, width - 2 * padding)
    readonly property real padding: 16

    implicitWidth: 388
    implicitHeight: stack.implicitHeight + 2 * padding

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: TembrixPalette.inset
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: TembrixPalette.insetStroke
        opacity: root.strokeOpacity
    }

    Column {
        id: stack

        x: root.padding
        y: root.padding
        width: root.contentWidth
        spacing: 8

        Text {
            objectName: "blockTitle"
            width: stack.width
            text: root.title
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: AdvancedHistoryLogic.blockTitleFont
            color: TembrixPalette.mutedText
        }

        Column {
            id: body

            width: stack.width
            spacing: root.contentSpacing
        }
    }
}
