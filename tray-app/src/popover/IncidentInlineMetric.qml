// One metric of the incident card: its caption in the stage tint over its value.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    property string label: ""
    property string value: ""
    property color tint: TembrixPalette.allClearText
    // The width the metric wants: its caption or its value on one line, whichever is wider.
    // Measured apart from the texts shown, whose size follows the width they are given (the
    // value wraps and shrinks to fit): a want taken from them would change with every share.
    // The caption's drawn width counts too: it can exceed its advance by a fraction of a pixel,
    // which would cut it when its tile gets no more than it asks.
    readonly property real naturalWidth: Math.ceil(Math.max(captionMetrics.advanceWidth, caption.implicitWidth,
                                                            valueMetrics.advanceWidth))

    spacing: 2

    TextMetrics {
        id: captionMetrics

        text: root.label
        font: ViewStyle.styled(TembrixType.caption, Font.Bold, 0)
    }

    // At its widest figures, so that the tiles keep their widths while the figures change.
    TextMetrics {
        id: valueMetrics

        text: ViewStyle.widestFigures(root.value)
        font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
    }

    Text {
        id: caption

        objectName: "metricLabel"
        width: root.width
        text: root.label
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        font: ViewStyle.styled(TembrixType.caption, Font.Bold, 0)
        color: ViewStyle.faded(root.tint, 0.88)
    }

    Text {
        id: valueText

        objectName: "metricValue"
        bottomPadding: valueTextRoom.padding
        width: root.width
        text: root.value
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: Math.floor(TembrixType.caption.pixelSize * 0.82)
        font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
        color: ViewStyle.faded(TembrixPalette.neutralText, 0.92)

        FigureRoom {
            id: valueTextRoom

            of: valueText
        }
    }
}
