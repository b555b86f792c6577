#!/usr/bin/env bash
# However the popover was closed, one click on the tray icon opens it again. The real app and
# engine on Xvfb with openbox and a tray host; the popover is closed in each of the ways a person
# closes it (Escape, a click on the desktop, a click on the icon) and then clicked open once. A
# click on the icon while the popover is open closes it. Each way is tried a few times, since a
# lost click would show as a popover that needs a second one.
#
# Every step waits on what the X server says (the popover's window mapped or unmapped, the
# keyboard focus on it), never on a fixed time. A picture of the reopened popover goes to
# <build-dir>/gallery/popover-reopened-<way>.png for a look.
#
#   popover_reopen_test.sh <build-dir>
#
# Exit status: 0 passed, 1 failed, 77 skipped (tools missing).
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
app=$build/Tembrix.app/Contents/MacOS/TembrixUIApp
engine=$build/Tembrix.app/Contents/Resources/Backend/tembrix
rounds=3

# shellcheck source=desktop_session.bash
source "$here/desktop_session.bash"

if ! ds_init; then
    echo "SKIP: Xvfb, openbox, trayer, xdotool, xwininfo and python3 are needed (scripts/setup.sh installs them)"
    exit 77
fi
trap ds_cleanup EXIT
[ -x "$app" ] && [ -x "$engine" ] || ds_fail "no app or engine under $build"

# On a real X server the desktop libraries hold memory until exit that is no fault of ours.
ds_start_display 1280x800
ds_start_app "$app" ASAN_OPTIONS=detect_leaks=0 TEMBRIX_BACKEND_BIN="$engine"

# The keyboard focus is on the popover: the window system has finished opening it, and Escape
# reaches it.
popover_focused() {
    local window focus
    window=$(ds_popover_window)
    focus=$(DISPLAY=$ds_display xdotool getwindowfocus 2>/dev/null) || return 1
    [ -n "$window" ] && ((window == focus))
}

close_by() {
    case $1 in
        escape) DISPLAY=$ds_display xdotool key Escape ;;
        desktop) ds_click_desktop ;;
        icon) ds_click_icon ;;
    esac
}

mkdir -p "$build/gallery"
failures=0
for way in escape desktop icon; do
    for ((round = 1; round <= rounds; round++)); do
        ds_click_icon
        ds_wait_for "the popover to open on a click on the icon" ds_popover_open
        ds_wait_for "the open popover to take the keyboard" popover_focused

        close_by "$way"
        ds_wait_for "the popover to close by $way" ds_popover_closed

        # The one click under test.
        ds_click_icon
        if ! ds_bounded_wait 10 ds_popover_open || ! ds_bounded_wait 10 popover_focused || ! ds_popover_open; then
            echo "FAIL: after closing by $way (round $round), one click on the icon did not open the popover"
            ((failures += 1))
            # A second click, as a person would try, so that the next round starts from a closed popover.
            ds_click_icon
            ds_bounded_wait 10 ds_popover_open || true
        elif ((round == 1)); then
            DISPLAY=$ds_display import -window root "$build/gallery/popover-reopened-$way.png" 2>/dev/null || true
        fi

        # A click on the icon while it is open closes it.
        if ds_popover_open; then
            ds_click_icon
            if ! ds_bounded_wait 10 ds_popover_closed; then
                echo "FAIL: the open popover did not close on a click on the icon (after $way, round $round)"
                ((failures += 1))
                ds_click_desktop
                ds_wait_for "the popover to close on a click on the desktop" ds_popover_closed
            fi
        fi
    done
    echo "closed by $way, then one click: checked $rounds times"
done

if ((failures)); then
    ds_show_logs
    exit 1
fi
echo "passed"
