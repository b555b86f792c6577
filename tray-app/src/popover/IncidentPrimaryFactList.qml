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

    spacing: 7

    Repeater {
        model: root.facts

        delegate: IncidentPrimaryFactRow {
            id: factRow

            required property var modelData

            objectName: "factRow"
            width: root.width
            fact: factRow.modelData
            tint: root.tint
        }
    }
}
