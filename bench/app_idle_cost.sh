#!/usr/bin/env bash
# What the tray app and its engine cost while nobody uses them, on a private X server with a tray:
#
#   - a minute with the popover closed, at the default refresh (a fresh HOME, so no saved setting);
#   - a minute with the popover open, opened as a user's second launch opens it;
#
# for each phase and each process (the app and its engine child): the share of one core (user +
# system time from /proc/<pid>/stat over the wall time), the resident memory (VmRSS) at the
# phase's start and end, and the private dirty memory (smaps_rollup) at its end. Then the same
# two phases of a bare Qt Quick tray app built on the same Qt (bench/bare_tray_app: a tray icon
# and a small QML window, opened by starting it with --open), so that both sit side by side.
# The goals it reports against: the app's private dirty memory at most 1.2 times the bare app's,
# closed and open; the app's CPU at most 0.3 % of one core closed and 1.5 % open.
#
#   bench/app_idle_cost.sh [build-dir]      (default: <repo>/build/release; builds nothing; the
#                                            bare app needs -DTEMBRIX_BUILD_BENCH=ON)
#
# Environment: TEMBRIX_BENCH_PHASE_SECS (length of each phase, default 60), TEMBRIX_BENCH_WARMUP_SECS
# (left out before each phase, so that start-up and the opening of the popover do not count as
# idle, default 5).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/release}"
phase_secs="${TEMBRIX_BENCH_PHASE_SECS:-60}"
warmup_secs="${TEMBRIX_BENCH_WARMUP_SECS:-5}"
app_bin="$build/Tembrix.app/Contents/MacOS/TembrixUIApp"
bare_bin="$build/bench/bare_tray_app"
engine_name="tembrix"
# Generous: the machine may be shared and loaded, and a bound only has to catch a hang.
ready_bound=60
goal_percent=1

for tool in Xvfb trayer xwininfo /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "app_idle_cost: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$app_bin" ] || { echo "app_idle_cost: no app at $app_bin; build with -DTEMBRIX_BUILD_APP=ON first" >&2; exit 1; }
[ -x "$bare_bin" ] || { echo "app_idle_cost: no bare app at $bare_bin; build with -DTEMBRIX_BUILD_BENCH=ON first" >&2; exit 1; }

work="$(mktemp -d)"
mkdir -m 700 "$work/home" "$work/runtime"
xvfb_pid="" trayer_pid="" app_pid="" engine_pid="" bare_pid=""

# Whether a process still runs; an empty pid never does.
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

cleanup() {
    # Only the processes this script started, by their ids. The app first: its engine ends by
    # itself once the app is gone, and is ended here only if it does not within a few seconds.
    if alive "$app_pid"; then kill "$app_pid" 2>/dev/null || true; fi
    if [ -n "$app_pid" ]; then wait "$app_pid" 2>/dev/null || true; fi
    if alive "$engine_pid"; then
        local tries=50
        while alive "$engine_pid" && ((tries-- > 0)); do sleep 0.1; done
        if alive "$engine_pid"; then kill "$engine_pid" 2>/dev/null || true; fi
    fi
    for pid in "$bare_pid" "$trayer_pid" "$xvfb_pid"; do
        if alive "$pid"; then kill "$pid" 2>/dev/null || true; fi
        if [ -n "$pid" ]; then wait "$pid" 2>/dev/null || true; fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "app_idle_cost: $*" >&2
    for log in xvfb trayer app second bare; do
        if [ -s "$work/$log.log" ]; then echo "--- $log.log" >&2; tail -n 20 "$work/$log.log" >&2; fi
    done
    exit 1
}

# Polls a command until it succeeds; gives up after `ready_bound` seconds.
wait_for() {
    local what="$1" deadline=$((SECONDS + ready_bound))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || fail "gave up after ${ready_bound} s waiting for $what"
        sleep 0.2
    done
}

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display_written() { alive "$xvfb_pid" || fail "Xvfb ended"; grep -q '^[0-9]' "$work/display"; }
wait_for "Xvfb to accept clients" display_written
display=":$(head -n 1 "$work/display")"

# The tray host owns the selection of screen 0's tray once it can take icons.
tray_owned() {
    alive "$trayer_pid" || fail "trayer ended"
    DISPLAY="$display" /usr/bin/python3 "$repo/tests/tray-app/desktop/tray_owned.py"
}
DISPLAY="$display" trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    >"$work/trayer.log" 2>&1 &
trayer_pid=$!
wait_for "the tray selection _NET_SYSTEM_TRAY_S0 to have an owner" tray_owned

# A clean environment: no session bus (the icon must go to our tray, not to a desktop's), no
# settings or runtime files of the user running the script.
app_env=(env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
    DISPLAY="$display" QT_QPA_PLATFORM=xcb)
"${app_env[@]}" "$app_bin" >"$work/app.log" 2>&1 &
app_pid=$!

# The engine: the app's child of that name.
find_engine() {
    alive "$app_pid" || fail "the app ended"
    engine_pid="$(ps -o pid=,comm= --ppid "$app_pid" | awk -v n="$engine_name" '$2 == n { print $1; exit }')"
    [ -n "$engine_pid" ]
}
# Listening for a second launch: the socket beside the lock.
guard_listening() { alive "$app_pid" || fail "the app ended"; [ -S "$work/runtime/tembrix-ui.sock" ]; }
wait_for "the engine child" find_engine
wait_for "the app to listen for a second launch" guard_listening
if grep -q 'no system tray is available' "$work/app.log"; then fail "the app found no tray"; fi
# The icon sits in the tray once one of the app's windows hangs somewhere below trayer's panel.
icon_docked() {
    alive "$app_pid" || fail "the app ended"
    DISPLAY="$display" xwininfo -root -tree | awk '
        index($0, "0x") { depth = index($0, "0x") }
        /"panel": \("panel" "trayer"\)/ { panel = depth; next }
        panel && index($0, "0x") { if (depth <= panel) panel = 0; else if (/\("TembrixUIApp" "TembrixUIApp"\)/) found = 1 }
        END { exit !found }'
}
wait_for "the icon to dock in the tray" icon_docked

# Map state of the app's popover window ("IsViewable" while it is open), empty before it exists.
popover_state() {
    DISPLAY="$display" xwininfo -name Tembrix 2>/dev/null | awk -F': *' '/Map State/ { print $2 }' || true
}
popover_open() { alive "$app_pid" || fail "the app ended"; [ "$(popover_state)" = IsViewable ]; }

hz="$(getconf CLK_TCK)"
# User + system ticks of a process; the fields after the command name, which may hold spaces.
ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
dirty_kib() { awk '/^Private_Dirty:/ { print $2 }' "/proc/$1/smaps_rollup"; }
now() { awk '{ print $1 }' /proc/uptime; }

rows=()
# Measures one phase of `phase_secs` and adds a row per process.
measure() {
    local phase="$1" start end app_t0 eng_t0 app_r0 eng_r0 app_t1 eng_t1 app_r1 eng_r1 engine_then="$engine_pid"
    app_t0="$(ticks "$app_pid")" eng_t0="$(ticks "$engine_pid")"
    app_r0="$(rss_kib "$app_pid")" eng_r0="$(rss_kib "$engine_pid")"
    start="$(now)"
    sleep "$phase_secs"
    alive "$app_pid" || fail "the app ended during \"$phase\""
    # A restarted engine is another process: its ticks do not continue the first one's.
    alive "$engine_then" || fail "the engine ended during \"$phase\""
    find_engine
    [ "$engine_pid" = "$engine_then" ] || fail "the engine was replaced during \"$phase\""
    app_t1="$(ticks "$app_pid")" eng_t1="$(ticks "$engine_pid")"
    app_r1="$(rss_kib "$app_pid")" eng_r1="$(rss_kib "$engine_pid")"
    end="$(now)"
    rows+=("$phase app $app_pid $((app_t1 - app_t0)) $start $end $app_r0 $app_r1 $(dirty_kib "$app_pid")"
        "$phase engine $engine_pid $((eng_t1 - eng_t0)) $start $end $eng_r0 $eng_r1 $(dirty_kib "$engine_pid")")
}

