// The relief plan strip's button: the compact action button with the strip's tighter padding.
import QtQuick
import Tembrix.Popover

IncidentActionButton {
    horizontalPadding: 10
    verticalPadding: 5
}
