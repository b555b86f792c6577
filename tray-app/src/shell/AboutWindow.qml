// "About Tembrix": the product's name and the version line in the popover's colours and type.
// The window takes the size of its text, and holds it, so nothing is ever cut; Escape closes it.
import QtQuick
import Tembrix.Theme

Window {
    id: about

    required property string versionLine

    readonly property int padding: 28

    objectName: "about"
    title: "About Tembrix"
    color: TembrixPalette.shell
    width: Math.ceil(Math.max(content.implicitWidth, 240)) + 2 * about.padding
    height: Math.ceil(content.implicitHeight) + 2 * about.padding
    minimumWidth: about.width
    maximumWidth: about.width
    minimumHeight: about.height
    maximumHeight: about.height

    Shortcut {
        sequence: "Escape"
        onActivated: about.close()
    }

    Column {
        id: content

        x: about.padding
        y: about.padding
        width: about.width - 2 * about.padding
        spacing: 8

        Text {
            objectName: "aboutTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tembrix"
            textFormat: Text.PlainText
            font.family: TembrixType.title.family
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: TembrixPalette.neutralText
        }

        Text {
            objectName: "aboutVersion"
            anchors.horizontalCenter: parent.horizontalCenter
            text: about.versionLine
            textFormat: Text.PlainText
            font: TembrixType.body
            color: TembrixPalette.mutedText
        }

        Text {
            objectName: "aboutPurpose"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Memory triage for your desktop"
            textFormat: Text.PlainText
            font: TembrixType.caption
            color: TembrixPalette.mutedText
        }
    }
}
