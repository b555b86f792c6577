// The drill-down of one finding: the back button, then the verdict, the reasons, the timeline,
// the actions with the suggested commands, the artifact boundary and the diagnostics. Its only
// state is the diagnostics disclosure, kept while the same detail stays shown. Every click
// leaves as a signal: `back` and `dispatchAction` with the action as the snapshot gave it.
//
// While `holdsRoom` (the pointer rests on the detail in its place), every card and row keeps the
// most room it took, so that a text that loses a line, a command that is no longer shown or a
// program that ends moves nothing under the pointer: neither what lies below it nor, in a window
// that grows upwards from a panel or that is scrolled, Back above it. The room is blank space;
// no text is ever cut to fit it.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: view

    property var detail: ({})
    property var pendingActions: []
    // "ended" or "starting" while the program cannot be acted on (the detail is held on screen
    // under a resting pointer): its actions and commands are off, and a line says why.
    property string programState: ""
    readonly property bool programRuns: view.programState === ""
    property bool holdsRoom: false
    property bool diagnosticsExpanded: false
    readonly property var layout: DetailLogic.layout(view.detail)
    readonly property var verdict: view.detail && view.detail.verdictBlock ? view.detail.verdictBlock : ({})
    readonly property var reasons: view.detail && view.detail.whyBlock ? view.detail.whyBlock.reasons ?? [] : []
    readonly property var actions: view.detail && view.detail.actBlock ? view.detail.actBlock.actions ?? [] : []
    readonly property var nextCommands: view.detail && view.detail.actBlock ? view.detail.actBlock.nextCommands ?? [] : []
    readonly property var diagnostics: view.detail && view.detail.diagnosticsBlock ? view.detail.diagnosticsBlock : ({})
    // The key of the detail the disclosure state belongs to.
    property string shownKey

    signal back()
    signal dispatchAction(var action)

    objectName: "detail-view"
    implicitWidth: 416
    implicitHeight: stack.implicitHeight

    onDetailChanged: {
        const key = view.detail ? view.detail.key ?? "" : "";
        view.diagnosticsExpanded = DetailLogic.diagnosticsExpandedAfter(view.diagnosticsExpanded, view.shownKey, key);
        view.shownKey = key;
    }

    BannerRoom {
        id: stateRoom

        wanted: !view.programRuns
        pointerInside: view.holdsRoom
    }

    HeldRoom {
        id: verdictRoom

        natural: verdictCard.implicitHeight
        holding: view.holdsRoom
        subject: view.shownKey
    }

    HeldRoom {
        id: whyRoom

        natural: whyCard.implicitHeight
        holding: view.holdsRoom
        subject: view.shownKey
    }

    HeldRoom {
        id: timelineRoom

        natural: timelineCard.implicitHeight
        holding: view.holdsRoom
        subject: view.shownKey
    }

    HeldRoom {
        id: actHeadRoom

        natural: actHead.implicitHeight
        holding: view.holdsRoom
        subject: view.shownKey
    }

    HeldRoom {
        id: actRoom

        natural: actCard.implicitHeight
        holding: view.holdsRoom
        subject: view.shownKey
    }

    HeldRoom {
        id: artifactRoom

        natural: artifactCard.implicitHeight
        holding: view.holdsRoom
        subject: view.shownKey
    }

    // Closed by the person's own click under a resting pointer, the diagnostics keep their room
    // too: in a window that grows upwards the toggle would otherwise drop away from the pointer.
    HeldRoom {
        id: diagnosticsRoom

        natural: diagnosticsCard.implicitHeight
        holding: view.holdsRoom
        subject: view.shownKey
    }

    Column {
        id: stack

        width: view.width
        spacing: 11

        Item {
            width: stack.width
            height: Math.max(backButton.height, caption.height)

            AbstractButton {
                id: backButton

                objectName: "detail-back"
                anchors.verticalCenter: parent.verticalCenter
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                bottomPadding: 8
                Accessible.name: DetailLogic.backTitle
                onClicked: view.back()

                background: Item {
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
                }

                contentItem: Row {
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
                        text: DetailLogic.backTitle
                        textFormat: Text.PlainText
                        font.family: TembrixType.caption.family
                        font.pixelSize: TembrixType.caption.pixelSize
                        font.weight: Font.DemiBold
                        color: TembrixPalette.neutralText
                    }
                }
            }

            Text {
                id: caption

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: DetailLogic.caption
                textFormat: Text.PlainText
                font.family: TembrixType.eyebrow.family
                font.pixelSize: TembrixType.eyebrow.pixelSize
                font.weight: TembrixType.eyebrow.weight
                font.letterSpacing: 1.2
                color: TembrixPalette.mutedText
            }
        }

        DetailBlock {
            id: verdictCard

            objectName: "detail-verdict"
            maxWidth: stack.width
            height: verdictRoom.room
            title: view.detail ? view.detail.title ?? "" : ""
            contentSpacing: 6

            // The texts with figures in them keep the room of their widest figures: they take
            // the card's whole width so that a figure that grows has room to grow into.
            Text {
                id: verdictLabel

                objectName: "detail-verdict-label"
                width: verdictCard.maxContentWidth
                text: view.verdict.verdictLabel ?? ""
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                bottomPadding: verdictLabelRoom.padding
                font: TembrixType.title
                color: TembrixPalette.neutralText

                FigureRoom {
                    id: verdictLabelRoom

                    of: verdictLabel
                }
            }

            Text {
                objectName: "detail-confidence"
                width: Math.min(implicitWidth, verdictCard.maxContentWidth)
                text: view.layout.confidenceLabel
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font: TembrixType.caption
                color: TembrixPalette.mutedText
            }

            WaitingText {
                objectName: "detail-explanation"
                width: verdictCard.maxContentWidth
                wanted: view.verdict.explanation ?? ""
                holding: view.holdsRoom
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font: TembrixType.body
                color: TembrixPalette.mutedText
            }
        }

        DetailBlock {
            id: whyCard

            objectName: "detail-why"
            maxWidth: stack.width
            height: whyRoom.room
            title: DetailLogic.whyTitle
            contentSpacing: 5

            // By count, so that a reason keeps its line (and the text it holds back) from one
            // update to the next.
            Repeater {
                model: view.reasons.length

                delegate: WaitingText {
                    id: reason

                    required property int index

                    objectName: "detail-reason"
                    width: whyCard.maxContentWidth
                    wanted: view.reasons[reason.index] ?? ""
                    holding: view.holdsRoom
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.body
                    color: TembrixPalette.mutedText
                }
            }
        }

        DetailBlock {
            id: timelineCard

            objectName: "detail-timeline"
            visible: view.layout.showsTimeline
            maxWidth: stack.width
            height: timelineRoom.room
            title: DetailLogic.timelineTitle

            IncidentTimelineList {
                width: timelineCard.maxContentWidth
                items: view.detail ? view.detail.timeline ?? [] : []
            }
        }

        DetailBlock {
            id: actCard

            objectName: "detail-act"
            maxWidth: stack.width
            height: actRoom.room
            title: DetailLogic.actTitle
            contentSpacing: 8

            // Which process the buttons and commands below act on, where the key runs several
            // instances: a change of process shows here before a click.
            WaitingText {
                objectName: "detail-acts-on"
                visible: view.layout.actsOnLine !== ""
                width: actCard.maxContentWidth
                wanted: view.layout.actsOnLine
                holding: view.holdsRoom
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font: TembrixType.caption
                color: TembrixPalette.neutralText
            }

            // The line that says why the actions are off, then the action chips. A line that
            // comes while the pointer rests is drawn over the chips (they cannot act, and keep
            // their room) and takes a line of its own once the pointer has left; one that goes
            // leaves its room.
            Item {
                id: actHead

                objectName: "detail-act-head"
                visible: view.actions.length > 0 || stateLine.visible
                width: actCard.maxContentWidth
                implicitHeight: stateRoom.inFlow
                                ? stateLine.height + (chipRow.visible ? 8 + chipRow.height : 0)
                                : Math.max(stateLine.visible ? stateLine.height : 0,
                                           chipRow.visible || stateRoom.overlaid ? chipRow.height : 0)
                height: actHeadRoom.room

                Text {
                    id: stateLine

                    objectName: "detail-program-state"
                    visible: !view.programRuns && (stateRoom.inFlow || stateRoom.overlaid)
                    width: actHead.width
                    text: PopoverRootLogic.programStateLine(view.programState, view.detail ? view.detail.title ?? "" : "")
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.caption
                    color: TembrixPalette.mutedText
                }

                Flow {
                    id: chipRow

                    objectName: "detail-action-chips"
                    y: stateRoom.inFlow ? stateLine.height + 8 : 0
                    visible: view.actions.length > 0 && !stateRoom.overlaid
                    enabled: view.programRuns
                    opacity: enabled ? 1 : 0.45
                    width: actHead.width
                    spacing: 6

                    // Each chip keeps its whole label: chips that do not fit on a line go to the
                    // next one. Only a label wider than the whole line is elided.
                    Repeater {
                        model: view.actions

                        delegate: DetailActionChip {
                            id: actionChip

                            required property var modelData

                            width: Math.min(implicitWidth, chipRow.width)
                            height: implicitHeight
                            action: actionChip.modelData
                            isPending: DetailLogic.isActionPending(view.pendingActions, actionChip.modelData)
                            onTap: view.dispatchAction(actionChip.modelData)
                        }
                    }
                }
            }

            Repeater {
                model: view.nextCommands

                delegate: NextCommandRow {
                    id: commandRow

                    required property var modelData

                    width: actCard.maxContentWidth
                    nextCommand: commandRow.modelData
                    // The command names the ended process: neither shown nor copied.
                    enabled: view.programRuns
                    opacity: enabled ? 1 : 0.45
                    isPending: DetailLogic.isActionPending(view.pendingActions, commandRow.modelData.action)
                    onCopy: view.dispatchAction(commandRow.modelData.action)
                }
            }
        }

        ArtifactBoundaryCard {
            id: artifactCard

            visible: view.layout.showsArtifactBoundary
            maxWidth: stack.width
            height: artifactRoom.room
            artifactBoundary: view.detail && view.detail.artifactBoundary ? view.detail.artifactBoundary : ({})
            pendingActions: view.pendingActions
            onDispatchAction: action => view.dispatchAction(action)
        }

        DetailDiagnosticsDisclosure {
            id: diagnosticsCard

            maxWidth: stack.width
            height: diagnosticsRoom.room
            expanded: view.diagnosticsExpanded
            lines: view.layout.diagnosticsLines
            metrics: view.diagnostics.metrics ?? []
            onToggled: view.diagnosticsExpanded = !view.diagnosticsExpanded
        }
    }
}
