// The "Lifecycle" tab: opening at login and software updates, both kept by their managers.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

ScrollView {
    id: pane

    required property var launchAtLoginManager
    required property var updaterController

    contentWidth: availableWidth
    contentHeight: groups.implicitHeight + 12 + 8
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

    function refreshStartup() {
        startup.refresh();
    }

    ColumnLayout {
        id: groups

        y: 12
        // The scroll bar lies over the content's edge: the groups end before it.
        width: pane.availableWidth - pane.ScrollBar.vertical.width - 4
        spacing: 14

        SettingsGroup {
            title: "Startup"

            LaunchAtLoginChoice {
                id: startup

                Layout.fillWidth: true
                manager: pane.launchAtLoginManager
            }
        }

        SettingsGroup {
            title: "Updates"

            SettingsLine {
                Layout.fillWidth: true
                title: "Channel"
                value: SettingsRules.channelLine
            }

            SettingsLine {
                Layout.fillWidth: true
                visible: SettingsRules.showsText(pane.updaterController.trustedUpdateKeyFingerprint)
                title: "Trusted update key"
                value: pane.updaterController.trustedUpdateKeyFingerprint

                HoverHandler {
                    id: keyHover
                }

                ToolTip.visible: keyHover.hovered
                ToolTip.text: SettingsRules.trustedKeyHelp
            }

            SettingsLine {
                id: integrity

                readonly property bool failed: SettingsRules.updateIntegrityFailed(pane.updaterController.updateIntegrityKind)

                objectName: "updateIntegrity"
                Layout.fillWidth: true
                title: "Update integrity"
                value: SettingsRules.updateIntegrityValue(pane.updaterController.updateIntegrityKind,
                                                          pane.updaterController.updateIntegrityLastChecked)
                titleColor: integrity.failed ? SettingsStyle.red : SettingsStyle.primaryText
                valueColor: integrity.failed ? SettingsStyle.secondaryRed : SettingsStyle.secondaryText
            }

            Switch {
                id: checksSwitch

                objectName: "automaticChecks"
                Layout.fillWidth: true
                text: "Check automatically"
                checked: SettingsRules.updateSwitchShownOn(pane.updaterController.isEnabled,
                                                           pane.updaterController.automaticChecksEnabled)
                enabled: SettingsRules.checksToggleEnabled(pane.updaterController.isEnabled)
                onToggled: {
                    SettingsRules.saveAutomaticChecks(pane.updaterController, checksSwitch.checked);
                    checksSwitch.checked = Qt.binding(() => SettingsRules.updateSwitchShownOn(
                                                          pane.updaterController.isEnabled,
                                                          pane.updaterController.automaticChecksEnabled));
                }
            }

            Switch {
                id: downloadsSwitch

                objectName: "automaticDownloads"
                Layout.fillWidth: true
                text: "Download updates automatically"
                checked: SettingsRules.updateSwitchShownOn(pane.updaterController.isEnabled,
                                                           pane.updaterController.automaticDownloadsEnabled)
                enabled: SettingsRules.downloadsToggleEnabled(pane.updaterController.isEnabled,
                                                              pane.updaterController.automaticChecksEnabled)
                onToggled: {
                    SettingsRules.saveAutomaticDownloads(pane.updaterController, downloadsSwitch.checked);
                    downloadsSwitch.checked = Qt.binding(() => SettingsRules.updateSwitchShownOn(
                                                             pane.updaterController.isEnabled,
                                                             pane.updaterController.automaticDownloadsEnabled));
                }
            }

            Button {
                objectName: "checkForUpdates"
                visible: pane.updaterController.isEnabled
                text: "Check for Updates\u2026"
                onClicked: pane.updaterController.checkForUpdates()
            }

            Label {
                objectName: "updatesUnavailable"
                Layout.fillWidth: true
                visible: !pane.updaterController.isEnabled
                text: SettingsRules.updatesUnavailableNote
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: SettingsStyle.caption
                color: SettingsStyle.secondaryText
            }
        }
    }
}
