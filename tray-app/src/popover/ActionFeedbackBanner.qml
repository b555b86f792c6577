// The outcome of the last action as a tinted banner. The view model hides it after its display
// time; a failure's banner, which stays until it has been seen, also offers "Dismiss".
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // ActionFeedbackSnapshot as a QML value: {id, kind, title, message}.
    property var feedback: ({})
    // False where the banner tells a state that is not the person's to dismiss (the engine's).
    property bool offersDismiss: true

    readonly property var look: BannerLogic.feedbackLook(root.feedback)
    readonly property color tint: TembrixPalette[root.look.tintToken]
    // Through a declared colour, which changes only when its value does: a border bound to the
    // look straight would repaint the banner with every snapshot.
    readonly property color borderColor: ViewStyle.faded(root.tint, root.look.borderOpacity)
    readonly property bool dismissible: root.offersDismiss && root.look.dismissible === true

    signal dismissed

    function member(name: string): string {
        const value = root.feedback ? root.feedback[name] : undefined;
        return value === undefined || value === null ? "" : String(value);
    }

    objectName: "actionFeedbackBanner"
    implicitWidth: 416
    implicitHeight: texts.implicitHeight + 24

    Rectangle {
        objectName: "feedbackBackground"
        anchors.fill: parent
        radius: 15
        color: ViewStyle.faded(root.tint, root.look.fillOpacity)
        border.width: 1
        border.color: root.borderColor
    }

    Rectangle {
        x: 12
        y: 12 + 4
        width: 9
        height: 9
        radius: 4.5
        color: root.tint
    }

    Column {
        id: texts

        x: 12 + 9 + 10
        y: 12
        width: root.width - x - 12 - (root.dismissible ? dismissButton.width + 8 : 0)
        spacing: 4

        Text {
            objectName: "feedbackTitle"
            width: texts.width
            text: root.member("title")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: TembrixType.title
            color: TembrixPalette.neutralText
        }

        Text {
            objectName: "feedbackMessage"
            width: texts.width
            text: root.member("message")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: TembrixType.body
            color: TembrixPalette.mutedText
        }
    }

    Text {
        id: dismissButton

        objectName: "feedbackDismissButton"
        visible: root.dismissible
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 12
        text: BannerLogic.dismissTitle
        textFormat: Text.PlainText
        font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
        color: TembrixPalette.mutedText

        MouseArea {
            objectName: "feedbackDismissArea"
            anchors.fill: parent
            anchors.margins: -4
            enabled: root.dismissible
            onClicked: root.dismissed()
        }
    }
}
