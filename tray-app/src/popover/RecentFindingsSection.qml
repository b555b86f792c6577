// "KEEP AN EYE ON THESE": the snapshot's recent findings as quiet, unclickable rows.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    // A list of RecentFindingSnapshot as QML values.
    property var recentFindings: []

    objectName: "recentFindingsSection"
    width: 416
    spacing: 8

    Text {
        objectName: "recentHeading"
        width: root.width
        text: BannerLogic.recentHeading
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: ViewStyle.styled(TembrixType.summary, 0, 1)
        color: ViewStyle.faded(TembrixPalette.mutedText, 0.92)
    }

    Repeater {
        // In place, by position: a snapshot that changes a value updates its entry instead of
        // making every entry anew.
        model: KeyedListModel {
            items: BannerLogic.recentRows(root.recentFindings)
            keyMember: ""
        }

        delegate: Item {
            id: recentRow

            required property var item

            readonly property color tint: TembrixPalette[recentRow.item.tintToken]

            objectName: "recentFindingRow"
            width: root.width
            implicitHeight: lines.implicitHeight + 22

            Rectangle {
                anchors.fill: parent
                radius: 16
                color: ViewStyle.faded(TembrixPalette.inset, 0.58)
                border.width: 1
                border.color: ViewStyle.faded(TembrixPalette.insetStroke, 0.42)
            }

            Rectangle {
                x: 14
                y: 11 + 5
                width: 7
                height: 7
                radius: 3.5
                color: ViewStyle.faded(recentRow.tint, 0.75)
            }

            Column {
                id: lines

                x: 14 + 7 + 10
                y: 11
                width: recentRow.width - x - 14
                spacing: 4

                RowLayout {
                    width: lines.width

                    Text {
                        objectName: "recentTitle"
                        Layout.fillWidth: true
                        text: recentRow.item.title
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: TembrixType.title
                        color: TembrixPalette.neutralText
                    }

                    Item {
                        Layout.minimumWidth: 8
                        Layout.preferredWidth: 8
                    }

                    Text {
                        objectName: "recentLastSeen"
                        Layout.maximumWidth: lines.width / 3
                        text: recentRow.item.lastSeenText
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: TembrixType.caption
                        color: TembrixPalette.mutedText
                    }
                }

                Text {
                    objectName: "recentExplanation"
                    width: lines.width
                    text: recentRow.item.explanation
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: TembrixType.body
                    color: ViewStyle.faded(TembrixPalette.mutedText, 0.95)
                }

                Text {
                    objectName: "recentStatus"
                    width: lines.width
                    text: recentRow.item.statusText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
                    color: ViewStyle.faded(recentRow.tint, 0.85)
                }
            }
        }
    }
}
