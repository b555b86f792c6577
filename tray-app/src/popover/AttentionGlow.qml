// A soft shadow at offset 0, 0 around a rounded shape: rings that widen to `radius` and fade
// out, since the offscreen and software renderers have no blur of their own.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Popover

Item {
    id: glow

    property color color: "transparent"
    property real radius: 0
    property real cornerRadius: 0

    visible: glow.radius > 0 && glow.color.a > 0

    Repeater {
        model: 4

        delegate: Rectangle {
            id: ring

            required property int index

            readonly property real spread: glow.radius * (ring.index + 1) / 4

            x: -ring.spread
            y: -ring.spread
            width: glow.width + 2 * ring.spread
            height: glow.height + 2 * ring.spread
            radius: glow.cornerRadius + ring.spread
            color: ViewStyle.faded(glow.color, 0.25 * (1 - ring.index / 4))
        }
    }
}
