// One telemetry chip of the footer: a capitalised label over the engine's text, which wraps
// rather than lose its end when the chip is narrower than it.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: chip

    property string label
    property string value

    // The width the chip wants with its figures at their widest: the footer lays its chips out
    // by it, so that a count or a size that grows does not stack them and move the buttons below.
    readonly property real roomWidth: Math.max(labelText.implicitWidth, valueText.implicitWidth,
                                               widestValue.advanceWidth) + 20

    objectName: "footer-telemetry-chip"
    implicitWidth: Math.max(labelText.implicitWidth, valueText.implicitWidth) + 20
    implicitHeight: labelText.implicitHeight + 3 + valueText.implicitHeight + 16

    TextMetrics {
        id: widestValue

        text: ViewStyle.widestFigures(chip.value)
        font: valueText.font
    }

    Rectangle {
        anchors.fill: parent
        radius: 11
        color: TembrixPalette.inset
        opacity: 0.95
    }

    Rectangle {
        anchors.fill: parent
        radius: 11
        color: "transparent"
        border.width: 1
        border.color: TembrixPalette.insetStroke
        opacity: 0.36
    }

    Text {
        id: labelText

        x: 10
        y: 8
        width: chip.width - 20
        text: chip.label
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        font.family: TembrixType.caption.family
        font.pixelSize: TembrixType.caption.pixelSize
        font.weight: Font.DemiBold
        color: TembrixPalette.coolStroke
    }

    Text {
        id: valueText

        objectName: "telemetryValue"
        bottomPadding: valueTextRoom.padding
        x: 10
        y: labelText.y + labelText.height + 3
        width: chip.width - 20
        text: chip.value
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font: TembrixType.caption
        color: TembrixPalette.mutedText

        FigureRoom {
            id: valueTextRoom

            of: valueText
        }
    }
}
