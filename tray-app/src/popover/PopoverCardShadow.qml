// The card's shadow without shader effects (they need a GPU context the offscreen platform
// lacks): black layers that widen and move 16 points down, together about 0.16 opaque under the
// card and fading out over the 28 points of the blur.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Popover

Item {
    id: shadow

    property real radius: 22
    readonly property int layers: 7
    readonly property real blur: 28
    readonly property real offsetY: 16
    readonly property real strength: 0.16

    Repeater {
        model: shadow.layers

        delegate: Rectangle {
            required property int index

            readonly property real spread: shadow.blur * (index + 1) / shadow.layers

            x: -spread / 2
            y: shadow.offsetY - spread / 2
            width: shadow.width + spread
            height: shadow.height + spread
            radius: shadow.radius + spread / 2
            color: ViewStyle.faded("black", shadow.strength / shadow.layers)
        }
    }
}
