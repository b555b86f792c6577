// One row of evidence tags as AdvancedHistoryLogic prepared them (at most three, upper-cased,
// muted). The row never wraps: tags shrink and elide when the row is too narrow.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme

RowLayout {
    id: root

    // [{text, tint, tintOpacity}]
    property var tags: []

    spacing: 6

    Repeater {
        model: root.tags

        delegate: AdvancedHistoryTag {
            required property var modelData

            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            text: modelData.text
            tint: TembrixPalette[modelData.tint]
            tintOpacity: modelData.tintOpacity
        }
    }

    Item {
        Layout.fillWidth: true
    }
}
