// One icon button of the footer. `button` is one entry of FooterLogic.buttons(): its icon, its
// texts, its colours and its idle, active or working look. A click only emits `activated`.
// Qt 6.4's type descriptions lack QEasingCurve, so the token easings are hidden from the type
// check; the assignments are sound.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import Tembrix.Theme

Item {
    id: control

    property var button: ({})
    readonly property color tint: TembrixPalette[control.button.tint]
    // Through declared colours, which change only when their value does: a border bound to the
    // button straight would repaint it with every snapshot.
    readonly property color strokeColor: TembrixPalette[control.button.stroke]

    signal activated()

    objectName: "footer-button-" + control.button.role
    implicitWidth: 32
    implicitHeight: 30
    enabled: !control.button.pending
    opacity: control.button.opacity
    scale: control.button.scale

    Behavior on opacity {
        // qmllint disable type
        NumberAnimation { duration: TembrixMotion.settings.duration; easing: TembrixMotion.settings.easing }
        // qmllint enable type
    }
    Behavior on scale {
        // qmllint disable type
        NumberAnimation { duration: TembrixMotion.settings.duration; easing: TembrixMotion.settings.easing }
        // qmllint enable type
    }

    // A soft shadow in the tint while active, as layered fading outlines below the face.
    Repeater {
        model: 3

        delegate: Rectangle {
            id: layer

            required property int index
            readonly property real spread: (layer.index + 1) * control.button.shadowRadius / 4

            x: -layer.spread
            y: control.button.shadowOffsetY - layer.spread
            width: control.width + 2 * layer.spread
            height: control.height + 2 * layer.spread
            radius: 9 + layer.spread
            color: control.tint
            opacity: control.button.shadowOpacity / (layer.index + 2)

            Behavior on opacity {
                // qmllint disable type
                NumberAnimation { duration: TembrixMotion.settings.duration; easing: TembrixMotion.settings.easing }
                // qmllint enable type
            }
        }
    }

    Rectangle {
        objectName: "footer-button-face"
        anchors.fill: parent
        radius: 9
        color: TembrixPalette[control.button.fill]

        Behavior on color {
            // qmllint disable type
            ColorAnimation { duration: TembrixMotion.settings.duration; easing: TembrixMotion.settings.easing }
            // qmllint enable type
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: 9
        color: "transparent"
        border.width: 1
        border.color: control.strokeColor
        opacity: control.button.strokeOpacity
    }

    TembrixIcon {
        objectName: "footer-button-icon"
        anchors.centerIn: parent
        width: 14
        height: 14
        visible: !control.button.pending
        name: control.button.systemName
        color: TembrixPalette[control.button.symbolColor]
        Accessible.ignored: true
    }

    BusyIndicator {
        objectName: "footer-button-indicator"
        anchors.centerIn: parent
        visible: control.button.pending
        running: visible
        padding: 0
        width: 16
        height: 16
        scale: 0.58
        palette.dark: control.tint
    }

    // The click target over the drawing: a button without chrome.
    AbstractButton {
        id: clickTarget

        anchors.fill: parent
        hoverEnabled: true
        Accessible.name: control.button.accessibilityLabel
        Accessible.description: control.button.accessibilityValue
        ToolTip.visible: clickTarget.hovered
        ToolTip.delay: 600
        ToolTip.text: control.button.helpText
        onClicked: control.activated()
    }
}
