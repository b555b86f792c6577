// A dimmed scrim with a small card that asks to confirm or cancel a destructive action. Clicks
// on the scrim stop there; the overlay stays until a snapshot comes without a confirmation. The
// card comes over whatever control asked, so its buttons take a click only once it has stood
// fully shown, its buttons inside the overlay, for a while (see QuestionArming): every question
// goes through here. The host gives the overlay the part of the popover that is in view, and tells
// which part of it lies on the screen: the card stands there.
import QtQuick
import QtQuick.Layouts
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // DestructiveConfirmationSnapshot as a QML value.
    property var confirmation: ({})

    readonly property var card: BannerLogic.confirmation(root.confirmation)
    // The host's appearing motion of the overlay is over (an overlay without one is in place).
    property bool settled: true
    // The part of the overlay on the screen, in its own coordinates (clamped to the overlay).
    property real stageTop: 0
    property real stageBottom: root.height
    readonly property real shownTop: Math.max(0, Math.min(root.stageTop, root.height))
    readonly property real shownBottom: Math.max(root.shownTop, Math.min(root.stageBottom, root.height))
    readonly property bool armed: arming.armed
    // The buttons lie wholly inside the overlay's part on the screen, where they can be seen and
    // clicked.
    readonly property bool buttonsInView: {
        const top = dialog.y + content.y + buttons.y;
        return top >= root.shownTop - 0.5 && top + buttons.height <= root.shownBottom + 0.5;
    }

    signal dispatchAction(var action)

    objectName: "confirmationOverlay"
    implicitWidth: 448
    implicitHeight: Math.max(400, dialog.height + 32)

    QuestionArming {
        id: arming

        question: root.confirmation
        settled: root.settled && root.card.valid && root.buttonsInView && root.Window.window !== null
                 && root.Window.visibility !== Window.Hidden
    }

    Rectangle {
        objectName: "confirmationScrim"
        anchors.fill: parent
        color: ViewStyle.faded("black", BannerLogic.scrimOpacity)
    }

    // Swallows every click and wheel turn so nothing beneath the scrim reacts.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        id: dialog

        objectName: "confirmationCard"
        // Centred in the part on the screen; where that is shorter than the card, its buttons stay
        // in view and its top is cut rather than its buttons.
        x: Math.round((root.width - dialog.width) / 2)
        y: {
            const room = root.shownBottom - root.shownTop;
            return Math.round(room >= dialog.height ? root.shownTop + (room - dialog.height) / 2
                                                    : root.shownBottom - dialog.height);
        }
        width: BannerLogic.confirmationWidth
        height: content.implicitHeight + 32
        radius: 18
        color: TembrixPalette.shell
        border.width: 1
        border.color: ViewStyle.faded(TembrixPalette.shellStroke, 0.9)

        Column {
            id: content

            x: 16
            y: 16
            width: dialog.width - 32
            spacing: 10

            Text {
                objectName: "confirmationTitle"
                width: content.width
                text: root.card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: TembrixType.title
                color: TembrixPalette.neutralText
            }

            Text {
                objectName: "confirmationMessage"
                width: content.width
                text: root.card.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: TembrixType.body
                color: TembrixPalette.mutedText
            }

            RowLayout {
                id: buttons

                width: content.width

                Text {
                    objectName: "cancelButton"
                    Layout.maximumWidth: content.width / 2 - 8
                    text: root.card.cancelTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: TembrixType.caption
                    color: TembrixPalette.neutralText

                    MouseArea {
                        objectName: "cancelArea"
                        anchors.fill: parent
                        enabled: root.card.valid
                        onPressed: arming.press()
                        onClicked: {
                            if (arming.takesClick())
                                root.dispatchAction(root.confirmation.cancelAction);
                        }
                    }
                }

                Item {
                    Layout.fillWidth: true
                }

                Text {
                    objectName: "confirmButton"
                    Layout.maximumWidth: content.width / 2 - 8
                    horizontalAlignment: Text.AlignRight
                    text: root.card.confirmTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: TembrixType.caption
                    color: TembrixPalette.criticalText

                    MouseArea {
                        objectName: "confirmArea"
                        anchors.fill: parent
                        enabled: root.card.valid
                        onPressed: arming.press()
                        onClicked: {
                            if (arming.takesClick())
                                root.dispatchAction(root.confirmation.confirmAction);
                        }
                    }
                }
            }
        }
    }
}
