// The engine's refusal of a change made with the control above it: what was not changed, and the
// file and the place in it that are wrong, in the engine's words. The control itself shows the
// value in force.
import QtQuick
import Tembrix.Settings

SelectableText {
    id: refusalText

    // The view model's settingsRefusal, and the setting of the control above.
    property var refusal
    property string setting
    // Whether the view keeps this refusal in view: its place may still move as the layouts run.
    property bool followed: false

    // A new refusal asks to be brought into view: it answers the click just made, and may stand
    // below the fold of a short window.
    signal revealRequested(Item item)

    function askReveal() {
        if (refusalText.visible)
            refusalText.revealRequested(refusalText);
    }

    onTextChanged: Qt.callLater(refusalText.askReveal)
    onYChanged: {
        if (refusalText.followed)
            refusalText.askReveal();
    }
    onHeightChanged: {
        if (refusalText.followed)
            refusalText.askReveal();
    }
    objectName: "settingRefusal"
    visible: SettingsRules.showsText(refusalText.text)
    text: SettingsRules.refusalText(refusalText.refusal, refusalText.setting)
    font: SettingsStyle.caption
    color: SettingsStyle.red
}
