// A titled section that opens and closes; it starts closed and keeps its state while it lives.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

ColumnLayout {
    id: disclosure

    property string title
    property font titleFont: SettingsStyle.body
    property bool expanded: false
    property real contentTopPadding: 0
    property real contentSpacing: 0
    default property alias content: body.data

    spacing: 0

    AbstractButton {
        id: header

        objectName: disclosure.objectName + "Header"
        Layout.fillWidth: true
        Accessible.name: disclosure.title
        onClicked: disclosure.expanded = !disclosure.expanded

        contentItem: RowLayout {
            spacing: 4

            Label {
                text: "\u25B8"
                textFormat: Text.PlainText
                rotation: disclosure.expanded ? 90 : 0
                font: disclosure.titleFont
            }

            Label {
                Layout.fillWidth: true
                text: disclosure.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: disclosure.titleFont
            }
        }
    }

    ColumnLayout {
        id: body

        Layout.fillWidth: true
        Layout.topMargin: disclosure.contentTopPadding
        visible: disclosure.expanded
        spacing: disclosure.contentSpacing
    }
}
