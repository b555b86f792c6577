// The "Monitor" tab: sampling and refresh cadence, storage and evidence, privacy and trust.
// Every engine setting shows the latest snapshot; a change goes out as a request signal.
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tembrix.Settings

ScrollView {
    id: pane

    // The snapshot's settings and trustAccess blocks as QML values, and its refreshIntervalMs.
    property var settings: ({})
    property var trustAccess: ({})
    property real refreshIntervalMs: 1000
    // The engine's refusal of the latest change made here (the view model's settingsRefusal): it
    // shows under the control it answers.
    property var refusal

    signal refreshIntervalChangeRequested(real seconds)
    signal storageModeChangeRequested(string mode)
    signal evidenceCaptureChangeRequested(bool enabled)
    signal command(string command)

    contentWidth: availableWidth
    contentHeight: groups.implicitHeight + 12 + 8
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn

    RefreshIntervalSync {
        id: refresh

        snapshotIntervalMs: pane.refreshIntervalMs
        adjusting: slider.pressed
        onChangeRequested: seconds => pane.refreshIntervalChangeRequested(seconds)
    }

    // The refusal last brought into view. Its place settles only once the layouts have run, which
    // may be after it asked: it is followed until it goes or the person moves the view.
    property Item revealing: null

    // Scrolls just enough that `item` lies wholly in view, now and as its place settles.
    function reveal(item) {
        pane.revealing = item;
        pane.scrollToShow(item);
    }

    function scrollToShow(item) {
        const flick = pane.contentItem as Flickable;
        const top = item.mapToItem(flick.contentItem, 0, 0).y;
        const bottom = top + item.height + 8;
        if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(bottom - flick.height, Math.max(0, flick.contentHeight - flick.height));
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top - 8);
    }

    function followRevealed() {
        if (pane.revealing && pane.revealing.visible)
            pane.scrollToShow(pane.revealing);
        else
            pane.revealing = null;
    }

    onContentHeightChanged: pane.followRevealed()
    // Once the person moves the view, it is theirs.
    Component.onCompleted: {
        (pane.contentItem as Flickable).movementStarted.connect(() => pane.revealing = null);
        pane.ScrollBar.vertical.pressedChanged.connect(() => pane.revealing = null);
    }

    // A refused cadence gives way to the one in force, even when the snapshot did not change.
    onRefusalChanged: {
        if (SettingsRules.refuses(pane.refusal, "refreshInterval"))
            refresh.showInForce();
    }

    ColumnLayout {
        id: groups

        y: 12
        // The scroll bar lies over the content's edge: the groups end before it.
        width: pane.availableWidth - pane.ScrollBar.vertical.width - 4
        spacing: 14

        // While the engine runs on its defaults because config.json could not be read, every
        // value below is a default: this says so first, with the file and what is wrong in it.
        SelectableText {
            objectName: "configUnreadable"
            Layout.fillWidth: true
            visible: SettingsRules.showsText(pane.trustAccess.configUnreadableLine ?? "")
            text: pane.trustAccess.configUnreadableLine ?? ""
            font: SettingsStyle.caption
            color: SettingsStyle.red
        }

        SettingsGroup {
            title: "Triage"

            SettingsLine {
                Layout.fillWidth: true
                title: "Sampling"
                value: pane.settings.samplingLine ?? ""
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 10

                // The title and the value share their first baseline.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(cadenceTitle.implicitHeight, cadenceValue.implicitHeight)

                    Label {
                        id: cadenceTitle

                        anchors.left: parent.left
                        anchors.baseline: cadenceValue.baseline
                        text: "Refresh cadence"
                        textFormat: Text.PlainText
                        font: SettingsStyle.subheadlineSemibold
                    }

                    Label {
                        id: cadenceValue

                        objectName: "cadence"
                        anchors.right: parent.right
                        text: refresh.cadenceText
                        textFormat: Text.PlainText
                        font: SettingsStyle.cadence
                        color: SettingsStyle.secondaryText
                    }
                }

                Slider {
                    id: slider

                    objectName: "refreshSlider"
                    Layout.fillWidth: true
                    from: refresh.minimumSeconds
                    to: refresh.maximumSeconds
                    stepSize: refresh.stepSeconds
                    snapMode: Slider.SnapAlways
                    value: refresh.seconds
                    onMoved: refresh.choose(slider.value)
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8

                    Label {
                        Layout.fillWidth: true
                        text: "Faster sampling raises overhead."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font: SettingsStyle.caption
                        color: SettingsStyle.secondaryText
                    }

                    // The stepper: half a second down or up, with no label of its own.
                    Row {
                        Button {
                            objectName: "refreshStepDown"
                            text: "\u2212"
                            Accessible.name: "Decrease refresh cadence"
                            font: SettingsStyle.caption
                            enabled: refresh.canStepDown
                            onClicked: refresh.stepDown()
                        }

                        Button {
                            objectName: "refreshStepUp"
                            text: "+"
                            Accessible.name: "Increase refresh cadence"
                            font: SettingsStyle.caption
                            enabled: refresh.canStepUp
                            onClicked: refresh.stepUp()
                        }
                    }
                }

                SettingRefusal {
                    id: cadenceRefusal

                    Layout.fillWidth: true
                    refusal: pane.refusal
                    setting: "refreshInterval"
                    followed: pane.revealing === cadenceRefusal
                    onRevealRequested: item => pane.reveal(item)
                }
            }
        }

        SettingsGroup {
            title: "Storage & Evidence"

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                Label {
                    text: "Storage preset"
                    textFormat: Text.PlainText
                    font: SettingsStyle.subheadlineSemibold
                }

                // The segmented picker; each segment shows the snapshot's mode, never a copy.
                Row {
                    objectName: "storagePreset"
                    Accessible.name: "Storage preset"

                    Repeater {
                        model: SettingsRules.storagePresets

                        delegate: Button {
                            id: segment

                            required property var modelData

                            objectName: "storage_" + segment.modelData.mode
                            text: segment.modelData.title
                            checked: pane.settings.storageMode === segment.modelData.mode
                            onClicked: {
                                if (SettingsRules.requestsStorageMode(pane.settings.storageMode, segment.modelData.mode))
                                    pane.storageModeChangeRequested(segment.modelData.mode);
                            }
                        }
                    }
                }

                SettingRefusal {
                    id: storageRefusal

                    Layout.fillWidth: true
                    refusal: pane.refusal
                    setting: "storageMode"
                    followed: pane.revealing === storageRefusal
                    onRevealRequested: item => pane.reveal(item)
                }
            }

            Switch {
                id: evidenceSwitch

                objectName: "evidenceCapture"
                Layout.fillWidth: true
                text: "Auto-capture wrapped evidence"
                checked: pane.settings.evidenceCaptureEnabled ?? false
                onToggled: {
                    pane.evidenceCaptureChangeRequested(evidenceSwitch.checked);
                    // The switch shows the snapshot; the request brings the new value back.
                    evidenceSwitch.checked = Qt.binding(() => pane.settings.evidenceCaptureEnabled ?? false);
                }
            }

            SettingRefusal {
                id: evidenceRefusal

                Layout.fillWidth: true
                refusal: pane.refusal
                setting: "evidenceCapture"
                followed: pane.revealing === evidenceRefusal
                onRevealRequested: item => pane.reveal(item)
            }

            SelectableText {
                Layout.fillWidth: true
                text: pane.settings.evidenceCaptureLine ?? ""
                font: SettingsStyle.caption
                color: SettingsStyle.secondaryText
            }

            Disclosure {
                objectName: "advancedStorage"
                Layout.fillWidth: true
                title: "Advanced storage details"
                contentTopPadding: 6
                contentSpacing: 10

                SettingsLine {
                    Layout.fillWidth: true
                    title: "Budget"
                    value: pane.settings.storageBudgetLine ?? ""
                }

                SettingsLine {
                    Layout.fillWidth: true
                    title: "Safety"
                    value: pane.settings.safetyLine ?? ""
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 5

                    Label {
                        text: "Retention"
                        textFormat: Text.PlainText
                        font: SettingsStyle.subheadlineSemibold
                    }

                    Repeater {
                        model: pane.settings.retentionLines ?? []

                        delegate: SelectableText {
                            id: retentionLine

                            required property string modelData

                            Layout.fillWidth: true
                            text: retentionLine.modelData
                            font: SettingsStyle.caption
                            color: SettingsStyle.secondaryText
                        }
                    }
                }
            }
        }

        SettingsGroup {
            title: "Privacy & Trust"

            SettingsLine {
                Layout.fillWidth: true
                title: "Workspace scope"
                value: pane.settings.workspaceScopeLine ?? ""
            }

            Disclosure {
                objectName: "accessDetails"
                Layout.fillWidth: true
                title: "Access details"
                contentTopPadding: 6

                TrustAccessClaims {
                    Layout.fillWidth: true
                    trust: pane.trustAccess
                    onOpenDataDirRequested: pane.command(SettingsRules.openDataFolderCommand)
                }
            }
        }
    }
}
