// The first-run card that explains a verdict: what it means, what a false positive looks like
// and the posture to take, with a "Dismiss" button.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // VerdictTooltip as a QML value: {id, title, meaning, wrong, posture}.
    property var tooltip: ({})

    signal dismiss

    objectName: "verdictOnboardingTooltip"
    implicitWidth: 416
    implicitHeight: stack.implicitHeight + 24

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: TembrixPalette.coolSurface
        border.width: 1
        border.color: ViewStyle.faded(TembrixPalette.watchText, 0.24)
    }

    Column {
        id: stack

        x: 12
        y: 12
        width: root.width - 24
        spacing: 8

        // The title and "Dismiss" share the first baseline, at least 8 points apart.
        Item {
            width: stack.width
            implicitHeight: Math.max(title.height, dismissButton.y + dismissButton.height)

            Text {
                id: title

                objectName: "tooltipTitle"
                width: parent.width - dismissButton.width - 8 - 2 * 8
                text: root.tooltip && root.tooltip.title !== undefined ? String(root.tooltip.title) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: TembrixType.title
                color: TembrixPalette.neutralText
            }

            Text {
                id: dismissButton

                objectName: "dismissButton"
                anchors.right: parent.right
                anchors.baseline: title.baseline
                text: BannerLogic.dismissTitle
                textFormat: Text.PlainText
                font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
                color: TembrixPalette.mutedText

                MouseArea {
                    objectName: "dismissArea"
                    anchors.fill: parent
                    anchors.margins: -4
                    onClicked: root.dismiss()
                }
            }
        }

        Column {
            width: stack.width
            spacing: 5

            Repeater {
                model: BannerLogic.tooltipLines(root.tooltip)

                delegate: TooltipLine {
                    id: tooltipLine

                    required property var modelData

                    width: stack.width
                    label: tooltipLine.modelData.label
                    text: tooltipLine.modelData.text
                }
            }
        }
    }
}
