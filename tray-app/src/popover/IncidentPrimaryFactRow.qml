// One fact of the incident card: its caption in a column as wide as the card's longest caption,
// its text beside it on the same baseline, on as many lines as it needs (the popover scrolls, so
// a cause or a change is never cut while a person tries to read it); the primary fact stands out
// in the tint.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // {key, label, text, isPrimary} from IncidentCardLogic.
    property var fact: ({})
    property color tint: TembrixPalette.allClearText
    // The pointer rests on the card: the text keeps the most lines it took.
    property bool holdsRoom: false

    readonly property bool primary: root.fact.isPrimary === true
    // The caption column's width, shared by the card's rows so that their texts line up; the
    // card sizes it from its longest caption.
    property real labelWidth: 64
    // The width this row's caption needs.
    readonly property real labelImplicitWidth: Math.ceil(caption.implicitWidth)

    implicitWidth: 400
    implicitHeight: Math.max(caption.y + caption.height, body.height)

    Text {
        id: caption

        objectName: "factLabel"
        width: root.labelWidth
        anchors.baseline: body.baseline
        text: root.fact.label ?? ""
        textFormat: Text.PlainText
        maximumLineCount: 1
        elide: Text.ElideRight
        font: ViewStyle.styled(TembrixType.caption, root.primary ? Font.Bold : Font.DemiBold, 0)
        color: root.primary ? ViewStyle.faded(root.tint, 0.94) : ViewStyle.faded(TembrixPalette.mutedText, 0.82)
    }

    // While the pointer rests, a new text that needs more lines than the row has kept waits until
    // the pointer leaves: a longer sentence would push the card's step, the rows below it and the
    // footer away from the pointer, and none is ever cut to fit.
    WaitingText {
        id: body

        objectName: "factText"
        x: root.labelWidth + 9
        width: root.width - x
        wanted: root.fact.text ?? ""
        holding: root.holdsRoom
        wrapMode: Text.Wrap
        font: ViewStyle.styled(TembrixType.body, root.primary ? Font.Medium : Font.Normal, 0)
        color: root.primary ? TembrixPalette.neutralText : ViewStyle.faded(TembrixPalette.neutralText, 0.78)
    }
}
