// The relief plan in one strip under the incident card: the plan's headline, the offered
// candidate's detail and its action button. Without a candidate it draws nothing.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // ReliefPlanSnapshot as a QML value, and the view model's pending marks.
    property var relief: ({})
    property var pendingActions: []

    readonly property var strip: BannerLogic.reliefStrip(root.relief)
    readonly property color tint: TembrixPalette[root.strip.tintToken]

    signal dispatchAction(var action)

    objectName: "reliefPlanStrip"
    visible: root.strip.visible
    implicitWidth: 416
    implicitHeight: root.strip.visible ? row.implicitHeight + 20 : 0

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: ViewStyle.faded(root.tint, 0.10)
        border.width: 1
        border.color: ViewStyle.faded(root.tint, 0.32)
    }

    RowLayout {
        id: row

        x: 10
        y: 10
        width: root.width - 20
        spacing: 10

        Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 4
            color: root.tint
        }

        Column {
            // The texts wrap in whatever the button leaves, never widen the strip.
            Layout.fillWidth: true
            Layout.preferredWidth: 0
            spacing: 3

            Text {
                id: reliefHeadline

                objectName: "reliefHeadline"
                bottomPadding: reliefHeadlineRoom.padding
                width: parent.width
                text: root.strip.headline
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: ViewStyle.styled(TembrixType.caption, Font.Bold, 0)
                color: TembrixPalette.neutralText

                FigureRoom {
                    id: reliefHeadlineRoom

                    of: reliefHeadline
                }
            }

            Text {
                id: reliefDetail

                objectName: "reliefDetail"
                bottomPadding: reliefDetailRoom.padding
                width: parent.width
                text: root.strip.detail
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: TembrixType.caption
                color: TembrixPalette.mutedText

                FigureRoom {
                    id: reliefDetailRoom

                    of: reliefDetail
                }
            }
        }

        // The flexible space, at least 8 points.
        Item {
            Layout.minimumWidth: 8
            Layout.preferredWidth: 8
        }

        ReliefActionButton {
            objectName: "reliefActionButton"
            Layout.maximumWidth: row.width / 2
            action: root.strip.action
            pendingActions: root.pendingActions
            onTapped: root.dispatchAction(root.strip.action)
        }
    }
}
