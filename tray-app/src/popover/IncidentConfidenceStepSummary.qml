// One rung of the confidence ladder: a dot and caption in the step's colour over its value.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    // {label, value, colorToken} from IncidentCardLogic.
    property var step: ({})

    readonly property color stepColor: TembrixPalette[root.step.colorToken ?? "mutedText"]
    // The width the step wants: its dot and caption, or its value, on one line. Measured apart
    // from the texts shown, which shrink to the width they are given: a want taken from them
    // would change with every share.
    readonly property real naturalWidth: Math.ceil(Math.max(10 + labelMetrics.advanceWidth, valueMetrics.advanceWidth))

    spacing: 3

    TextMetrics {
        id: labelMetrics

        text: root.step.label ?? ""
        font: ViewStyle.styled(TembrixType.caption, Font.Bold, 0)
    }

    TextMetrics {
        id: valueMetrics

        text: root.step.value ?? ""
        font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
    }

    Row {
        width: root.width
        spacing: 5

        Rectangle {
            width: 5
            height: 5
            radius: 2.5
            anchors.verticalCenter: parent.verticalCenter
            color: root.stepColor
        }

        Text {
            id: stepLabel

            objectName: "stepLabel"
            width: parent.width - 10
            text: root.step.label ?? ""
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.floor(TembrixType.caption.pixelSize * 0.82)
            font: ViewStyle.styled(TembrixType.caption, Font.Bold, 0)
            color: ViewStyle.faded(root.stepColor, 0.9)
        }
    }

    Text {
        id: stepValue

        objectName: "stepValue"
        bottomPadding: stepValueRoom.padding
        width: root.width
        text: root.step.value ?? ""
        textFormat: Text.PlainText
        // Shrinks a little first, then wraps: the value is read whole.
        wrapMode: Text.Wrap
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.floor(TembrixType.caption.pixelSize * 0.78)
        font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
        color: ViewStyle.faded(TembrixPalette.neutralText, 0.86)

        FigureRoom {
            id: stepValueRoom

            of: stepValue
        }
    }
}
