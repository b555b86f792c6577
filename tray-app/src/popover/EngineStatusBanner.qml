// The engine has stopped: the feedback banner's look with what happened, and a Retry button
// when the app has stopped restarting it or the user quit it.
import QtQuick
import Tembrix.Theme
import Tembrix.Popover

Item {
    id: root

    // The view model's engine status: {feedback: {id, kind, title, message}, retryLabel}.
    property var status: ({})

    readonly property string retryLabel: root.status && root.status.retryLabel ? String(root.status.retryLabel) : ""

    signal retry

    objectName: "engineStatusBanner"
    implicitWidth: 416
    implicitHeight: banner.implicitHeight

    ActionFeedbackBanner {
        id: banner

        width: root.width
        offersDismiss: false
        feedback: root.status ? root.status.feedback : ({})
    }

    Text {
        objectName: "engineRetryButton"
        visible: root.retryLabel !== ""
        anchors.right: parent.right
        anchors.rightMargin: 12
        y: 12
        text: root.retryLabel
        textFormat: Text.PlainText
        font: ViewStyle.styled(TembrixType.caption, Font.DemiBold, 0)
        color: TembrixPalette.neutralText

        MouseArea {
            objectName: "engineRetryArea"
            anchors.fill: parent
            anchors.margins: -4
            onClicked: root.retry()
        }
    }
}
