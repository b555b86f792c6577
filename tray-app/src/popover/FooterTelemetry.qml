// The last element of the popover card: a thin rule, the storage and retention chips, and the
// footer's command buttons. It sends nothing itself: the history button emits
// `toggleAdvancedHistory`, the others `command` with the command's word.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: footer

    property var telemetry: ({})
    property bool isShowingAdvancedHistory: false
    property bool isFocusedIncidentLayout: false
    // Command words ("export_report", "quit") whose answer is still awaited.
    property var pendingCommands: []
    // The pointer rests on the popover: the chips keep the most room they took, so that a
    // storage text that turns shorter does not move the buttons below them.
    property bool holdsRoom: false
    readonly property var buttons: FooterLogic.buttons(footer.isFocusedIncidentLayout, footer.isShowingAdvancedHistory,
                                                       footer.pendingCommands)

    signal toggleAdvancedHistory()
    signal command(string command)

    objectName: "footer-telemetry"
    implicitWidth: 416
    implicitHeight: stack.implicitHeight
    Accessible.description: FooterLogic.accessibilityHint(footer.telemetry, footer.isFocusedIncidentLayout)

    HeldRoom {
        id: chipsRoom

        natural: chips.implicitHeight
        holding: footer.holdsRoom
    }

    Column {
        id: stack

        width: footer.width
        spacing: 10

        Rectangle {
            objectName: "footer-rule"
            width: stack.width
            height: 1
            color: TembrixPalette.footerRule
            opacity: FooterLogic.ruleOpacity(footer.isFocusedIncidentLayout, footer.isShowingAdvancedHistory)
        }

        Flow {
            id: chips

            objectName: "footer-chips"
            visible: FooterLogic.showsChips(footer.isFocusedIncidentLayout)
            width: stack.width
            height: chipsRoom.room
            spacing: 8

            // Side by side when the chips' whole texts fit in the row, a long storage line taking
            // the room a short one leaves; otherwise one above the other, each as wide as the row,
            // so that no line is cut.
            readonly property var naturalWidths: {
                const naturals = [];
                for (let index = 0; index < chipRepeater.count; ++index) {
                    const chip = chipRepeater.itemAt(index);
                    naturals.push(chip ? Math.ceil(chip.roomWidth) : 0);
                }
                return naturals;
            }
            readonly property real sharedRoom: chips.width - Math.max(0, chipRepeater.count - 1) * chips.spacing
            readonly property bool sideBySide: chips.naturalWidths.reduce((sum, width) => sum + width, 0) <= chips.sharedRoom
            readonly property var chipWidths: chips.sideBySide ? ViewStyle.shareWidths(chips.naturalWidths, chips.sharedRoom)
                                                               : chips.naturalWidths.map(() => chips.width)
            // Chips side by side are as tall as the tallest.
            readonly property real rowHeight: {
                let tallest = 0;
                for (let index = 0; index < chipRepeater.count; ++index) {
                    const chip = chipRepeater.itemAt(index);
                    tallest = Math.max(tallest, chip ? chip.implicitHeight : 0);
                }
                return tallest;
            }

            Repeater {
                id: chipRepeater

                // In place, by position: a snapshot that changes a value updates its entry instead of
                // making every entry anew.
                model: KeyedListModel {
                    items: FooterLogic.chips(footer.telemetry)
                    keyMember: ""
                }

                delegate: FooterTelemetryChip {
                    id: chip

                    required property var item
                    required property int index

                    width: chips.chipWidths[chip.index] ?? 0
                    height: chips.sideBySide ? chips.rowHeight : implicitHeight
                    label: chip.item.label
                    value: chip.item.value
                }
            }
        }

        Item {
            width: stack.width
            height: group.height

            Item {
                id: group

                objectName: "footer-command-group"
                anchors.right: parent.right
                width: buttonRow.implicitWidth + 8
                height: buttonRow.implicitHeight + 8

                Rectangle {
                    anchors.fill: parent
                    radius: 11
                    color: TembrixPalette.utilitySurface
                    opacity: 0.72
                }

                Rectangle {
                    anchors.fill: parent
                    radius: 11
                    color: "transparent"
                    border.width: 1
                    border.color: TembrixPalette.utilityStroke
                    opacity: 0.48
                }

                Row {
                    id: buttonRow

                    x: 4
                    y: 4
                    spacing: 8

                    // By position, so that a button stays the same item while its look changes and
                    // the change animates.
                    Repeater {
                        model: footer.buttons.length

                        delegate: FooterCommandButton {
                            id: commandButton

                            required property int index

                            button: footer.buttons[commandButton.index] ?? ({})
                            onActivated: {
                                if (commandButton.button.togglesHistory)
                                    footer.toggleAdvancedHistory();
                                else
                                    footer.command(commandButton.button.command);
                            }
                        }
                    }
                }
            }
        }
    }
}
