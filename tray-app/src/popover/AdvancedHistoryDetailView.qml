// One recurring offender's history: the back button, the summary card under the offender's
// title, its metrics and, when there are any, the lines that read the history.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    // A HistoricalOffenderDetailSnapshot value.
    property var detail
    readonly property var view: AdvancedHistoryLogic.detailView(root.detail)

    signal back()

    spacing: 11

    RowLayout {
        width: root.width

        Item {
            id: backButton

            objectName: "backButton"
            implicitWidth: backLabel.implicitWidth + 24
            implicitHeight: backLabel.implicitHeight + 16

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: TembrixPalette.coolSurface
            }

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: "transparent"
                border.width: 1
                border.color: TembrixPalette.coolStroke
                opacity: 0.55
            }

            Row {
                id: backLabel

                x: 12
                y: 8
                spacing: 6

                TembrixIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 11
                    height: 11
                    name: "chevron.left"
                    color: TembrixPalette.neutralText
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: AdvancedHistoryLogic.backLabel
                    textFormat: Text.PlainText
                    font: AdvancedHistoryLogic.emphasisCaption
                    color: TembrixPalette.neutralText
                }
            }

            MouseArea {
                anchors.fill: parent
                onClicked: root.back()
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }

        Text {
            text: AdvancedHistoryLogic.eyebrow
            textFormat: Text.PlainText
            font: AdvancedHistoryLogic.headerEyebrowFont
            color: TembrixPalette.mutedText
        }
    }

    AdvancedHistoryBlock {
        id: summary

        objectName: "detailSummary"
        width: root.width
        title: root.view.title
        contentSpacing: 8

        Text {
            objectName: "detailInterpretation"
            width: summary.contentWidth
            text: root.view.interpretation
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: TembrixType.body
            color: TembrixPalette.neutralText
        }

        // The labels and the last sighting run on to another line rather than cut their words.
        Flow {
            width: summary.contentWidth
            spacing: 8

            AdvancedHistoryTag {
                id: riskTag

                objectName: "riskTag"
                // Whole pixels: a width rounded down would wrap a text that fits.
                width: Math.min(Math.ceil(implicitWidth), summary.contentWidth)
                text: root.view.risk.text
                tint: TembrixPalette[root.view.risk.tint]
                tintOpacity: root.view.risk.tintOpacity
            }

            AdvancedHistoryTag {
                objectName: "typicalityTag"
                width: Math.min(Math.ceil(implicitWidth), summary.contentWidth)
                text: root.view.typicality.text
                tint: TembrixPalette[root.view.typicality.tint]
                tintOpacity: root.view.typicality.tintOpacity
            }

            // As tall as a tag, so that the words sit level with the labels beside them.
            Item {
                width: Math.min(Math.ceil(lastSeen.implicitWidth), summary.contentWidth)
                height: Math.max(riskTag.height, lastSeen.height)

                Text {
                    id: lastSeen

                    objectName: "detailLastSeen"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    text: root.view.lastSeen
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: AdvancedHistoryLogic.emphasisCaption
                    color: TembrixPalette.mutedText
                }
            }
        }

        AdvancedHistoryFlexibleTags {
            objectName: "evidenceTags"
            visible: root.view.evidence.length > 0
            width: summary.contentWidth
            tags: root.view.evidence
        }
    }

    AdvancedHistoryBlock {
        objectName: "detailMetrics"
        width: root.width
        title: AdvancedHistoryLogic.metricsTitle
        contentSpacing: 7

        Repeater {
            model: root.view.metrics

            delegate: RowLayout {
                id: metricRow

                required property var modelData

                width: parent ? parent.width : 0

                Text {
                    Layout.fillWidth: true
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    text: metricRow.modelData.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: TembrixType.caption
                    color: TembrixPalette.mutedText
                }

                Item {
                    Layout.fillWidth: true
                }

                Text {
                    Layout.fillWidth: true
                    Layout.preferredWidth: Math.ceil(implicitWidth)
                    Layout.maximumWidth: Math.ceil(implicitWidth)
                    text: metricRow.modelData.value
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: TembrixType.metric
                    color: TembrixPalette.neutralText
                }
            }
        }
    }

    AdvancedHistoryBlock {
        objectName: "detailRead"
        visible: root.view.showsRead
        width: root.width
        title: AdvancedHistoryLogic.readTitle
        contentSpacing: 6

        Repeater {
            model: root.view.insightLines

            delegate: Text {
                required property string modelData

                width: parent ? parent.width : 0
                text: modelData
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font: TembrixType.body
                color: TembrixPalette.mutedText
            }
        }
    }
}
