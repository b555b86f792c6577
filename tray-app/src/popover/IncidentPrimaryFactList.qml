// The incident card's facts, the primary one first.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Column {
    id: root

    // [{key, label, text, isPrimary}] from IncidentCardLogic.
    property var facts: []
    property color tint: TembrixPalette.allClearText
    // The pointer rests on the card: each fact keeps the most lines it took.
    property bool holdsRoom: false
    // The narrowest the caption column may be (the next action's caption shares it).
    property real minimumLabelWidth: 0
    // The caption column: as wide as the longest caption, so that none is cut while the row has
    // room.
    readonly property real labelWidth: {
        let widest = root.minimumLabelWidth;
        for (let index = 0; index < rows.count; ++index) {
            const row = rows.itemAt(index);
            if (row)
                widest = Math.max(widest, row.labelImplicitWidth);
        }
        return widest;
    }

    spacing: 7

    Repeater {
        id: rows

        // In place, by position: a snapshot that changes a value updates its entry instead of
        // making every entry anew.
        model: KeyedListModel {
            items: root.facts
            keyMember: ""
        }

        delegate: IncidentPrimaryFactRow {
            id: factRow

            required property var item

            objectName: "factRow"
            width: root.width
            fact: factRow.item
            tint: root.tint
            labelWidth: root.labelWidth
            holdsRoom: root.holdsRoom
        }
    }
}
