// The card shown while the first advanced history is on its way: the loading message with a
// spinner drawn over the middle of the card.
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Popover

Item {
    id: root

    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight

    AdvancedHistoryEmptyState {
        id: card

        width: root.width
        cardTitle: AdvancedHistoryLogic.loadingCard.title
        message: AdvancedHistoryLogic.loadingCard.message
    }

    BusyIndicator {
        objectName: "loadingSpinner"
        anchors.centerIn: card
        width: 32
        height: 32
        running: root.visible
    }
}
