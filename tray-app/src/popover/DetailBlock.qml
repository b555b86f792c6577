// One card of the detail view: an eyebrow title over its content on the inset surface. Every
// card spans `maxWidth`; content items size themselves against `maxContentWidth`, never against
// the card.
import QtQuick
import Tembrix.Theme

Item {
    id: block

    property string title
    property real maxWidth: 400
    readonly property real maxContentWidth: Math.max(0, block.maxWidth - 32)
    property alias contentSpacing: body.spacing
    default property alias content: body.data

    implicitWidth: Math.min(block.maxWidth, Math.max(titleText.width, body.implicitWidth) + 32)
    implicitHeight: titleText.height + 8 + body.implicitHeight + 32
    // Every card of the detail spans the column, so that their edges line up.
    width: block.maxWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: TembrixPalette.inset
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: TembrixPalette.insetStroke
        opacity: 0.82
    }

    Text {
        id: titleText

        objectName: "detail-block-title"
        x: 16
        y: 16
        width: Math.min(implicitWidth, block.maxContentWidth)
        text: block.title
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font.family: TembrixType.eyebrow.family
        font.pixelSize: TembrixType.eyebrow.pixelSize
        font.weight: TembrixType.eyebrow.weight
        font.letterSpacing: 1
        color: TembrixPalette.mutedText
    }

    Column {
        id: body

        x: 16
        y: titleText.y + titleText.height + 8
    }
}
