// The popover's summary text in a tinted, rounded strip. A critical tone brings the strip's
// glow up once (critical attention); it never pulses.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    property string summaryText: ""
    // A SnapshotTone word, "" while nothing is rated (HeaderLogic.shownTone).
    property string tone: "allClear"

    // 0 = glow off, 1 = on; animated only by the attention's own rise.
    property real attentionProgress: 0
    readonly property real attentionLevel: HeaderLogic.attentionEased(root.attentionProgress)

    readonly property color toneColor: TembrixPalette[HeaderLogic.toneToken(root.tone)]
    readonly property var offLook: HeaderLogic.stripLook(root.tone, false)
    readonly property var onLook: HeaderLogic.stripLook(root.tone, true)
    // The border colour changes with the tone, never halfway through a rise.
    readonly property color borderColor: TembrixPalette[root.onLook.borderToken]

    function mixed(key: string): real {
        return root.offLook[key] + (root.onLook[key] - root.offLook[key]) * root.attentionLevel;
    }

    objectName: "summaryStrip"
    implicitWidth: 400
    implicitHeight: summary.implicitHeight + 24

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

    AttentionGlow {
        objectName: "summaryStripShadow"
        anchors.fill: parent
        cornerRadius: 15
        radius: root.mixed("shadowRadius")
        color: ViewStyle.faded(TembrixPalette.criticalText, root.mixed("shadowOpacity"))
    }

    Rectangle {
        objectName: "summaryStripBackground"
        anchors.fill: parent
        radius: 15
        border.width: 1
        border.color: ViewStyle.faded(root.borderColor, root.mixed("borderOpacity"))
        // Top leading to bottom trailing: the gradient runs along the diagonal.
        gradient: Gradient {
            orientation: Gradient.Horizontal

            GradientStop {
                position: 0
                color: TembrixPalette.inset
            }

            GradientStop {
                position: 1
                color: ViewStyle.faded(root.toneColor, root.mixed("gradientEndOpacity"))
            }
        }
    }

    Text {
        id: summary

        objectName: "summaryText"
        bottomPadding: summaryRoom.padding
        x: 16
        y: 12
        width: root.width - 32
        text: root.summaryText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: ViewStyle.styled(TembrixType.summary, 0, 1.1)
        color: TembrixPalette.mutedText

        FigureRoom {
            id: summaryRoom

            of: summary
        }
    }
}