# The same for the bare app alone.
measure_bare() {
    local phase="$1" start end t0 t1 r0 r1
    t0="$(ticks "$bare_pid")" r0="$(rss_kib "$bare_pid")"
    start="$(now)"
    sleep "$phase_secs"
    alive "$bare_pid" || fail "the bare app ended during \"$phase\""
    t1="$(ticks "$bare_pid")" r1="$(rss_kib "$bare_pid")"
    end="$(now)"
    rows+=("$phase bare $bare_pid $((t1 - t0)) $start $end $r0 $r1 $(dirty_kib "$bare_pid")")
}

# Starts the bare app (with any arguments given), waits for its icon in the tray.
start_bare() {
    "${app_env[@]}" "$bare_bin" "$@" >"$work/bare.log" 2>&1 &
    bare_pid=$!
    bare_docked() {
        alive "$bare_pid" || fail "the bare app ended"
        DISPLAY="$display" xwininfo -root -tree | awk '
            index($0, "0x") { depth = index($0, "0x") }
            /"panel": \("panel" "trayer"\)/ { panel = depth; next }
            panel && index($0, "0x") { if (depth <= panel) panel = 0; else if (/\("bare_tray_app" "bare_tray_app"\)/) found = 1 }
            END { exit !found }'
    }
    wait_for "the bare app's icon to dock in the tray" bare_docked
}
stop_bare() {
    kill "$bare_pid" 2>/dev/null || true
    wait "$bare_pid" 2>/dev/null || true
    bare_pid=""
}
bare_open() {
    alive "$bare_pid" || fail "the bare app ended"
    [ "$(DISPLAY="$display" xwininfo -name Bare 2>/dev/null | awk -F': *' '/Map State/ { print $2 }' || true)" = IsViewable ]
}

load_before="$(uptime)"

# Closed: wait out start-up (the first snapshots, the icon's first paint), then measure.
[ "$(popover_state)" != IsViewable ] || fail "the popover is open before anyone asked for it"
sleep "$warmup_secs"
measure closed
[ "$(popover_state)" != IsViewable ] || fail "the popover opened by itself during the closed phase"

# Open: a second launch asks the running app to show its popover and ends.
"${app_env[@]}" "$app_bin" >"$work/second.log" 2>&1 || fail "the second launch failed"
grep -q "keeping existing instance pid $app_pid" "$work/second.log" || fail "the second launch did not defer to the app"
wait_for "the popover to open" popover_open
sleep "$warmup_secs"
measure open
popover_open || fail "the popover closed again during the open phase (the figures are not of an open popover)"

# The app is done; the bare app runs alone on the same display and tray.
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
app_pid=""
start_bare
sleep "$warmup_secs"
measure_bare closed
stop_bare
start_bare --open
wait_for "the bare app's window to open" bare_open
sleep "$warmup_secs"
measure_bare open
stop_bare

load_after="$(uptime)"

printf 'load before: %s\n' "${load_before#*load average: }"
printf 'load after:  %s\n' "${load_after#*load average: }"
printf '%-8s %-7s %8s %12s %12s %12s %14s\n' popover process pid "CPU %core" "RSS start" "RSS end" "private dirty"
declare -A cpu dirty
for row in "${rows[@]}"; do
    read -r phase process pid dticks start end r0 r1 pd <<<"$row"
    share="$(awk -v t="$dticks" -v hz="$hz" -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", 100 * t / hz / (e - s) }')"
    cpu["$phase $process"]="$share" dirty["$phase $process"]="$pd"
    awk -v ph="$phase" -v pr="$process" -v pid="$pid" -v c="$share" -v r0="$r0" -v r1="$r1" -v pd="$pd" 'BEGIN {
        printf "%-8s %-7s %8s %11.2f%% %8.1f MiB %8.1f MiB %10.1f MiB\n", ph, pr, pid, c, r0 / 1024, r1 / 1024, pd / 1024 }'
done
for phase in closed open; do
    awk -v ph="$phase" -v a="${dirty[$phase app]}" -v b="${dirty[$phase bare]}" -v c="${cpu[$phase app]}" \
        -v goal="$([ "$phase" = closed ] && echo 0.3 || echo 1.5)" 'BEGIN {
        printf "%s: app private dirty %.2f x the bare app (goal <= 1.20: %s); app CPU %.2f%% of one core (goal <= %s%%: %s)\n",
            ph, a / b, a / b <= 1.2 ? "met" : "NOT met", c, goal, c <= goal ? "met" : "NOT met" }'
done
