// The top of the popover's card: "SYSTEM STATE" (or "LAST READING" for a reading from before
// the engine's stop or late reply), the headroom line, the tone pill with the pressure label (or
// that nothing is watched), the scope line and the used-memory bar. When the tone is critical the
// pill rises once (critical attention); it never pulses.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // SystemStateSnapshot as a QML value; `tone` a SnapshotTone word, "" while nothing is rated
    // (HeaderLogic.shownTone); `reading` the view model's ShownReading word.
    property var systemState: ({})
    property string tone: "allClear"
    property string reading: "current"

    // 0 = attention off, 1 = on; animated only by the attention's own rise.
    property real attentionProgress: 0
    readonly property real attentionLevel: HeaderLogic.attentionEased(root.attentionProgress)

    readonly property color toneColor: TembrixPalette[HeaderLogic.toneToken(root.tone)]
    readonly property var offLook: HeaderLogic.pillLook(root.tone, false)
    readonly property var onLook: HeaderLogic.pillLook(root.tone, true)

    function mixed(key: string): real {
        return root.offLook[key] + (root.onLook[key] - root.offLook[key]) * root.attentionLevel;
    }

    function text(member: string): string {
        const value = root.systemState ? root.systemState[member] : undefined;
        return value === undefined || value === null ? "" : String(value);
    }

    objectName: "systemStateHeader"
    implicitWidth: 400
    implicitHeight: column.implicitHeight

    CriticalAttention {
        id: attention

        objectName: "criticalAttention"
        tone: root.tone
        onEngaged: rise.restart()
        onReleased: {
            rise.stop();
            root.attentionProgress = 0;
        }
    }

    NumberAnimation {
        id: rise

        target: root
        property: "attentionProgress"
        from: 0
        to: 1
        duration: TembrixMotion.criticalAttention.duration
    }

    Component.onCompleted: attention.appear()

    ColumnLayout {
        id: column

        width: root.width
        spacing: 7

        // Top row: the left column, at least 8 points of space with 12 on each side, the right
        // column; both centred vertically.
        Item {
            id: topRow

            Layout.fillWidth: true
            implicitHeight: Math.max(leftColumn.implicitHeight, rightColumn.implicitHeight)

            ColumnLayout {
                id: leftColumn

                width: Math.max(0, topRow.width - rightColumn.width - 12 - 8 - 12)
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3

                Text {
                    objectName: "eyebrow"
                    Layout.fillWidth: true
                    text: HeaderLogic.eyebrowFor(root.reading)
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: ViewStyle.styled(TembrixType.eyebrow, 0, 1.3)
                    color: TembrixPalette.mutedText
                }

                Text {
                    id: headroom

                    objectName: "headroomLabel"
                    Layout.fillWidth: true
                    text: root.text("headroomLabel")
                    textFormat: Text.PlainText
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: Math.floor(TembrixType.caption.pixelSize * HeaderLogic.headroomMinimumScale)
                    font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
                    color: ViewStyle.faded(TembrixPalette.neutralText, 0.88)
                }
            }

            // Trailing alignment inside a column no wider than half the header.
            Item {
                id: rightColumn

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(Math.max(pillSlot.implicitWidth, scope.implicitWidth), root.width / 2)
                // Room for two lines of scope whether it takes one or two, so that the header
                // keeps its height while its counts change.
                implicitHeight: scope.y + Math.max(scope.height, twoScopeLines.implicitHeight)

                Text {
                    id: twoScopeLines

                    visible: false
                    text: "0\n0"
                    textFormat: Text.PlainText
                    font: scope.font
                }

                Item {
                    id: pillSlot

                    x: rightColumn.width - width
                    implicitWidth: pillRow.implicitWidth + 24
                    width: Math.min(implicitWidth, rightColumn.width)
                    implicitHeight: pillRow.implicitHeight + 14

                    Rectangle {
                        id: pill

                        objectName: "tonePill"
                        anchors.fill: parent
                        radius: height / 2
                        color: ViewStyle.faded(root.toneColor, root.mixed("fillOpacity"))
                        scale: root.mixed("scale")
                        transform: Translate {
                            y: root.mixed("offsetY")
                        }

                        AttentionGlow {
                            objectName: "tonePillShadow"
                            anchors.fill: parent
                            z: -1
                            cornerRadius: pill.radius
                            radius: root.mixed("shadowRadius")
                            color: ViewStyle.faded(TembrixPalette.criticalText, root.mixed("shadowOpacity"))
                        }

                        Row {
                            id: pillRow

                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 7

                            Rectangle {
                                width: 8
                                height: 8
                                radius: 4
                                anchors.verticalCenter: parent.verticalCenter
                                color: root.toneColor
                            }

                            Text {
                                objectName: "pressureLabel"
                                anchors.verticalCenter: parent.verticalCenter
                                // Bounded by the widest the right column can be (half the header,
                                // less the pill's padding and dot), never by the row it sizes.
                                width: Math.max(0, Math.min(implicitWidth, root.width / 2 - 24 - 15))
                                visible: text.length > 0
                                text: HeaderLogic.pillText(root.text("pressureLabel"), root.reading)
                                textFormat: Text.PlainText
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                font: ViewStyle.styled(TembrixType.tonePill, 0, 0.5)
                                color: root.toneColor
                            }
                        }
                    }
                }

                Text {
                    id: scope

                    objectName: "scopeLabel"
                    x: rightColumn.width - width
                    y: pillSlot.height + 4
                    width: Math.min(implicitWidth, rightColumn.width)
                    text: root.text("scopeLabel")
                    textFormat: Text.PlainText
                    // Read whole: a long scope takes a second line rather than losing its middle.
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignRight
                    font: TembrixType.caption
                    color: TembrixPalette.mutedText
                }
            }
        }

        Rectangle {
            objectName: "usedMemoryBar"
            Layout.fillWidth: true
            implicitHeight: 4
            radius: 2
            color: ViewStyle.faded(TembrixPalette.insetStroke, 0.28)

            Rectangle {
                objectName: "usedMemoryFill"
                width: parent.width * HeaderLogic.shownFraction(root.systemState)
                height: parent.height
                radius: 2
                color: ViewStyle.faded(root.toneColor, 0.72)
            }
        }
    }
}
