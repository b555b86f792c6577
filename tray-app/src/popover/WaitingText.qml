// A plain text that, while `holding` (the pointer rests on it in its place), lets a new text that
// needs more lines than it has kept wait until the hold ends: the longer text would push what
// lies below it away from the pointer, and no text is ever cut to fit. It keeps the room of its
// figures at their widest, and while holding the most lines it took (see FigureRoom).
import QtQuick
import Tembrix.Popover

Text {
    id: root

    // The text to show; `text` is what is on screen.
    property string wanted: ""
    property bool holding: false

    function takeText() {
        const next = root.wanted;
        if (next === root.text)
            return;
        if (root.holding && root.text !== "") {
            room.probe.text = ViewStyle.widestFigures(next);
            if (Math.ceil(room.probe.contentHeight) > room.held.room)
                return;
        }
        root.text = next;
    }

    onWantedChanged: root.takeText()
    onHoldingChanged: root.takeText()
    Component.onCompleted: root.takeText()

    textFormat: Text.PlainText
    bottomPadding: room.padding

    FigureRoom {
        id: room

        of: root
        holding: root.holding
    }
}
