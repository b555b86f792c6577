// The recent memory trend of one finding as a small stroked polyline. The points come from
// SparklineLogic; nothing here animates, so a snapshot that arrives during a transition
// replaces the line at once instead of morphing it.
import QtQuick
import QtQuick.Shapes
import Tembrix.Popover

Shape {
    id: root

    // A row's `sparklineSamples`: per-mille values, drawn in list order from the left edge.
    property var samples: []
    property color tint: "black"

    objectName: "sparkline"
    implicitWidth: 64
    implicitHeight: 18
    antialiasing: true

    ShapePath {
        strokeColor: root.tint
        strokeWidth: SparklineLogic.lineWidth
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        miterLimit: 10
        strokeStyle: ShapePath.SolidLine

        PathPolyline {
            path: SparklineLogic.points(root.samples, root.width, root.height)
        }
    }
}
