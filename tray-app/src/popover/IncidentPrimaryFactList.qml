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

        model: root.facts

        delegate: IncidentPrimaryFactRow {
            id: factRow

            required property var modelData

            objectName: "factRow"
            width: root.width
            fact: factRow.modelData
            tint: root.tint
            labelWidth: root.labelWidth
        }
    }
}
