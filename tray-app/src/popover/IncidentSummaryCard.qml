// The focused incident: stage, headline and attribution, up to three metrics, the confidence
// ladder, the primary facts, and the safest next action with its button or a status line.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // IncidentSnapshot as a QML value; `tone` the popover's SnapshotTone word; `reading` the view
    // model's ShownReading word; `feedbackKind` the snapshot's action feedback kind, "" when it
    // carries none.
    property var incident: ({})
    property string tone: "allClear"
    property string reading: "current"
    property string feedbackKind: ""
    property var pendingActions: []
    // "ended" or "starting" while the card's program cannot be acted on (the card is held on
    // screen under a resting pointer): its button is off, and its line says why.
    property string programState: ""
    // The pointer rests on the card: every text above its button keeps the most lines it took,
    // so that a shorter sentence does not move the button.
    property bool holdsRoom: false

    readonly property var card: IncidentCardLogic.card(root.incident, root.tone, root.feedbackKind, root.reading)
    readonly property color tint: TembrixPalette[root.card.tintToken]
    // Through declared colours, which change only when their value does: a border or a gradient
    // stop bound to the card straight would repaint the whole card with every snapshot.
    readonly property color frameBorderColor: ViewStyle.faded(root.tint, root.card.borderOpacity)
    readonly property color frameFillColor: ViewStyle.faded(root.tint, root.card.fillOpacity)

    signal dispatchAction(var action)

    objectName: "incidentSummaryCard"
    implicitWidth: 416
    implicitHeight: column.implicitHeight + 32

    Rectangle {
        objectName: "incidentCardFrame"
        anchors.fill: parent
        radius: 16
        border.width: 1
        border.color: root.frameBorderColor
        // Top leading to bottom trailing: the gradient runs along the diagonal.
        gradient: Gradient {
            orientation: Gradient.Horizontal

            GradientStop {
                position: 0
                color: root.frameFillColor
            }

            GradientStop {
                position: 1
                color: TembrixPalette.inset
            }
        }
    }

    Column {
        id: column

        x: 16
        y: 16
        width: root.width - 32
        spacing: 12

        // Stage row. The evidence label goes under the capsule when the two do not fit side by
        // side, so that it is cut only when it is wider than the whole card.
        Item {
            id: stageLine

            // Flexible space of at least 8 points, with the row's spacing of 10 on each side. The
            // label is measured at its widest figures, so that a count that grows does not send
            // it under the capsule and move the card's buttons down.
            readonly property bool oneLine: stageCapsule.width + 28
                                            + Math.ceil(Math.max(evidence.implicitWidth, widestEvidence.advanceWidth))
                                            <= column.width

            width: column.width
            implicitHeight: stageLine.oneLine ? Math.max(stageCapsule.height, evidence.implicitHeight)
                                              : stageCapsule.height + 6 + evidence.implicitHeight

            TextMetrics {
                id: widestEvidence

                text: ViewStyle.widestFigures(root.card.evidenceLabel)
                font: evidence.font
            }

            Rectangle {
                id: stageCapsule

                objectName: "stageCapsule"
                y: stageLine.oneLine ? (stageLine.height - height) / 2 : 0
                width: Math.min(stageRow.implicitWidth + 18, column.width * 0.6)
                height: stageRow.implicitHeight + 10
                radius: height / 2
                color: ViewStyle.faded(root.tint, 0.12)

                Row {
                    id: stageRow

                    x: 9
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 7

                    Rectangle {
                        width: 8
                        height: 8
                        radius: 4
                        anchors.verticalCenter: parent.verticalCenter
                        color: root.tint
                    }

                    Text {
                        objectName: "stageLabel"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, column.width * 0.6 - 33)
                        text: root.card.stageText
                        textFormat: Text.PlainText
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        font: ViewStyle.styled(TembrixType.caption, Font.Bold, 0)
                        color: root.tint
                    }
                }
            }

            Text {
                id: evidence

                objectName: "evidenceLabel"
                x: stageLine.oneLine ? stageLine.width - width : 0
                y: stageLine.oneLine ? (stageLine.height - height) / 2 : stageCapsule.height + 6
                width: Math.min(implicitWidth, column.width)
                text: root.card.evidenceLabel
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideMiddle
                font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
                color: TembrixPalette.mutedText
            }
        }

        // Headline block.
        Column {
            width: column.width
            spacing: 6

            Text {
                id: headline

                objectName: "headline"
                bottomPadding: headlineRoom.padding
                width: parent.width
                text: root.card.headline
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: TembrixType.title
                color: TembrixPalette.neutralText

                FigureRoom {
                    id: headlineRoom

                    of: headline
                    holding: root.holdsRoom
                }
            }

            Text {
                id: attribution

                objectName: "attributionLine"
                bottomPadding: attributionRoom.padding
                width: parent.width
                text: root.card.attributionLine
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font: TembrixType.body
                color: TembrixPalette.mutedText

                FigureRoom {
                    id: attributionRoom

                    of: attribution
                    holding: root.holdsRoom
                }
            }
        }

        // Metrics row.
        Row {
            id: metricsRow

            objectName: "metricsRow"
            // Each metric as wide as its content asks, within the card's width.
            readonly property var entryWidths: {
                const naturals = [];
                for (let index = 0; index < metricEntries.count; ++index) {
                    const entry = metricEntries.itemAt(index);
                    naturals.push(entry ? entry.naturalWidth : 0);
                }
                return ViewStyle.shareWidths(naturals, column.width - Math.max(0, metricEntries.count - 1) * 17);
            }

            width: column.width

            Repeater {
                id: metricEntries

                // In place, by position: a snapshot that changes a value updates its entry instead of
                // making every entry anew.
                model: KeyedListModel {
                    items: root.card.metrics
                    keyMember: ""
                }

                delegate: Row {
                    id: metricEntry

                    required property var item
                    required property int index
                    readonly property real naturalWidth: inlineMetric.naturalWidth

                    IncidentRule {
                        objectName: "metricDivider"
                        visible: metricEntry.index > 0
                        ruleHeight: 25
                    }

                    IncidentInlineMetric {
                        id: inlineMetric

                        objectName: "inlineMetric"
                        width: metricsRow.entryWidths[metricEntry.index] ?? 0
                        height: Math.max(inlineMetric.implicitHeight, 36)
                        label: metricEntry.item.label
                        value: metricEntry.item.value
                        tint: root.tint
                    }
                }
            }
        }

        IncidentConfidenceLadder {
            objectName: "confidenceLadder"
            width: column.width
            visible: root.card.steps.length > 0
            steps: root.card.steps
        }

        IncidentPrimaryFactList {
            id: factList

            objectName: "primaryFacts"
            width: column.width
            facts: root.card.facts
            tint: root.tint
            minimumLabelWidth: nextActionRow.visible && nextActionRow.hasLine ? nextActionRow.safestImplicitWidth : 0
            holdsRoom: root.holdsRoom
        }

        IncidentNextActionRow {
            id: nextActionRow

            objectName: "nextActionRow"
            width: column.width
            labelWidth: factList.labelWidth
            visible: root.card.hasNextAction
            hasLine: root.card.hasActionLine || root.programState !== ""
            line: root.programState === "" ? root.card.actionLine
                                           : PopoverRootLogic.programStateLine(root.programState,
                                                                               root.incident.suspectTitle ?? "")
            enabled: root.programState === ""
            opacity: enabled ? 1 : 0.45
            action: root.card.hasNextAction ? root.incident.nextAction : ({})
            pendingActions: root.pendingActions
            tint: root.tint
            holdsRoom: root.holdsRoom
            onTapped: root.dispatchAction(root.incident.nextAction)
        }

        Text {
            id: statusLine

            objectName: "statusLine"
            bottomPadding: statusLineRoom.padding
            width: column.width
            visible: !root.card.hasNextAction && root.card.hasStatusLine
            text: root.card.statusLine
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
            color: ViewStyle.faded(TembrixPalette.mutedText, 0.95)

            FigureRoom {
                id: statusLineRoom

                of: statusLine
                holding: root.holdsRoom
            }
        }
    }
}
