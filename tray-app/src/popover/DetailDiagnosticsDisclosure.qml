// The detail's collapsed "DIAGNOSTICS" card: a disclosure header over the raw identity and
// evidence lines (selectable: they carry paths, keys and process ids) and the metric rows.
// The open state belongs to the detail view, which keeps it across snapshots of one detail.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: disclosure

    property bool expanded: false
    property var lines: []
    property var metrics: []
    property real maxWidth: 400
    readonly property real maxContentWidth: Math.max(0, disclosure.maxWidth - 32)

    signal toggled()

    objectName: "detail-diagnostics"
    implicitWidth: Math.min(disclosure.maxWidth, Math.max(header.implicitWidth, content.visible ? content.implicitWidth : 0) + 32)
    implicitHeight: header.height + (content.visible ? content.height : 0) + 32
    // Every card of the detail spans the column, so that their edges line up.
    width: disclosure.maxWidth
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: TembrixPalette.inset
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: TembrixPalette.insetStroke
        opacity: 0.82
    }

    Item {
        id: header

        x: 16
        y: 16
        width: disclosure.width - 32
        implicitWidth: triangle.width + 6 + Math.max(headerTitle.implicitWidth, headerSubtitle.implicitWidth)
        height: headerTitle.height + 3 + headerSubtitle.height

        TembrixIcon {
            id: triangle

            y: 2
            width: 10
            height: 10
            name: "chevron.left"
            color: TembrixPalette.mutedText
            // Points right while collapsed, down while open.
            rotation: disclosure.expanded ? 270 : 180

            Behavior on rotation {
                // Qt 6.4's type descriptions lack QEasingCurve; the assignment is sound.
                // qmllint disable type
                NumberAnimation { duration: TembrixMotion.settings.duration; easing: TembrixMotion.settings.easing }
                // qmllint enable type
            }
        }

        Text {
            id: headerTitle

            x: triangle.width + 6
            width: parent.width - x
            text: DetailLogic.diagnosticsTitle
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: TembrixType.eyebrow.family
            font.pixelSize: TembrixType.eyebrow.pixelSize
            font.weight: TembrixType.eyebrow.weight
            font.letterSpacing: 1
            color: TembrixPalette.mutedText
        }

        Text {
            id: headerSubtitle

            x: headerTitle.x
            y: headerTitle.height + 3
            width: parent.width - x
            text: DetailLogic.diagnosticsSubtitle
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: TembrixType.caption
            color: TembrixPalette.mutedText
        }

        AbstractButton {
            objectName: "detail-diagnostics-toggle"
            anchors.fill: parent
            Accessible.name: DetailLogic.diagnosticsTitle
            Accessible.description: disclosure.expanded ? "expanded" : "collapsed"
            onClicked: disclosure.toggled()
        }
    }

    Column {
        id: content

        objectName: "detail-diagnostics-content"
        visible: disclosure.expanded
        x: 16
        y: header.y + header.height + 8
        spacing: 5

        Repeater {
            model: disclosure.lines

            delegate: TextEdit {
                id: diagnosticsLine

                required property string modelData

                objectName: "detail-diagnostics-line"
                width: Math.min(implicitWidth, disclosure.maxContentWidth)
                text: diagnosticsLine.modelData
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                font: TembrixType.caption
                color: TembrixPalette.mutedText
                selectionColor: TembrixPalette.coolStroke
                selectedTextColor: TembrixPalette.accentFillForeground
            }
        }

        Repeater {
            model: disclosure.metrics

            delegate: Item {
                id: metricRow

                required property var modelData

                objectName: "detail-diagnostics-metric"
                width: disclosure.maxContentWidth
                height: Math.max(metricLabel.height, metricValue.height)

                Text {
                    id: metricLabel

                    width: Math.min(implicitWidth, metricRow.width / 2)
                    anchors.verticalCenter: parent.verticalCenter
                    text: metricRow.modelData.label
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.caption
                    color: TembrixPalette.mutedText
                }

                TextEdit {
                    id: metricValue

                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, metricRow.width - metricLabel.width - 8)
                    horizontalAlignment: TextEdit.AlignRight
                    text: metricRow.modelData.value
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.metric
                    color: TembrixPalette.neutralText
                    selectionColor: TembrixPalette.coolStroke
                    selectedTextColor: TembrixPalette.accentFillForeground
                }
            }
        }
    }
}
