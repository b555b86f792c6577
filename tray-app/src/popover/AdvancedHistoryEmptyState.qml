// A message card of the advanced history: the "ADVANCED" block with a title and a wrapping
// message (loading, unavailable, failed fetch, nothing to rank yet).
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

AdvancedHistoryBlock {
    id: root

    property string cardTitle
    property string message

    title: AdvancedHistoryLogic.eyebrow
    contentSpacing: 6

    Text {
        objectName: "emptyStateTitle"
        width: root.contentWidth
        text: root.cardTitle
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font: TembrixType.title
        color: TembrixPalette.neutralText
    }

    Text {
        objectName: "emptyStateMessage"
        width: root.contentWidth
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        font: TembrixType.body
        color: TembrixPalette.mutedText
    }
}
