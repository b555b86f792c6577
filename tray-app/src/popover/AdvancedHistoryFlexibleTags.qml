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
            // Whole pixels: a layout that rounds a fractional width down would elide a text that fits.
            Layout.preferredWidth: Math.ceil(implicitWidth)
            Layout.maximumWidth: Math.ceil(implicitWidth)
            text: modelData.text
            tint: TembrixPalette[modelData.tint]
            tintOpacity: modelData.tintOpacity
        }
    }

    Item {
        Layout.fillWidth: true
    }
}
