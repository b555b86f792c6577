// The chronology of one finding: a dot per step in its tone colour, a rule down to the next
// step, the step's label in capitals, its title and its wrapping detail. No state, no controls.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: list

    property var items: []
    // A whole number, or undefined for no limit.
    property var detailLineLimit
    readonly property var rows: TimelineLogic.rows(list.items)
    readonly property int detailLineCount: TimelineLogic.detailLineCount(list.detailLineLimit)

    objectName: "incident-timeline-list"
    implicitWidth: 360
    implicitHeight: column.implicitHeight

    Column {
        id: column

        width: list.width
        spacing: 0

        Repeater {
            // In place, by position: a snapshot that changes a value updates its entry instead of
            // making every entry anew.
            model: KeyedListModel {
                items: list.rows
                keyMember: ""
            }

            delegate: Item {
                id: row

                required property var item

                objectName: "timeline-row"
                width: column.width
                // A drawn rule is at least 28 tall under the dot (5 + 8 above it).
                height: Math.max(textColumn.implicitHeight + row.item.bottomPadding, row.item.showsRule ? 41 : 13)

                Rectangle {
                    objectName: "timeline-dot"
                    x: 1
                    y: 5
                    width: 8
                    height: 8
                    radius: 4
                    color: TembrixPalette[row.item.tone]
                }

                Rectangle {
                    objectName: "timeline-rule"
                    visible: row.item.showsRule
                    x: 4.5
                    y: 13
                    width: 1
                    height: row.height - 13
                    color: TembrixPalette.insetStroke
                    opacity: 0.54
                }

                Column {
                    id: textColumn

                    x: 19
                    width: row.width - 19
                    spacing: 3

                    Item {
                        id: heading

                        width: textColumn.width
                        height: Math.max(label.height, title.height)

                        Text {
                            id: label

                            objectName: "timeline-label"
                            // The label yields to the title only down to half the row.
                            width: Math.min(implicitWidth, Math.max(heading.width / 2, heading.width - title.implicitWidth - 6))
                            text: row.item.label
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font: TembrixType.eyebrow
                            color: TembrixPalette[row.item.tone]
                        }

                        Text {
                            id: title

                            objectName: "timeline-title"
                            x: label.width + 6
                            width: Math.max(0, heading.width - x)
                            anchors.baseline: label.baseline
                            text: row.item.title
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font.family: TembrixType.caption.family
                            font.pixelSize: TembrixType.caption.pixelSize
                            font.weight: Font.DemiBold
                            color: TembrixPalette.neutralText
                        }
                    }

                    // A step's detail carries figures (a footprint, a rate) that grow while the
                    // pointer rests: it keeps the room of its widest figures.
                    Text {
                        id: detailText

                        objectName: "timeline-detail"
                        width: textColumn.width
                        text: row.item.detail
                        textFormat: Text.PlainText
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        maximumLineCount: list.detailLineCount
                        elide: Text.ElideRight
                        bottomPadding: detailRoom.padding
                        font: TembrixType.body
                        color: TembrixPalette.mutedText

                        FigureRoom {
                            id: detailRoom

                            of: detailText
                        }
                    }
                }
            }
        }
    }
}
