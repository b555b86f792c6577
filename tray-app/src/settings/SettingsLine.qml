// One setting as a title over its value; the value can be selected and copied.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

ColumnLayout {
    id: line

    property string title
    property string value
    property color titleColor: SettingsStyle.primaryText
    property color valueColor: SettingsStyle.secondaryText

    spacing: 3

    Label {
        Layout.fillWidth: true
        text: line.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: SettingsStyle.subheadlineSemibold
        color: line.titleColor
    }

    SelectableText {
        Layout.fillWidth: true
        text: line.value
        font: SettingsStyle.caption
        color: line.valueColor
    }
}
