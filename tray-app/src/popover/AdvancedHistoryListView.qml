// The ranked list of recurring offenders: the header card, then either one card per offender in
// the engine's order or the one message card that replaces them, and under them the wrapped runs
// that failed, each with its reason.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    // The snapshot's list of HistoricalOffenderSummarySnapshot values.
    property var offenders: []
    property bool isLoading: false
    // The error of the last request, or undefined for none.
    property var errorText
    // The history's list of FailedSessionSnapshot values, or undefined when it has none.
    property var failedSessions
    readonly property var message: AdvancedHistoryLogic.listMessage(root.offenders, root.isLoading, root.errorText)
    readonly property var failedRuns: AdvancedHistoryLogic.failedRuns(root.failedSessions, root.errorText)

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

    AdvancedHistoryBlock {
        objectName: "failedRuns"
        visible: root.failedRuns.shown
        width: root.width
        title: root.failedRuns.title
        contentSpacing: 10

        Repeater {
            model: root.failedRuns.rows

            delegate: Column {
                id: failedRun

                required property var modelData

                objectName: "failedRun"
                width: parent ? parent.width : 0
                spacing: 4

                // A long program name wraps under itself; when it started stays whole beside it.
                RowLayout {
                    width: failedRun.width
                    spacing: 8

                    Text {
                        objectName: "failedRunTitle"
                        Layout.fillWidth: true
                        text: failedRun.modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        font: AdvancedHistoryLogic.emphasisCaption
                        color: TembrixPalette.neutralText
                    }

                    Text {
                        objectName: "failedRunLaunched"
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        text: failedRun.modelData.launched
                        textFormat: Text.PlainText
                        font: AdvancedHistoryLogic.emphasisCaption
                        color: TembrixPalette.mutedText
                    }
                }

                Text {
                    objectName: "failedRunReason"
                    width: failedRun.width
                    text: failedRun.modelData.reason
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    font: TembrixType.body
                    color: TembrixPalette.mutedText
                }
            }
        }
    }
}
