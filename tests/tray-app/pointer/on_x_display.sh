#!/usr/bin/env bash
# Runs a command on a private X display of its own: Xvfb on a free display number, with openbox
# (and the tray panel the desktop session brings along the top edge), the command on the xcb
# platform. Everything started here ends with it, by process id.
#
#   on_x_display.sh <command> [arguments...]
#
# The screen is 1280x1024, or TEMBRIX_X_SCREEN's size (WIDTHxHEIGHT).
#
# Exit status: the command's, or 77 (skipped) when a tool is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../desktop/desktop_session.bash
source "$here/../desktop/desktop_session.bash"

if ! ds_init; then
    echo "SKIP: Xvfb, openbox, trayer, xdotool, xwininfo and python3 are needed (scripts/setup.sh installs them)"
    exit 77
fi
trap ds_cleanup EXIT
ds_start_display "${TEMBRIX_X_SCREEN:-1280x1024}"

# The software scene graph: the layout is the same, and no GL driver of the machine's is needed.
status=0
DISPLAY=$ds_display QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software "$@" || status=$?
exit "$status"
