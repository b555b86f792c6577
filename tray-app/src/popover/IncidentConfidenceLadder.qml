// The incident's confidence steps side by side, divided by thin rules.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Row {
    id: root

    // [{label, value, colorToken}] from IncidentCardLogic.
    property var steps: []

    readonly property real entryWidth: root.steps.length > 0
                                       ? (root.width - (root.steps.length - 1) * 17) / root.steps.length : 0

    Repeater {
        model: root.steps

        delegate: Row {
            id: entry

            required property var modelData
            required property int index

            IncidentRule {
                visible: entry.index > 0
                ruleHeight: 34
            }

            IncidentConfidenceStepSummary {
                id: stepSummary

                objectName: "confidenceStep"
                width: root.entryWidth
                height: Math.max(stepSummary.implicitHeight, 34)
                step: entry.modelData
            }
        }
    }
}
