// The warm card for captured evidence the popover does not render inline: what it is and why,
// its metadata (selectable, so a path can be copied), and the engine's actions for it. A click
// only emits `dispatchAction` with the action exactly as the snapshot gave it.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: card

    property var artifactBoundary: ({})
    property var pendingActions: []
    // The widest the card may be; it is narrower when its content is.
    property real maxWidth: 400
    readonly property real maxContentWidth: Math.max(0, card.maxWidth - 32)
    readonly property var metaLines: card.artifactBoundary ? card.artifactBoundary.metaLines ?? [] : []
    readonly property var actions: card.artifactBoundary ? card.artifactBoundary.actions ?? [] : []

    signal dispatchAction(var action)

    objectName: "artifact-boundary-card"
    implicitWidth: Math.min(card.maxWidth, stack.implicitWidth + 32)
    implicitHeight: stack.implicitHeight + 32
    // Every card of the detail spans the column, so that their edges line up.
    width: card.maxWidth

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: TembrixPalette.warmSurface
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: TembrixPalette.warmStroke
        opacity: 0.62
    }

    Column {
        id: stack

        x: 16
        y: 16
        spacing: 10

        Row {
            id: heading

            spacing: 10

            Rectangle {
                width: 28
                height: 28
                radius: 9
                color: Qt.rgba(TembrixPalette.suspectText.r, TembrixPalette.suspectText.g, TembrixPalette.suspectText.b, 0.12)

                TembrixIcon {
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    name: "doc.text.magnifyingglass"
                    color: TembrixPalette.suspectText
                }
            }

            // Its texts take the whole width beside the icon: sized to their own width, a wrapped
            // text's natural width can change with the width it gets (a binding loop for some
            // names of programs).
            Column {
                id: headingTexts

                readonly property real maxWidth: Math.max(0, card.maxContentWidth - 38)

                spacing: 4

                Text {
                    objectName: "artifact-title"
                    width: headingTexts.maxWidth
                    text: card.artifactBoundary ? card.artifactBoundary.title ?? "" : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.title
                    color: TembrixPalette.neutralText
                }

                Text {
                    objectName: "artifact-body"
                    width: headingTexts.maxWidth
                    text: card.artifactBoundary ? card.artifactBoundary.body ?? "" : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.body
                    color: TembrixPalette.mutedText
                }

                Text {
                    objectName: "artifact-reason"
                    width: headingTexts.maxWidth
                    text: card.artifactBoundary ? card.artifactBoundary.reason ?? "" : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.caption
                    color: TembrixPalette.suspectText
                }
            }
        }

        Column {
            objectName: "artifact-meta-lines"
            visible: card.metaLines.length > 0
            spacing: 4

            Repeater {
                model: card.metaLines

                delegate: TextEdit {
                    id: metaLine

                    required property string modelData

                    objectName: "artifact-meta-line"
                    width: Math.min(implicitWidth, card.maxContentWidth)
                    text: metaLine.modelData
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
        }

        // The buttons run on to a second line rather than cut their titles; only a title wider
        // than the whole card is elided.
        Flow {
            objectName: "artifact-buttons"
            visible: card.actions.length > 0
            width: card.maxContentWidth
            spacing: 6

            Repeater {
                model: card.actions

                delegate: ArtifactBoundaryButton {
                    id: button

                    required property var modelData

                    width: Math.min(implicitWidth, card.maxContentWidth)
                    action: button.modelData
                    isPending: DetailLogic.isActionPending(card.pendingActions, button.modelData)
                    onTap: card.dispatchAction(button.modelData)
                }
            }
        }
    }
}
