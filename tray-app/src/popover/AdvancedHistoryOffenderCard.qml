// One recurring offender in the ranked list. The whole card is the button that asks for the
// offender's history; what it shows comes from AdvancedHistoryLogic.offenderCard.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    objectName: "offenderCard"

    // A HistoricalOffenderSummarySnapshot value.
    property var offender
    readonly property var card: AdvancedHistoryLogic.offenderCard(root.offender)
    readonly property real padding: 16

    signal selectOffender(string key)

    implicitWidth: 388
    implicitHeight: stack.implicitHeight + 2 * padding

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: TembrixPalette.inset
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: "transparent"
        border.width: 1
        border.color: TembrixPalette.insetStroke
        opacity: 0.72
    }

    Column {
        id: stack

        x: root.padding
        y: root.padding
        width: Math.max(0, root.width - 2 * root.padding)
        spacing: 10

        // The dot sits 4 points down, beside the title row and the interpretation.
        Item {
            width: stack.width
            implicitHeight: Math.max(dot.y + dot.height, lines.implicitHeight)

            Rectangle {
                id: dot

                objectName: "offenderDot"
                y: 4
                width: 8
                height: 8
                radius: 4
                color: TembrixPalette[root.card.tint]
            }

            Column {
                id: lines

                x: dot.width + 10
                width: Math.max(0, parent.width - x)
                spacing: 6

                // The title is the program's whole name: a long one wraps under itself, while the
                // live tag and the last sighting stay whole beside its first line.
                // The linter of this Qt knows no type for Layout.alignment, hence the per-line
                // directives below.
                RowLayout {
                    width: lines.width
                    spacing: 8

                    Text {
                        id: title

                        objectName: "offenderTitle"
                        Layout.fillWidth: true
                        // Whole pixels: a layout that rounds a fractional width down would wrap a text that fits.
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: root.card.title
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font: TembrixType.title
                        color: TembrixPalette.neutralText
                    }

                    AdvancedHistoryTag {
                        objectName: "liveNowTag"
                        visible: root.card.liveNow
                        Layout.alignment: title.lineCount > 1 ? Qt.AlignTop : Qt.AlignVCenter // qmllint disable
                        Layout.minimumWidth: Math.ceil(implicitWidth)
                        text: AdvancedHistoryLogic.liveNowTag.text
                        tint: TembrixPalette[AdvancedHistoryLogic.liveNowTag.tint]
                        tintOpacity: AdvancedHistoryLogic.liveNowTag.tintOpacity
                    }

                    Item {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 8
                    }

                    // Only a sighting longer than a third of the row gives up room, and wraps.
                    Text {
                        objectName: "offenderLastSeen"
                        Layout.alignment: title.lineCount > 1 ? Qt.AlignTop : Qt.AlignVCenter // qmllint disable
                        Layout.fillWidth: true
                        Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), Math.floor(lines.width / 3))
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: root.card.lastSeen
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        horizontalAlignment: Text.AlignRight
                        font: AdvancedHistoryLogic.emphasisCaption
                        color: TembrixPalette.mutedText
                    }
                }

                Text {
                    objectName: "offenderInterpretation"
                    width: lines.width
                    text: root.card.interpretation
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.body
                    color: TembrixPalette.mutedText
                }
            }
        }

        // Tags and metrics run on to another line rather than cut their words or leave the card.
        Flow {
            width: stack.width
            spacing: 8

            AdvancedHistoryTag {
                objectName: "riskTag"
                width: Math.min(Math.ceil(implicitWidth), stack.width)
                text: root.card.risk.text
                tint: TembrixPalette[root.card.risk.tint]
                tintOpacity: root.card.risk.tintOpacity
            }

            AdvancedHistoryTag {
                objectName: "typicalityTag"
                width: Math.min(Math.ceil(implicitWidth), stack.width)
                text: root.card.typicality.text
                tint: TembrixPalette[root.card.typicality.tint]
                tintOpacity: root.card.typicality.tintOpacity
            }
        }

        Flow {
            width: stack.width
            spacing: 16

            Repeater {
                model: root.card.metrics

                delegate: AdvancedHistoryMetric {
                    required property var modelData

                    label: modelData.label
                    value: modelData.value
                }
            }
        }

        AdvancedHistoryFlexibleTags {
            objectName: "evidenceTags"
            visible: root.card.evidence.length > 0
            width: stack.width
            tags: root.card.evidence
        }
    }

    MouseArea {
        objectName: "offenderButton"
        anchors.fill: parent
        onClicked: root.selectOffender(root.card.key)
    }
}
