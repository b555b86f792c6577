# A private desktop for driving the real tray app as a person would: an X server of a given size,
# a window manager, a tray host, programs whose memory the engine watches, the app with its
# engine child, and the mouse. Sourced by the desktop test and by bench/app_leak.sh; every
# function reports trouble through `ds_fail`, which the sourcing script may redefine.
#
# Everything started here is recorded by process id and ended by `ds_cleanup` (the caller traps
# EXIT to it); nothing is ever ended by name.

# A command that fails outside the checks ends a script that runs under `set -e` without a word:
# say which, and where, so that such an end is never silent.
set -E
trap 'echo "FAIL: ${BASH_SOURCE[0]:-$0}:${LINENO}: \"${BASH_COMMAND}\" exited with status $?" >&2' ERR

ds_work=""
ds_display=""
ds_display_pids=()   # Xvfb, window manager, tray host: the current display's processes
ds_workload_pids=()  # the watched programs
ds_app_pid=""
ds_engine_pid=""
# Generous: the machine may be shared and loaded, and a bound only has to catch a hang.
ds_ready_bound=${ds_ready_bound:-90}

ds_fail() {
    echo "FAIL: $*" >&2
    ds_show_logs
    exit 1
}

ds_show_logs() {
    local log
    for log in "$ds_work"/*.log; do
        [ -s "$log" ] || continue
        echo "--- $(basename "$log") (last lines)" >&2
        tail -n 15 "$log" >&2
    done
}

ds_alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# Ends one process started here and reaps it; SIGKILL after a few seconds.
ds_end() {
    local pid=$1 tries=50
    ds_alive "$pid" || return 0
    kill "$pid" 2>/dev/null || true
    while ds_alive "$pid" && ((tries-- > 0)); do sleep 0.1; done
    if ds_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
}

# Polls "$@" until it succeeds, for at most `ds_ready_bound` seconds.
ds_wait_for() {
    local what=$1 deadline=$((SECONDS + ds_ready_bound))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || ds_fail "gave up after ${ds_ready_bound} s waiting for $what"
        sleep 0.2
    done
}

# Makes the work directory (a fresh HOME and runtime directory for the app) and checks the tools.
ds_init() {
    local tool
    for tool in Xvfb openbox trayer xdotool xwininfo xprop /usr/bin/python3; do
        command -v "$tool" >/dev/null || return 77
    done
    ds_work=$(mktemp -d)
    mkdir -m 700 "$ds_work/home" "$ds_work/runtime"
}

ds_cleanup() {
    local pid
    ds_stop_app
    for pid in "${ds_workload_pids[@]}"; do ds_end "$pid"; done
    ds_stop_display
    [ -z "$ds_work" ] || rm -rf "$ds_work"
}

# An X server of WIDTHxHEIGHT with openbox and a tray panel along the top edge, right-aligned.
ds_start_display() {
    local size=$1 attempt
    # An X server or window manager that ends while starting (seen when several tests start
    # servers at once) is started again, on a display number of its own.
    for attempt in 1 2 3; do
        ds_try_display "$size" && break
        ds_stop_display
        ((attempt < 3)) || ds_fail "the X server or openbox ended while starting, three times"
    done

    DISPLAY=$ds_display trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
        --transparent false >"$ds_work/trayer.log" 2>&1 &
    ds_display_pids+=($!)
    ds_wait_for "the tray selection _NET_SYSTEM_TRAY_S0 to have an owner" ds_tray_owned
}

ds_wm_ready() { DISPLAY=$ds_display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep 'window id' >/dev/null; }

# One try at the X server and openbox managing it; false when either ended meanwhile.
ds_try_display() {
    local size=$1 xvfb wm deadline=$((SECONDS + ds_ready_bound))
    : >"$ds_work/display"
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "${size}x24" 3>"$ds_work/display" >>"$ds_work/xvfb.log" 2>&1 &
    xvfb=$!
    ds_display_pids=("$xvfb")
    until grep -q '^[0-9]' "$ds_work/display"; do
        ds_alive "$xvfb" || return 1
        ((SECONDS < deadline)) || ds_fail "gave up after ${ds_ready_bound} s waiting for Xvfb to accept clients"
        sleep 0.2
    done
    ds_display=":$(head -n 1 "$ds_work/display")"

    DISPLAY=$ds_display openbox --sm-disable >>"$ds_work/openbox.log" 2>&1 &
    wm=$!
    ds_display_pids+=("$wm")
    until ds_wm_ready; do
        if ! ds_alive "$xvfb" || ! ds_alive "$wm"; then return 1; fi
        ((SECONDS < deadline)) || ds_fail "gave up after ${ds_ready_bound} s waiting for openbox to manage the screen"
        sleep 0.2
    done
}

# The tray host owns the selection of screen 0's tray once it can take icons; an app started
# before that finds no tray.
ds_tray_owned() {
    DISPLAY=$ds_display /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/tray_owned.py"
}

ds_stop_display() {
    local i
    # The tray host and window manager before the server they talk to.
    for ((i = ${#ds_display_pids[@]} - 1; i >= 0; i--)); do ds_end "${ds_display_pids[i]}"; done
    ds_display_pids=()
}

# The watched programs: copies of the Python interpreter under names of their own, so that the
# engine sees two distinct programs. `ds_start_leaker RATE_MIB_PER_SEC CAP_MIB` grows its memory
# steadily up to the cap and holds it; `ds_start_steady MIB` takes its memory at once and holds it.
ds_python_program() {
    local name=$1
    [ -x "$ds_work/$name" ] || cp "$(readlink -f /usr/bin/python3)" "$ds_work/$name"
    echo "$ds_work/$name"
}

ds_start_leaker() {
    local rate=$1 cap=$2 program
    program=$(ds_python_program leakybuffer)
    "$program" -c '
import sys, time
rate, cap = float(sys.argv[1]), int(sys.argv[2])
held, step = [], 256 * 1024
start = time.monotonic()
while True:
    want = min(cap * 1048576, int((time.monotonic() - start) * rate * 1048576))
    while len(held) * step < want:
        held.append(bytearray(b"\x01" * step))
    time.sleep(0.1)
' "$rate" "$cap" >"$ds_work/leaker.log" 2>&1 &
    ds_workload_pids+=($!)
}

ds_start_steady() {
    local mib=$1 program
    program=$(ds_python_program steadyholder)
    "$program" -c '
import sys, time
held = bytearray(b"\x01" * (int(sys.argv[1]) * 1048576))
while True:
    time.sleep(1)
' "$mib" >"$ds_work/steady.log" 2>&1 &
    ds_workload_pids+=($!)
}

# The app on the current display, in a clean environment: no session bus (the icon must go to
# our tray, not a desktop's), none of the user's settings. Extra NAME=VALUE words are added to
# the environment. Waits for the engine child and for the icon in the tray.
ds_start_app() {
    local app=$1
    shift
    env -i PATH="$PATH" LANG=C.UTF-8 HOME="$ds_work/home" XDG_RUNTIME_DIR="$ds_work/runtime" \
        XDG_DATA_HOME="$ds_work/home/.local/share" XDG_CONFIG_HOME="$ds_work/home/.config" \
        DISPLAY="$ds_display" QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 "$@" \
        "$app" >>"$ds_work/app.log" 2>&1 &
    ds_app_pid=$!
    ds_engine_found() {
        ds_alive "$ds_app_pid" || ds_fail "the app ended"
        ds_engine_pid=$(ps -o pid=,comm= --ppid "$ds_app_pid" | awk '!found && $2 == "tembrix" { found = $1 } END { print found }')
        [ -n "$ds_engine_pid" ]
    }
    ds_wait_for "the engine child" ds_engine_found
    ds_icon_docked() { ds_alive "$ds_app_pid" || ds_fail "the app ended"; [ -n "$(ds_icon_window)" ]; }
    ds_wait_for "the icon to dock in the tray" ds_icon_docked
}

ds_stop_app() {
    ds_end "$ds_app_pid"
    # The engine ends with the app; ended here only if it does not.
    if ds_alive "$ds_engine_pid"; then
        local tries=50
        while ds_alive "$ds_engine_pid" && ((tries-- > 0)); do sleep 0.1; done
        if ds_alive "$ds_engine_pid"; then kill "$ds_engine_pid" 2>/dev/null || true; fi
    fi
    ds_app_pid="" ds_engine_pid=""
}

# The app's window inside trayer's panel: the icon. Empty until it has docked.
ds_icon_window() {
    DISPLAY=$ds_display xwininfo -root -tree 2>/dev/null | awk '
        index($0, "0x") { depth = index($0, "0x") }
        /"panel": \("panel" "trayer"\)/ { panel = depth; next }
        panel && index($0, "0x") {
            if (depth <= panel) panel = 0
            else if (!found && /\("TembrixUIApp" "TembrixUIApp"\)/) found = $1
        }
        END { if (found) print found }'
}

# A left click on the desktop, away from every window of the app: closes an anchored popover.
ds_click_desktop() { ds_click_at 5 200; }

# As ds_wait_for, with its own bound in seconds, and returning 1 instead of failing.
ds_bounded_wait() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

# "X Y W H" of a window on the root, from xwininfo.
ds_window_geometry() {
    DISPLAY=$ds_display xwininfo -id "$1" 2>/dev/null | awk -F': *' '
        /Absolute upper-left X/ { x = $2 } /Absolute upper-left Y/ { y = $2 }
        /^ *Width/ { w = $2 } /^ *Height/ { h = $2 }
        END { if (w != "") print x, y, w, h }'
}

# The popover: the app's top-level window titled "Tembrix".
ds_popover_window() {
    DISPLAY=$ds_display xwininfo -root -tree 2>/dev/null |
        awk '!found && /"Tembrix": \("TembrixUIApp" "TembrixUIApp"\)/ { found = $1 } END { if (found) print found }'
}

ds_popover_open() {
    local window
    window=$(ds_popover_window)
    [ -n "$window" ] && DISPLAY=$ds_display xwininfo -id "$window" 2>/dev/null | grep 'Map State: IsViewable' >/dev/null
}
ds_popover_closed() { ! ds_popover_open; }

# "X Y W H" of the tray icon into ds_icon_geometry; false while it cannot be read. A walk of the
# window tree fails now and then while windows come and go (a tooltip, the popover): it is read
# again rather than taken for an icon that left the tray.
ds_icon_geometry=""
ds_icon_placed() {
    local window
    window=$(ds_icon_window) && [ -n "$window" ] && ds_icon_geometry=$(ds_window_geometry "$window") &&
        [ -n "$ds_icon_geometry" ]
}

# A left click in the middle of the tray icon, as a person opens and closes the popover.
ds_click_icon() {
    local x y w h
    ds_wait_for "the icon's place in the tray" ds_icon_placed
    read -r x y w h <<<"$ds_icon_geometry"
    ds_click_at $((x + w / 2)) $((y + h / 2))
}

# Whether the pointer stands at X Y.
ds_pointer_at() {
    [ "$(DISPLAY=$ds_display xdotool getmouselocation 2>/dev/null | awk '{ print $1, $2 }')" = "x:$1 y:$2" ]
}

# A left click at X Y, once the pointer stands there. `mousemove --sync` waits for a motion that
# never comes when the pointer is there already (xdotool gives up only after many seconds), so the
# move is watched for here instead, within the usual bound.
ds_click_at() {
    local x=$1 y=$2
    ds_pointer_at "$x" "$y" || DISPLAY=$ds_display xdotool mousemove "$x" "$y"
    ds_wait_for "the pointer to reach $x $y" ds_pointer_at "$x" "$y"
    DISPLAY=$ds_display xdotool click 1
}

# Private anonymous memory of a process, in KiB.
ds_rss_anon_kib() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }
