// A titled box around the settings of one topic; its views stack at the full width of the box.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tembrix.Settings

GroupBox {
    id: group

    default property alias content: column.data

    Layout.fillWidth: true

    label: Label {
        x: group.leftPadding
        width: group.availableWidth
        text: group.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: SettingsStyle.headline
    }

    ColumnLayout {
        id: column

        width: parent.width
        spacing: 11
    }
}
