// Opening Tembrix at login through the desktop autostart: the switch, what the system will do
// and the last failure. It shows the manager's state and reads the system's status afresh each time
// it is shown.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

ColumnLayout {
    id: choice

    // The app's LaunchAtLoginManager.
    required property var manager

    function refresh() {
        choice.manager.refreshStatus();
    }

    spacing: 10
    onVisibleChanged: {
        if (choice.visible)
            choice.refresh();
    }

    CheckBox {
        id: loginToggle

        objectName: "launchAtLogin"
        Layout.fillWidth: true
        text: "Open Tembrix at login"
        checked: choice.manager.isEnabled
        enabled: SettingsRules.loginToggleEnabled(choice.manager.canConfigure, choice.manager.isBusy)
        onToggled: {
            choice.manager.setEnabled(loginToggle.checked);
            // The switch shows what the system reports after the attempt.
            loginToggle.checked = Qt.binding(() => choice.manager.isEnabled);
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Label {
            Layout.fillWidth: true
            text: choice.manager.statusText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: SettingsStyle.caption
            color: SettingsStyle.secondaryText
        }

        BusyIndicator {
            Layout.preferredWidth: 16
            Layout.preferredHeight: 16
            id: busy

            visible: choice.manager.isBusy
            running: busy.visible
        }
    }

    Label {
        objectName: "loginError"
        Layout.fillWidth: true
        visible: SettingsRules.showsText(choice.manager.errorText)
        text: choice.manager.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: SettingsStyle.caption
        color: SettingsStyle.red
    }
}
