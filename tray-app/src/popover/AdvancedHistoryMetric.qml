// One metric pair of an offender card: the upper-cased label above its value.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    property string label
    property string value

    spacing: 2

    Text {
        text: root.label
        textFormat: Text.PlainText
        font: AdvancedHistoryLogic.emphasisCaption
        color: TembrixPalette.mutedText
    }

    Text {
        text: root.value
        textFormat: Text.PlainText
        font: TembrixType.metric
        color: TembrixPalette.neutralText
    }
}
