// The safest next step: "SAFEST" and the reason beside the action's button. The reason takes the
// lines it needs: it is what tells a person what the button will do.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

RowLayout {
    id: root

    property bool hasLine: false
    property string line: ""
    // ActionDescriptor as a QML value, and the view model's pending marks.
    property var action: ({})
    property var pendingActions: []
    property color tint: TembrixPalette.allClearText
    // The pointer rests on the card: the line keeps the most room it took (its button is centred
    // beside it).
    property bool holdsRoom: false
    // The caption column, shared with the fact rows above so that the texts line up.
    property real labelWidth: safestImplicitWidth
    readonly property real safestImplicitWidth: Math.ceil(safest.implicitWidth)

    signal tapped

    spacing: 10

    Item {
        objectName: "safestLine"
        visible: root.hasLine
        Layout.fillWidth: true
        implicitHeight: Math.max(safest.y + safest.height, reason.height)

        Text {
            id: safest

            width: root.labelWidth
            anchors.baseline: reason.baseline
            text: IncidentCardLogic.safestCaption
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: ViewStyle.styled(TembrixType.caption, Font.Bold, 0)
            color: ViewStyle.faded(root.tint, 0.94)
        }

        Text {
            id: reason

            objectName: "actionLine"
            bottomPadding: reasonRoom.padding
            x: root.labelWidth + 9
            width: parent.width - x
            text: root.line
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: ViewStyle.styled(TembrixType.body, Font.Medium, 0)
            color: ViewStyle.faded(TembrixPalette.neutralText, 0.84)

            FigureRoom {
                id: reasonRoom

                of: reason
                holding: root.holdsRoom
            }
        }
    }

    // The flexible space: at least 8 points, all the width when there is no line.
    Item {
        Layout.fillWidth: !root.hasLine
        Layout.minimumWidth: 8
        Layout.preferredWidth: 8
    }

    IncidentActionButton {
        objectName: "nextActionButton"
        Layout.maximumWidth: root.width / 2
        action: root.action
        pendingActions: root.pendingActions
        onTapped: root.tapped()
    }
}
