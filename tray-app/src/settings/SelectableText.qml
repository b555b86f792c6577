// A text the user can select and copy: values of the settings lines and the evidence lines.
import QtQuick
import Tembrix.Settings

TextEdit {
    color: SettingsStyle.primaryText
    selectionColor: SettingsStyle.accent
    selectedTextColor: SettingsStyle.accentText
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
}
