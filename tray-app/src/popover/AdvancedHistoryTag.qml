// A small tinted capsule label. The text is shown as given (callers upper-case it); the tint
// colours the text and, faintly, the capsule. A tag narrower than its words wraps them: a label
// is read whole.
import QtQuick
import Tembrix.Popover

Item {
    id: root

    property string text
    property color tint
    property real tintOpacity: 1

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8

    Rectangle {
        anchors.fill: parent
        radius: label.lineCount > 1 ? 11 : height / 2
        color: root.tint
        opacity: root.tintOpacity * 0.1
    }

    Text {
        id: label

        objectName: "tagLabel"
        x: 8
        y: 4
        width: Math.max(0, root.width - 16)
        text: root.text
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font: AdvancedHistoryLogic.emphasisCaption
        color: root.tint
        opacity: root.tintOpacity
    }
}
