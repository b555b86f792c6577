// The window "What do the verdicts mean?": one scrolling page with every verdict's
// explanation. The texts and their order come from VerdictHelpView. Escape closes it.
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Popover
import Tembrix.Theme

Window {
    id: root

    property VerdictHelpView view: VerdictHelpView {}

    objectName: "verdict-help"
    title: root.view.heading
    width: 560
    height: 520
    color: TembrixPalette.shell

    Shortcut {
        sequence: "Escape"
        onActivated: root.close()
    }

    Flickable {
        id: page

        anchors.fill: parent
        contentWidth: width
        contentHeight: stack.implicitHeight + 2 * stack.y
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AlwaysOn
        }

        Column {
            id: stack

            // The page's padding on all four edges.
            x: 24
            y: 24
            width: page.width - 2 * x
            spacing: 18

            Text {
                width: stack.width
                text: root.view.heading
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: VerdictHelpStyle.headingFont
                color: TembrixPalette.neutralText
            }

            Repeater {
                model: root.view.blocks

                delegate: Column {
                    id: block

                    required property var modelData

                    width: parent ? parent.width : 0
                    topPadding: 2
                    bottomPadding: 2
                    spacing: 7

                    Text {
                        width: block.width
                        text: block.modelData.title
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: TembrixType.title
                        color: TembrixPalette.neutralText
                    }

                    Repeater {
                        model: block.modelData.lines

                        delegate: Column {
                            id: helpLine

                            required property var modelData

                            width: parent ? parent.width : 0
                            spacing: 2

                            Text {
                                width: helpLine.width
                                text: helpLine.modelData.label
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: VerdictHelpStyle.captionFont
                                color: TembrixPalette.mutedText
                                opacity: VerdictHelpStyle.captionOpacity
                            }

                            Text {
                                width: helpLine.width
                                text: helpLine.modelData.text
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                font: TembrixType.body
                                color: TembrixPalette.mutedText
                            }
                        }
                    }
                }
            }
        }
    }
}
