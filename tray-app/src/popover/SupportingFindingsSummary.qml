// The other suspects collapsed into one line: how many there are and the first two titles.
// Clicking it opens the first supporting finding's detail, never another one. With no
// findings it shows nothing and takes no space.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // The supporting rows (FindingSnapshot values) in snapshot order.
    property var findings: []

    readonly property string summaryTitle: FindingRowLogic.summaryTitle(root.findings)
    readonly property string summaryDetail: FindingRowLogic.summaryDetail(root.findings)
    readonly property string targetKey: FindingRowLogic.summaryTargetKey(root.findings)

    signal openDetail(string key)

    objectName: "supportingFindingsSummary"
    visible: root.targetKey !== ""
    implicitWidth: 420
    implicitHeight: root.visible ? line.implicitHeight + 16 : 0

    Accessible.role: Accessible.Button
    Accessible.name: root.summaryTitle
    Accessible.description: root.summaryDetail

    Rectangle {
        anchors.fill: parent
        radius: 11
        color: FindingRowLogic.withOpacity(TembrixPalette.utilitySurface, 0.66)
        border.color: FindingRowLogic.withOpacity(TembrixPalette.utilityStroke, 0.36)
        border.width: 1
    }

    RowLayout {
        id: line

        x: 11
        y: 8
        width: root.width - 22
        spacing: 10

        TembrixIcon {
            objectName: "summaryIcon"
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            name: "list.bullet.indent"
            color: FindingRowLogic.severityColor(FindingRowLogic.summarySeverity(root.findings), TembrixPalette.dark)
            Accessible.ignored: true
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            spacing: 2

            Text {
                objectName: "summaryTitle"
                Layout.fillWidth: true
                text: root.summaryTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: FindingRowLogic.captionSemibold
                color: TembrixPalette.neutralText
            }

            Text {
                objectName: "summaryDetail"
                Layout.fillWidth: true
                text: root.summaryDetail
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: TembrixType.caption
                color: TembrixPalette.mutedText
            }
        }

        Item {
            Layout.preferredWidth: 8
            Layout.minimumWidth: 8
        }

        TembrixIcon {
            Layout.preferredWidth: 11
            Layout.preferredHeight: 11
            name: "chevron.right"
            color: FindingRowLogic.withOpacity(TembrixPalette.mutedText, 0.76)
            Accessible.ignored: true
        }
    }

    MouseArea {
        id: tapArea

        objectName: "summaryTapArea"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.openDetail(root.targetKey)
    }

    ToolTip.text: FindingRowLogic.summaryHelp
    ToolTip.visible: tapArea.containsMouse
    ToolTip.delay: 600
}
