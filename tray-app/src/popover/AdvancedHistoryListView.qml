// The ranked list of recurring offenders: the header card, then either one card per offender in
// the engine's order or the one message card that replaces them.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    // The snapshot's list of HistoricalOffenderSummarySnapshot values.
    property var offenders: []
    property bool isLoading: false
    // The error of the last request, or undefined for none.
    property var errorText
    readonly property var message: AdvancedHistoryLogic.listMessage(root.offenders, root.isLoading, root.errorText)

    signal selectOffender(string key)

    spacing: 11

    AdvancedHistoryBlock {
        objectName: "historyHeader"
        width: root.width
        title: AdvancedHistoryLogic.eyebrow
        contentSpacing: 6

        Text {
            width: parent.width
            text: AdvancedHistoryLogic.listTitle
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: TembrixType.title
            color: TembrixPalette.neutralText
        }

        Text {
            width: parent.width
            text: AdvancedHistoryLogic.listIntro
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font: TembrixType.body
            color: TembrixPalette.mutedText
        }
    }

    AdvancedHistoryEmptyState {
        objectName: "listMessage"
        visible: root.message.shown
        width: root.width
        cardTitle: root.message.title
        message: root.message.message
    }

    Repeater {
        model: root.message.shown ? [] : root.offenders

        delegate: AdvancedHistoryOffenderCard {
            required property var modelData

            width: parent ? parent.width : 0
            offender: modelData
            onSelectOffender: key => root.selectOffender(key)
        }
    }
}
