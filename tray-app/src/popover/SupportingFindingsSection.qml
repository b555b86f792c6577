// The supporting finding cards the live surface shows, one per row, each kept by its row key so
// that a card's attention state lives as long as its row.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Popover

Column {
    id: root

    // The rows to show as cards (FindingSnapshot values), in order.
    property var rows: []
    property var highlightedKeys: []
    property var pendingActions: []
    // The pointer rests on the rows: each keeps the most room its explanation took.
    property bool holdsRoom: false

    signal openDetail(string key)
    signal dispatchAction(var action)

    objectName: "supportingFindingsSection"
    spacing: 8

    Repeater {
        model: KeyedListModel {
            items: root.rows
        }

        delegate: SupportingFindingRow {
            required property var item

            width: root.width
            row: item
            highlightedKeys: root.highlightedKeys
            pendingActions: root.pendingActions
            holdsRoom: root.holdsRoom
            onOpenDetail: key => root.openDetail(key)
            onDispatchAction: action => root.dispatchAction(action)
        }
    }
}
