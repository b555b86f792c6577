// The app's Settings window: the engine's settings from the latest snapshot, what the app
// accesses, and the app's own choices on opening at login and updates. Engine settings are never
// kept here: a change leaves as a request signal, and the next snapshot shows it.
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

StyledWindow {
    id: window

    // The snapshot's settings and trustAccess blocks as QML values, and its refreshIntervalMs.
    property var settings: ({})
    property var trustAccess: ({})
    property real refreshIntervalMs: 1000
    // The engine's refusal of the latest change made here, shown under the control that made it
    // (the view model's settingsRefusal); undefined when none.
    property var settingsRefusal
    // The app's LaunchAtLoginManager and UpdaterController.
    required property var launchAtLoginManager
    required property var updaterController

    signal refreshIntervalChangeRequested(real seconds)
    signal storageModeChangeRequested(string mode)
    signal evidenceCaptureChangeRequested(bool enabled)
    signal command(string command)
    signal refusalDismissed()

    objectName: "settings"
    title: "Tembrix Settings"
    width: 500
    minimumWidth: 500
    maximumWidth: 500
    height: 640
    minimumHeight: 560
    // Reopened on the lifecycle tab, the login item's status is read afresh. A refusal answers
    // the click it followed: a closed window lets it go, and opens again without it.
    onVisibleChanged: {
        if (window.visible && tabs.currentIndex === 1)
            lifecycle.refreshStartup();
        if (!window.visible)
            window.refusalDismissed();
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            Label {
                Layout.fillWidth: true
                text: "Tembrix"
                textFormat: Text.PlainText
                font: SettingsStyle.title2
            }

            Label {
                Layout.fillWidth: true
                text: SettingsRules.versionLine(window.updaterController.shortVersion,
                                                window.updaterController.buildVersion)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: SettingsStyle.body
                color: SettingsStyle.secondaryText
            }
        }

        TabBar {
            id: tabs

            objectName: "tabs"
            Layout.fillWidth: true

            SettingsTab {
                text: "Monitor"
            }

            SettingsTab {
                text: "Lifecycle"
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            MonitorPane {
                objectName: "monitor"
                settings: window.settings
                trustAccess: window.trustAccess
                refreshIntervalMs: window.refreshIntervalMs
                refusal: window.settingsRefusal
                onRefreshIntervalChangeRequested: seconds => window.refreshIntervalChangeRequested(seconds)
                onStorageModeChangeRequested: mode => window.storageModeChangeRequested(mode)
                onEvidenceCaptureChangeRequested: enabled => window.evidenceCaptureChangeRequested(enabled)
                onCommand: command => window.command(command)
            }

            LifecyclePane {
                id: lifecycle

                objectName: "lifecycle"
                launchAtLoginManager: window.launchAtLoginManager
                updaterController: window.updaterController
            }
        }
    }
}
