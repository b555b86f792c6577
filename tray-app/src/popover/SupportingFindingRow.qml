// One supporting finding as a card: severity dot, title, sparkline, rate, confidence,
// explanation, curvature and up to two action pills. A critical card draws attention to itself
// once per trigger (first shown, escalation changed, severity changed); all its colours and
// attention values come from FindingRowLogic.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // A FindingSnapshot as QML holds it.
    property var row: ({})
    // Keys of the rows that have just turned critical.
    property var highlightedKeys: []
    // The view model's pending marks ("<id>::<targetKey>").
    property var pendingActions: []
    // The pointer rests on the row: its explanation keeps the most lines it took.
    property bool holdsRoom: false

    readonly property string rowKey: root.row.key ?? ""
    readonly property string severity: root.row.severity ?? "watch"
    readonly property bool isEscalated: FindingRowLogic.isEscalated(root.highlightedKeys, root.rowKey)
    // The attention's time, 0 to 1; only the attention animation moves it.
    property real attentionProgress: 0
    // 0 at rest, 1 raised: the progress through the motion token's curve.
    readonly property real raise: FindingRowLogic.eased(root.attentionMotion, root.attentionProgress)
    // The motion token of the current rise, "" while the card does not rise.
    property string attentionMotion: ""
    readonly property var look: FindingRowLogic.cardLook(root.severity, root.isEscalated, root.raise, TembrixPalette.dark)
    readonly property color severityColor: FindingRowLogic.severityColor(root.severity, TembrixPalette.dark)
    readonly property var curvature: FindingRowLogic.curvature(root.row, TembrixPalette.dark)

    signal openDetail(string key)
    signal dispatchAction(var action)

    // Drops the attention at once, then (after this update) raises it with the row's motion.
    function syncCriticalAttention() {
        raiseAnimation.stop();
        root.attentionProgress = 0;
        root.attentionMotion = FindingRowLogic.attentionMotion(root.severity, root.isEscalated);
        if (root.attentionMotion !== "")
            Qt.callLater(root.startRaise);
    }

    function startRaise() {
        if (root.attentionMotion !== "")
            raiseAnimation.restart();
    }

    objectName: "supportingFindingRow:" + root.rowKey
    implicitWidth: 420
    implicitHeight: stack.implicitHeight + 24

    onIsEscalatedChanged: root.syncCriticalAttention()
    onSeverityChanged: root.syncCriticalAttention()
    Component.onCompleted: root.syncCriticalAttention()

    NumberAnimation {
        id: raiseAnimation

        target: root
        property: "attentionProgress"
        from: 0
        to: 1
        duration: TembrixMotion.named(root.attentionMotion).duration
    }

    Item {
        id: card

        objectName: "card"
        anchors.fill: parent
        scale: root.look.cardScale

        // The shadow: a few widening layers that together fade out over the shadow's radius.
        Repeater {
            model: root.look.shadowRadius > 0 ? 4 : 0

            delegate: Rectangle {
                required property int index
                readonly property real spread: root.look.shadowRadius * (index + 1) / 4

                x: -spread
                y: -spread
                width: card.width + 2 * spread
                height: card.height + 2 * spread
                radius: 16 + spread
                color: FindingRowLogic.withOpacity(root.look.shadow, root.look.shadow.a / 4)
            }
        }

        Shape {
            id: fill

            anchors.fill: parent
            antialiasing: true

            ShapePath {
                strokeColor: "transparent"
                strokeWidth: 0
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: fill.width
                    y2: fill.height

                    GradientStop {
                        position: 0
                        color: root.look.gradientStart
                    }
                    GradientStop {
                        position: 1
                        color: root.look.gradientEnd
                    }
                }
                startX: 16
                startY: 0

                PathLine { x: fill.width - 16; y: 0 }
                PathArc { x: fill.width; y: 16; radiusX: 16; radiusY: 16 }
                PathLine { x: fill.width; y: fill.height - 16 }
                PathArc { x: fill.width - 16; y: fill.height; radiusX: 16; radiusY: 16 }
                PathLine { x: 16; y: fill.height }
                PathArc { x: 0; y: fill.height - 16; radiusX: 16; radiusY: 16 }
                PathLine { x: 0; y: 16 }
                PathArc { x: 16; y: 0; radiusX: 16; radiusY: 16 }
            }
        }

        Rectangle {
            objectName: "cardBorder"
            anchors.fill: parent
            radius: 16
            color: "transparent"
            border.color: root.look.border
            border.width: root.look.borderWidth
        }

        // The whole card opens the detail; the pills above it take their own taps.
        MouseArea {
            objectName: "cardTapArea"
            anchors.fill: parent
            onClicked: root.openDetail(root.rowKey)
        }

        RowLayout {
            id: stack

            x: 14
            y: 12
            width: card.width - 28
            spacing: 10

            Item {
                id: dotBox

                implicitWidth: 7
                implicitHeight: 11

                Repeater {
                    model: root.look.glowRadius > 0 ? 3 : 0

                    delegate: Rectangle {
                        required property int index
                        readonly property real spread: root.look.glowRadius * (index + 1) / 3

                        x: -spread
                        y: 4 - spread
                        width: 7 + 2 * spread
                        height: width
                        radius: width / 2
                        color: FindingRowLogic.withOpacity(root.look.glow, root.look.glow.a / 3)
                    }
                }

                Rectangle {
                    objectName: "dot"
                    y: 4
                    width: 7
                    height: 7
                    radius: 3.5
                    color: root.look.dot
                    scale: root.look.dotScale
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 9

                    Text {
                        objectName: "title"
                        Layout.fillWidth: true
                        // The title keeps room for a short name; the pills beside it give way.
                        Layout.minimumWidth: Math.min(implicitWidth, 88)
                        text: root.row.title ?? ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: TembrixType.title
                        color: TembrixPalette.neutralText
                    }

                    Item {
                        Layout.preferredWidth: 8
                        Layout.minimumWidth: 8
                    }

                    Sparkline {
                        Layout.preferredWidth: 64
                        Layout.preferredHeight: 18
                        samples: root.row.sparklineSamples ?? []
                        tint: root.severityColor
                    }

                    Text {
                        objectName: "rate"
                        Layout.maximumWidth: 110
                        text: root.row.rate ?? ""
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font: TembrixType.rate
                        color: TembrixPalette.neutralText
                    }

                    Rectangle {
                        objectName: "confidence"
                        Layout.maximumWidth: 120
                        Layout.minimumWidth: 40
                        Layout.fillWidth: true
                        Layout.preferredWidth: implicitWidth
                        implicitWidth: confidenceLabel.implicitWidth + 16
                        implicitHeight: confidenceLabel.implicitHeight + 8
                        radius: height / 2
                        color: FindingRowLogic.withOpacity(root.severityColor, 0.14)

                        Text {
                            id: confidenceLabel

                            objectName: "confidenceLabel"
                            x: 8
                            y: 4
                            width: parent.width - 16
                            text: FindingRowLogic.confidenceText(root.row)
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: FindingRowLogic.captionSemibold
                            color: root.severityColor
                        }
                    }
                }

                Text {
                    id: explanation

                    objectName: "explanation"
                    bottomPadding: explanationRoom.padding
                    Layout.fillWidth: true
                    text: root.row.explanation ?? ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: TembrixType.body
                    color: TembrixPalette.mutedText

                    FigureRoom {
                        id: explanationRoom

                        of: explanation
                        holding: root.holdsRoom
                    }
                }

                Rectangle {
                    objectName: "curvature"
                    visible: root.curvature.visible
                    Layout.maximumWidth: parent.width
                    implicitWidth: curvatureLine.implicitWidth + 16
                    implicitHeight: curvatureLine.implicitHeight + 6
                    radius: height / 2
                    color: FindingRowLogic.withOpacity(root.curvature.color, 0.12)

                    Row {
                        id: curvatureLine

                        x: 8
                        y: 3
                        width: parent.width - 16
                        spacing: 5

                        TembrixIcon {
                            objectName: "curvatureIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 11
                            height: 11
                            name: root.curvature.icon
                            color: root.curvature.color
                        }

                        Text {
                            objectName: "curvatureLabel"
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, curvatureLine.width - 16)
                            text: root.curvature.label
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font: FindingRowLogic.captionSemibold
                            color: root.curvature.color
                        }
                    }
                }

                Row {
                    id: pills

                    objectName: "pills"
                    Layout.fillWidth: true
                    spacing: 16

                    Repeater {
                        model: KeyedListModel {
                            keyMember: "id"
                            items: FindingRowLogic.preferredActions(root.row)
                        }

                        delegate: SupportingActionPill {
                            required property var item

                            action: item
                            pendingActions: root.pendingActions
                            maximumWidth: (pills.width - pills.spacing) / 2
                            onTapped: root.dispatchAction(item)
                        }
                    }
                }
            }
        }
    }
}
