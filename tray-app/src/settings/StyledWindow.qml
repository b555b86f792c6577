// A window of the app outside the popover: the popover's colours for its background and, through
// the palette, for every standard control in it, so that nothing keeps the control style's own
// light colours on a dark window (or dark text on a dark background). Escape closes it, as it
// closes every window of the app.
// The views inside import QtQuick.Controls.Basic by name: left to itself, Qt picks the desktop's
// style (Fusion on Linux, whatever qt6ct is set to), which draws a check box's frame and a
// checked button from its own shades of the window colour instead of these roles, and the
// controls all but vanish on a dark window.
import QtQuick
import Tembrix.Settings

Window {
    id: styled

    color: SettingsStyle.windowBackground

    palette.window: SettingsStyle.windowBackground
    palette.windowText: SettingsStyle.primaryText
    palette.base: SettingsStyle.cardFill
    palette.alternateBase: SettingsStyle.controlFill
    palette.text: SettingsStyle.primaryText
    palette.placeholderText: SettingsStyle.secondaryText
    palette.button: SettingsStyle.controlFill
    palette.buttonText: SettingsStyle.primaryText
    palette.brightText: SettingsStyle.accentText
    palette.highlight: SettingsStyle.accent
    palette.highlightedText: SettingsStyle.accentText
    palette.light: SettingsStyle.controlFill
    palette.midlight: SettingsStyle.controlFill
    palette.mid: SettingsStyle.controlStroke
    // The Basic style draws a checked button and a filled track in "dark".
    palette.dark: SettingsStyle.accent
    palette.shadow: SettingsStyle.cardStroke
    palette.toolTipBase: SettingsStyle.cardFill
    palette.toolTipText: SettingsStyle.primaryText
    palette.link: SettingsStyle.accent

    palette.disabled.windowText: SettingsStyle.secondaryText
    palette.disabled.text: SettingsStyle.secondaryText
    palette.disabled.buttonText: SettingsStyle.secondaryText
    palette.disabled.button: SettingsStyle.cardFill
    palette.disabled.highlight: SettingsStyle.controlStroke

    Shortcut {
        sequence: "Escape"
        onActivated: styled.close()
    }
}
