// The popover's advanced history surface: one of four states (an offender's detail, the ranked
// list, the loading card, the unavailable card) in a vertical scroll area without indicators.
// It keeps no state and fetches nothing: the root view hands in the view model's history state
// and turns the two signals into history requests.
import QtQuick
import Tembrix.Popover

Flickable {
    id: root

    // An AdvancedHistorySnapshot value, or undefined before the first reply.
    property var advancedHistory
    property bool isLoading: false
    // The error of the last request, or undefined for none.
    property var errorText
    readonly property string shownState: AdvancedHistoryLogic.state(root.advancedHistory, root.isLoading)

    // "Back to History": the list again.
    signal back()
    // An offender card was clicked: its history with that key.
    signal selectOffender(string key)

    implicitWidth: 388
    implicitHeight: contentHeight
    contentWidth: width
    contentHeight: content.implicitHeight + 2 * content.y
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    // Exactly one state is visible; the hidden ones get no records, so they take no space and
    // show nothing stale.
    Column {
        id: content

        y: 2
        width: root.width
        spacing: 11

        AdvancedHistoryDetailView {
            objectName: "detailView"
            visible: root.shownState === "detail"
            width: content.width
            detail: visible ? root.advancedHistory?.selectedDetail : undefined
            onBack: root.back()
        }

        AdvancedHistoryListView {
            objectName: "listView"
            visible: root.shownState === "list"
            width: content.width
            offenders: visible ? root.advancedHistory?.offenders ?? [] : []
            isLoading: root.isLoading
            errorText: root.errorText
            failedSessions: visible ? root.advancedHistory?.failedSessions : undefined
            onSelectOffender: key => root.selectOffender(key)
        }

        AdvancedHistoryLoadingView {
            objectName: "loadingView"
            visible: root.shownState === "loading"
            width: content.width
        }

        AdvancedHistoryEmptyState {
            readonly property var card: AdvancedHistoryLogic.unavailableCard(root.errorText)

            objectName: "unavailableView"
            visible: root.shownState === "unavailable"
            width: content.width
            cardTitle: card.title
            message: card.message
        }
    }
}
