// One line of the verdict tooltip: an upper-case caption over a text that wraps in full.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    property string label: ""
    property string text: ""

    spacing: 2

    Text {
        objectName: "tooltipLineLabel"
        width: root.width
        text: root.label
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
        color: ViewStyle.faded(TembrixPalette.mutedText, 0.86)
    }

    Text {
        objectName: "tooltipLineText"
        width: root.width
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: TembrixType.body
        color: TembrixPalette.mutedText
    }
}
