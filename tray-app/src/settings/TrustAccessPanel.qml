// The content of the window "What Tembrix accesses": a heading, one line on where the claims
// come from, and the claim cards, scrolling when the window is short.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

ScrollView {
    id: panel

    property var trust: ({})

    // A shell command word for the view model ("open_data_folder").
    signal command(string command)

    implicitWidth: 520
    implicitHeight: 560
    contentWidth: availableWidth
    contentHeight: stack.implicitHeight + 2 * stack.y
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

    ColumnLayout {
        id: stack

        // The scroll bar lies over the right margin, never over the cards.
        width: panel.availableWidth - 2 * x - panel.ScrollBar.vertical.width
        x: 20
        y: 20
        spacing: 14

        Label {
            Layout.fillWidth: true
            text: TrustAccessRules.heading
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: SettingsStyle.title2
        }

        Label {
            Layout.fillWidth: true
            text: TrustAccessRules.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: SettingsStyle.body
            color: SettingsStyle.secondaryText
        }

        // The engine runs on its defaults because config.json could not be read.
        SelectableText {
            objectName: "configUnreadable"
            Layout.fillWidth: true
            visible: SettingsRules.showsText(panel.trust.configUnreadableLine ?? "")
            text: panel.trust.configUnreadableLine ?? ""
            font: SettingsStyle.body
            color: SettingsStyle.red
        }

        TrustAccessClaims {
            Layout.fillWidth: true
            trust: panel.trust
            onOpenDataDirRequested: panel.command(TrustAccessRules.openDataFolderCommand)
        }
    }
}
