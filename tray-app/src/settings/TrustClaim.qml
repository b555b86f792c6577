// One claim card: what Tembrix does, in the engine's words, and the evidence to check it.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

Rectangle {
    id: card

    property string title
    property string claim
    property string verifyTitle
    property var verifyLines: []
    property string actionTitle
    // Whether anyone listens to `actionTriggered`; a card without an action shows no button.
    property bool hasAction: false

    signal actionTriggered

    objectName: "claimCard"
    implicitHeight: stack.implicitHeight + 2 * stack.anchors.margins
    radius: 8
    color: SettingsStyle.cardFill
    border.width: 1
    border.color: SettingsStyle.cardStroke

    ColumnLayout {
        id: stack

        anchors.fill: parent
        anchors.margins: 10
        spacing: 7

        RowLayout {
            Layout.fillWidth: true

            Label {
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: SettingsStyle.headline
            }

            Button {
                objectName: "claimAction"
                visible: TrustAccessRules.showsAction(card.actionTitle, card.hasAction)
                text: card.actionTitle
                font: SettingsStyle.captionSemibold
                onClicked: card.actionTriggered()
            }
        }

        Label {
            Layout.fillWidth: true
            text: card.claim
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: SettingsStyle.body
            color: SettingsStyle.secondaryText
        }

        Disclosure {
            objectName: "evidence"
            Layout.fillWidth: true
            title: card.verifyTitle
            titleFont: SettingsStyle.caption
            contentTopPadding: 4
            contentSpacing: 4

            Repeater {
                model: card.verifyLines

                delegate: SelectableText {
                    id: evidenceLine

                    required property string modelData

                    Layout.fillWidth: true
                    text: TrustAccessRules.evidenceLine(evidenceLine.modelData)
                    font: SettingsStyle.caption
                    color: SettingsStyle.secondaryText
                }
            }
        }
    }
}
