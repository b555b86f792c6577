// A tab of the settings window: the chosen tab filled with the accent, the others with the
// controls' fill, so that the chosen one is told apart at a glance on either side (the control
// style's own tab draws the chosen tab in the window's colour and the others in the accent).
import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Settings

TabButton {
    id: tab

    contentItem: Text {
        text: tab.text
        textFormat: Text.PlainText
        font: tab.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: tab.checked ? SettingsStyle.accentText : SettingsStyle.primaryText
    }

    background: Rectangle {
        implicitHeight: 40
        color: tab.checked ? SettingsStyle.accent : SettingsStyle.controlFill
    }
}
