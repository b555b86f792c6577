// The incident's confidence steps side by side, divided by thin rules.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Row {
    id: root

    // [{label, value, colorToken}] from IncidentCardLogic.
    property var steps: []

    // Each step as wide as its content asks, within what the row has: a short caption is never
    // cut to give a long value more room than it needs.
    readonly property var entryWidths: {
        const naturals = [];
        for (let index = 0; index < entries.count; ++index) {
            const entry = entries.itemAt(index);
            naturals.push(entry ? entry.naturalWidth : 0);
        }
        return ViewStyle.shareWidths(naturals, root.width - Math.max(0, entries.count - 1) * 17);
    }

    Repeater {
        id: entries

        // In place, by position: a snapshot that changes a value updates its entry instead of
        // making every entry anew.
        model: KeyedListModel {
            items: root.steps
            keyMember: ""
        }

        delegate: Row {
            id: entry

            required property var item
            required property int index
            readonly property real naturalWidth: stepSummary.naturalWidth

            IncidentRule {
                visible: entry.index > 0
                ruleHeight: 34
            }

            IncidentConfidenceStepSummary {
                id: stepSummary

                objectName: "confidenceStep"
                width: root.entryWidths[entry.index] ?? 0
                height: Math.max(stepSummary.implicitHeight, 34)
                step: entry.item
            }
        }
    }
}
