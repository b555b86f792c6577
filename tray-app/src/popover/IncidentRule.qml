// The vertical divider between the incident card's metrics and between its confidence steps,
// with 8 points of space on each side.
import QtQuick
import Tembrix.Theme

Item {
    id: root

    property real ruleHeight: 25

    width: 17
    height: root.ruleHeight

    Rectangle {
        x: 8
        width: 1
        height: root.ruleHeight
        color: TembrixPalette.insetStroke
    }
}
