#!/usr/bin/env bash
# What the tray app and its engine cost while nobody uses them, side by side with a bare Qt Quick
# tray app built on the same Qt (bench/bare_tray_app: a tray icon and a small QML window), on one
# private X server with a tray. Both run at the same time, so that both see the same machine:
#
#   - closed: both in the tray with their windows closed, at the app's default refresh (a fresh
#     HOME, so no saved setting);
#   - open: the app's popover opened as a user's second launch opens it, the bare app's window
#     opened at the same moment.
#
# Each phase is measured in rounds; for each round and process (the app, its engine child, the
# bare app): the share of one core (user + system time from /proc/<pid>/stat over the wall time).
# At the end of each phase: the resident memory (VmRSS) and the private dirty memory
# (smaps_rollup). Printed: the median and range of the rounds, the memory, and the app's figures
# over the bare app's. The goals it reports against: the app's private dirty memory at most 1.2
# times the bare app's, closed and open; the app's CPU at most 0.3 % of one core closed and
# 1.5 % open.
#
#   bench/app_idle_cost.sh [build-dir]      (default: <repo>/build/release; builds nothing; the
#                                            bare app needs -DTEMBRIX_BUILD_BENCH=ON)
#
# Environment: TEMBRIX_BENCH_ROUNDS (rounds per phase, default 3), TEMBRIX_BENCH_ROUND_SECS
# (length of a round, default 20), TEMBRIX_BENCH_WARMUP_SECS (left out before each phase, so that
# start-up and the opening of the windows do not count as idle, default 5).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/release}"
rounds="${TEMBRIX_BENCH_ROUNDS:-3}"
round_secs="${TEMBRIX_BENCH_ROUND_SECS:-20}"
warmup_secs="${TEMBRIX_BENCH_WARMUP_SECS:-5}"
app_bin="$build/Tembrix.app/Contents/MacOS/TembrixUIApp"
bare_bin="$build/bench/bare_tray_app"
engine_name="tembrix"
# Generous: the machine may be shared and loaded, and a bound only has to catch a hang.
ready_bound=60

for tool in Xvfb trayer xwininfo /usr/bin/python3; do
    command -v "$tool" >/dev/null || { echo "app_idle_cost: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -x "$app_bin" ] || { echo "app_idle_cost: no app at $app_bin; build with -DTEMBRIX_BUILD_APP=ON first" >&2; exit 1; }
[ -x "$bare_bin" ] || { echo "app_idle_cost: no bare app at $bare_bin; build with -DTEMBRIX_BUILD_BENCH=ON first" >&2; exit 1; }

work="$(mktemp -d)"
mkdir -m 700 "$work/home" "$work/runtime"
mkfifo "$work/bare.in"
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
    { exec 4>&-; } 2>/dev/null || true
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
# A program's icon sits in the tray once one of its windows (by class) hangs somewhere below
# trayer's panel.
docked() {
    DISPLAY="$display" xwininfo -root -tree | awk -v class="(\"$1\" \"$1\")" '
        index($0, "0x") { depth = index($0, "0x") }
        /"panel": \("panel" "trayer"\)/ { panel = depth; next }
        panel && index($0, "0x") { if (depth <= panel) panel = 0; else if (index($0, class)) found = 1 }
        END { exit !found }'
}
icon_docked() { alive "$app_pid" || fail "the app ended"; docked TembrixUIApp; }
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

# The bare app beside the app, on the same display and tray. Its window opens and closes on lines
# written to its standard input, a pipe this script holds open on descriptor 4.
"${app_env[@]}" "$bare_bin" <"$work/bare.in" >"$work/bare.log" 2>&1 &
bare_pid=$!
# Read and write, so that the open never waits for the reader.
exec 4<>"$work/bare.in"
bare_docked() { alive "$bare_pid" || fail "the bare app ended"; docked bare_tray_app; }
wait_for "the bare app's icon to dock in the tray" bare_docked
bare_open() {
    alive "$bare_pid" || fail "the bare app ended"
    [ "$(DISPLAY="$display" xwininfo -name Bare 2>/dev/null | awk -F': *' '/Map State/ { print $2 }' || true)" = IsViewable ]
}

pid_of() {
    case "$1" in
        app) echo "$app_pid" ;;
        engine) echo "$engine_pid" ;;
        bare) echo "$bare_pid" ;;
    esac
}

