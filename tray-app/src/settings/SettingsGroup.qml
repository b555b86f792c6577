// A titled box around the settings of one topic; its views stack at the full width of the box.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

GroupBox {
    id: group

    default property alias content: column.data

    Layout.fillWidth: true

    // The group's frame is a quiet line: the controls' own outline colour would frame every
    // group as strongly as a check box.
    background: Rectangle {
        y: group.topPadding - group.bottomPadding
        width: group.width
        height: group.height - group.topPadding + group.bottomPadding
        color: "transparent"
        border.color: SettingsStyle.cardStroke
    }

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
