// A text the user can select and copy: values of the settings lines and the evidence lines.
import QtQuick

TextEdit {
    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.PlainText
    wrapMode: TextEdit.Wrap
}