# One line per phase, round and process: "phase process pid ticks start end".
samples=()
# One line per phase and process: "phase process pid rss_kib dirty_kib".
memory=()
# Measures one phase: `rounds` rounds of `round_secs`, all three processes over the same window.
measure() {
    local phase="$1" round start end engine_then="$engine_pid"
    local -A before after
    for ((round = 0; round < rounds; round++)); do
        for p in app engine bare; do
            before[$p]="$(ticks "$(pid_of "$p")")"
        done
        start="$(now)"
        sleep "$round_secs"
        alive "$app_pid" || fail "the app ended during \"$phase\""
        alive "$bare_pid" || fail "the bare app ended during \"$phase\""
        # A restarted engine is another process: its ticks do not continue the first one's.
        alive "$engine_then" || fail "the engine ended during \"$phase\""
        find_engine
        [ "$engine_pid" = "$engine_then" ] || fail "the engine was replaced during \"$phase\""
        for p in app engine bare; do
            after[$p]="$(ticks "$(pid_of "$p")")"
        done
        end="$(now)"
        for p in app engine bare; do
            samples+=("$phase $p $(pid_of "$p") $((after[$p] - before[$p])) $start $end")
        done
    done
    for p in app engine bare; do
        local pid
        pid="$(pid_of "$p")"
        memory+=("$phase $p $pid $(rss_kib "$pid") $(dirty_kib "$pid")")
    done
}

load_before="$(uptime)"

# Closed: wait out start-up (the first snapshots, the icons' first paint), then measure.
[ "$(popover_state)" != IsViewable ] || fail "the popover is open before anyone asked for it"
sleep "$warmup_secs"
measure closed
[ "$(popover_state)" != IsViewable ] || fail "the popover opened by itself during the closed phase"

# Open: a second launch asks the running app to show its popover and ends; the bare app's window
# opens at the same time.
echo open >&4
"${app_env[@]}" "$app_bin" >"$work/second.log" 2>&1 || fail "the second launch failed"
grep -q "keeping existing instance pid $app_pid" "$work/second.log" || fail "the second launch did not defer to the app"
wait_for "the popover to open" popover_open
wait_for "the bare app's window to open" bare_open
sleep "$warmup_secs"
measure open
popover_open || fail "the popover closed again during the open phase (the figures are not of an open popover)"
bare_open || fail "the bare app's window closed during the open phase"

load_after="$(uptime)"

printf 'load before: %s\n' "${load_before#*load average: }"
printf 'load after:  %s\n' "${load_after#*load average: }"
printf '%s rounds of %s s per phase, all processes measured over the same rounds\n' "$rounds" "$round_secs"
# Per phase and process: median, min and max of the rounds' CPU shares, then the memory.
report="$(
    {
        for row in "${samples[@]}"; do echo "cpu $row"; done
        for row in "${memory[@]}"; do echo "mem $row"; done
    } | awk -v hz="$hz" '
        $1 == "cpu" { key = $2 " " $3; pid[key] = $4; n[key]++; share[key, n[key]] = 100 * $5 / hz / ($7 - $6) }
        $1 == "mem" { key = $2 " " $3; rss[key] = $5; dirty[key] = $6 }
        function median(key,    i, j, t, v, m) {
            m = n[key]
            for (i = 1; i <= m; i++) v[i] = share[key, i]
            for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            lo[key] = v[1]; hi[key] = v[m]
            return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
        }
        END {
            printf "%-7s %-7s %8s %11s %16s %10s %14s\n", "window", "process", "pid", "CPU %core", "(min - max)", "RSS", "private dirty"
            split("closed open", phases, " "); split("app engine bare", procs, " ")
            for (p = 1; p <= 2; p++) for (q = 1; q <= 3; q++) {
                key = phases[p] " " procs[q]
                if (!(key in n)) continue
                med[key] = median(key)
                printf "%-7s %-7s %8s %10.2f%% %6.2f - %6.2f%% %6.1f MiB %10.1f MiB\n", phases[p], procs[q], pid[key],
                    med[key], lo[key], hi[key], rss[key] / 1024, dirty[key] / 1024
            }
            for (p = 1; p <= 2; p++) {
                ph = phases[p]; goal = ph == "closed" ? 0.3 : 1.5
                a = ph " app"; b = ph " bare"
                printf "%s: app / bare app: private dirty %.2f x (goal <= 1.20: %s), RSS %.2f x, CPU %.2f%% vs %.2f%%; app CPU goal <= %s%%: %s\n",
                    ph, dirty[a] / dirty[b], dirty[a] / dirty[b] <= 1.2 ? "met" : "NOT met", rss[a] / rss[b],
                    med[a], med[b], goal, med[a] <= goal ? "met" : "NOT met"
            }
        }'
)"
printf '%s\n' "$report"
