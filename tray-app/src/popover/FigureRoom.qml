// The room a text keeps while its figures change (a footprint, a rate, a count) as a person
// reads it: the lines it takes with every figure at its widest. The text adds `padding` under
// itself, so that a figure that grows from 9.9 MB to 1000.0 MB does not wrap it onto another
// line and push what lies below it away from the pointer. The room is only blank space: the
// text keeps its own size, so nothing of it is cut to fit. While `holding` (the pointer rests),
// it also keeps the most lines it took: a sentence that turns shorter leaves its lines blank
// until the pointer leaves.
import QtQuick
import Tembrix.Popover

QtObject {
    id: room

    // The text that keeps the room; it sets its bottom padding to `padding`.
    required property Text of
    property bool holding: false
    readonly property real padding: Math.max(0, room.held.room - Math.ceil(room.of.contentHeight))
    readonly property HeldRoom held: HeldRoom {
        natural: Math.max(Math.ceil(room.widest.contentHeight), Math.ceil(room.of.contentHeight))
        holding: room.holding
    }
    // A text to measure against the room, laid out as the text is (a view that holds a longer
    // text back while the pointer rests sets it).
    readonly property Text probe: Text {
        width: room.of.width
        textFormat: Text.PlainText
        font: room.of.font
        wrapMode: room.of.wrapMode
        maximumLineCount: room.of.maximumLineCount
        lineHeight: room.of.lineHeight
        lineHeightMode: room.of.lineHeightMode
    }
    // The same text at its widest figures, laid out the same way. It stands in no scene, so it
    // is never drawn and no walk over the view's items meets it.
    readonly property Text widest: Text {
        width: room.of.width
        text: ViewStyle.widestFigures(room.of.text)
        textFormat: Text.PlainText
        font: room.of.font
        wrapMode: room.of.wrapMode
        maximumLineCount: room.of.maximumLineCount
        lineHeight: room.of.lineHeight
        lineHeightMode: room.of.lineHeightMode
        fontSizeMode: room.of.fontSizeMode
        minimumPixelSize: room.of.minimumPixelSize
    }
}
