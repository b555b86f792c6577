// One suggested diagnostic command with its explanation and the chip that runs the command's
// action. The command line can be selected and copied; the row itself copies nothing: the chip
// only emits `copy`, and the action does the work once the engine has it.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: row

    property var nextCommand: ({})
    property bool isPending: false
    readonly property string command: row.nextCommand ? row.nextCommand.command ?? "" : ""
    // The lines the command takes at its widest figures, shown or not. It stands in no scene: it
    // is never drawn, and no walk over the view's items meets the command it holds.
    readonly property TextEdit commandShape: TextEdit {
        width: commandLine.width
        text: ViewStyle.widestFigures(row.command)
        textFormat: TextEdit.PlainText
        readOnly: true
        wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
        font: commandLine.font
    }

    signal copy()

    objectName: "next-command-row"
    implicitWidth: 360
    implicitHeight: Math.max(texts.implicitHeight, chip.height) + 16

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: TembrixPalette.coolSurface
        opacity: 0.72
    }

    Column {
        id: texts

        x: 8
        y: 8
        // The chip and a gap of at least 8 on either side of the spacer take their share first.
        width: Math.max(0, row.width - 16 - chip.width - 24)
        spacing: 3

        TextEdit {
            id: commandLine

            objectName: "next-command-line"
            width: texts.width
            // The whole command, on as many lines as it takes: a command cut short (a wrap
            // command ends in the path of the program it runs) would read as a different one.
            // A disabled row's command names a process that is gone; it is not shown, but its
            // lines stay blank so that the rows below do not move. Every figure (a pid) counts
            // at its widest, so that a new process's longer pid does not wrap it either.
            text: row.enabled ? row.command : ""
            bottomPadding: Math.max(0, Math.ceil(row.commandShape.contentHeight) - Math.ceil(commandLine.contentHeight))
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            font: TembrixType.metric
            color: TembrixPalette.neutralText
            selectionColor: TembrixPalette.coolStroke
            selectedTextColor: TembrixPalette.accentFillForeground
        }

        Text {
            id: commandExplanation

            objectName: "next-command-explanation"
            width: texts.width
            text: row.nextCommand ? row.nextCommand.explanation ?? "" : ""
            textFormat: Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            bottomPadding: explanationRoom.padding
            font: TembrixType.caption
            color: TembrixPalette.mutedText

            FigureRoom {
                id: explanationRoom

                of: commandExplanation
            }
        }
    }


    DetailActionChip {
        id: chip

        x: row.width - 8 - width
        y: 8
        // A long label never pushes the command out of the row.
        width: Math.min(implicitWidth, Math.max(40, (row.width - 16) / 2))
        action: row.nextCommand ? row.nextCommand.action : ({})
        isPending: row.isPending
        onTap: row.copy()
    }
}
