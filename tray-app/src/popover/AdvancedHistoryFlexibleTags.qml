// One row of evidence tags as AdvancedHistoryLogic prepared them (at most three, upper-cased,
// muted). Tags that do not fit side by side run on to the next line; only a tag wider than the
// whole row elides its text.
pragma ComponentBehavior: Bound

import QtQuick
import Tembrix.Theme

Flow {
    id: root

    // [{text, tint, tintOpacity}]
    property var tags: []

    spacing: 6

    Repeater {
        model: root.tags

        delegate: AdvancedHistoryTag {
            id: tag

            required property var modelData

            width: Math.min(Math.ceil(implicitWidth), root.width)
            text: tag.modelData.text
            tint: TembrixPalette[tag.modelData.tint]
            tintOpacity: tag.modelData.tintOpacity
        }
    }
}
