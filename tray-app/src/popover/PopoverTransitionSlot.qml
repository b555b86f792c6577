// A place in the popover for one section that comes and goes with a transition. The section is
// drawn while it is shown or still leaving; it takes no space once gone. `motion` is the token
// of the change that flips `shown` (read at that moment; empty for a change without animation),
// `transition` one of PopoverRootMotion's names (empty: the section appears and leaves at once).
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: slot

    property bool shown: false
    property string transition: ""
    property string motion: ""
    // 0 gone, 1 in place; a spring may carry it a little past either end.
    property real progress: 0
    // Whether the latest change brings the section in (the pushed surfaces leave another way).
    property bool inserting: true
    // Shown and in its place, its coming over (a spring passes its end before it settles there).
    readonly property bool settledIn: slot.shown && !animation.running && slot.progress === 1
    // The section's own height, whatever part of it shows.
    readonly property real contentHeight: body.height
    // How much of the section's height the layout gives it.
    readonly property real shownFraction: Math.max(0, Math.min(1, slot.progress))
    readonly property var frame: PopoverRootMotion.frame(slot.transition, slot.progress, slot.inserting, slot.width,
                                                         body.height)
    // The one section this slot holds; it is drawn inside the slot's moving frame.
    default property Item section

    function play() {
        animation.stop();
        slot.inserting = slot.shown;
        const target = slot.shown ? 1 : 0;
        const duration = slot.transition === "" ? 0 : PopoverRootMotion.duration(slot.motion);
        if (duration <= 0) {
            slot.progress = target;
            return;
        }
        animation.from = slot.progress;
        animation.to = target;
        animation.duration = duration;
        // qmllint disable type
        animation.easing = TembrixMotion.named(slot.motion).easing;
        // qmllint enable type
        animation.start();
    }

    visible: slot.progress > 0
    implicitHeight: body.height * slot.shownFraction
    onShownChanged: slot.play()
    onSectionChanged: {
        if (slot.section)
            slot.section.parent = body;
    }
    Component.onCompleted: slot.progress = slot.shown ? 1 : 0

    NumberAnimation {
        id: animation

        target: slot
        property: "progress"
    }

    Item {
        id: body

        width: slot.width
        height: slot.section ? slot.section.height : 0
        opacity: slot.frame.opacity
        transform: [
            Scale {
                origin.x: slot.frame.originX
                origin.y: slot.frame.originY
                xScale: slot.frame.scale
                yScale: slot.frame.scale
            },
            Translate {
                x: slot.frame.x
                y: slot.frame.y
            }
        ]
    }
}
