#!/usr/bin/env bash
# Whether the tray app's memory stays put over a long run as a person uses it: the Release app on
# a private X server with openbox and a tray host, its real engine child at the default 1 s
# refresh, and real programs for the engine to watch (one that leaks, one that holds its memory).
# Two phases, each after its own warm-up:
#
#   closed    the popover stays closed;
#   cycling   the popover is opened and closed by clicking the tray icon every 10 s, and once a
#             minute, while it is open, a finding's detail is opened by clicking its row and
#             closed again with Escape.
#
# The app's RssAnon (private anonymous memory) is read every sample period; for each phase the
# script prints the samples, the least-squares slope and the growth over the phase, and judges it
# against the goal: within 10 MiB over 30 minutes.
#
#   bench/app_leak.sh [build-dir]      (default: <repo>/build/release; builds nothing)
#
# Environment (seconds unless said): TEMBRIX_LEAK_WARMUP_SECS (120), TEMBRIX_LEAK_PHASE_SECS (1800),
# TEMBRIX_LEAK_SAMPLE_SECS (30), TEMBRIX_LEAK_PHASES ("closed cycling"), TEMBRIX_LEAK_SCREEN
# (1600x1000), TEMBRIX_LEAK_LEAKER_RATE (MiB/s, 2), TEMBRIX_LEAK_LEAKER_CAP (MiB, 600),
# TEMBRIX_LEAK_STEADY (MiB, 300).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/release}"
warmup_secs=${TEMBRIX_LEAK_WARMUP_SECS:-120}
phase_secs=${TEMBRIX_LEAK_PHASE_SECS:-1800}
sample_secs=${TEMBRIX_LEAK_SAMPLE_SECS:-30}
phases=${TEMBRIX_LEAK_PHASES:-closed cycling}
screen=${TEMBRIX_LEAK_SCREEN:-1600x1000}
goal_mib=10
goal_secs=1800
app_bin="$build/Tembrix.app/Contents/MacOS/TembrixUIApp"

# shellcheck source=../tests/tray-app/desktop/desktop_session.bash
source "$repo/tests/tray-app/desktop/desktop_session.bash"
ds_fail() {
    echo "app_leak: $*" >&2
    ds_show_logs
    exit 1
}

[ -x "$app_bin" ] || ds_fail "no app at $app_bin; build it first (cmake -DCMAKE_BUILD_TYPE=Release)"
ds_init || ds_fail "Xvfb, openbox, trayer, xdotool, xwininfo and python3 are needed (scripts/setup.sh installs them)"
trap ds_cleanup EXIT
trap 'exit 130' INT TERM

ds_start_display "$screen"
ds_start_leaker "${TEMBRIX_LEAK_LEAKER_RATE:-2}" "${TEMBRIX_LEAK_LEAKER_CAP:-600}"
ds_start_steady "${TEMBRIX_LEAK_STEADY:-300}"
ds_start_app "$app_bin"
measured_pid=$ds_app_pid

# One click on the icon, and the popover's state it should lead to. A popover that covers the
# icon is closed as a person would then close it: by a click on the empty desktop.
closed_elsewhere=0
toggle_popover() {
    local want=$1
    ds_click_icon
    if [ "$want" = open ]; then
        ds_wait_for "the popover to open" ds_popover_open
    elif ! ds_bounded_wait 5 ds_popover_closed; then
        closed_elsewhere=$((closed_elsewhere + 1))
        ds_click_desktop
        ds_wait_for "the popover to close" ds_popover_closed
    fi
}

# Opens the detail of a finding by clicking a row of the popover, then leaves it with Escape. The
# rows are found as the places whose click changes the window's height; a run that found none
# says so in its summary.
detail_cycles=0
detail_misses=0
open_and_close_detail() {
    local window before after y
    window=$(ds_popover_window)
    read -r px py pw before <<<"$(ds_window_geometry "$window")"
    for y in $(seq 260 40 $((before - 120))); do
        # Near the left edge, on a row's title: the action buttons sit on the right.
        DISPLAY=$ds_display xdotool mousemove --sync $((px + 60)) $((py + y)) click 1
        sleep 1
        ds_popover_open || return 0
        read -r _ _ _ after <<<"$(ds_window_geometry "$window")"
        if [ "$after" != "$before" ]; then
            DISPLAY=$ds_display xdotool key --window "$window" Escape
            detail_cycles=$((detail_cycles + 1))
            return 0
        fi
    done
    detail_misses=$((detail_misses + 1))
}

# Runs `seconds` of a phase; `activity` is closed or cycling. With `samples` set, RssAnon is
# appended to it every sample period.
run_phase() {
    local activity=$1 seconds=$2 record=${3:-} start=$SECONDS now last_sample=-1 last_toggle=-10 last_detail=0
    local open=0
    while ((SECONDS - start < seconds)); do
        ds_alive "$measured_pid" || ds_fail "the app ended"
        now=$((SECONDS - start))
        if [ -n "$record" ] && ((now / sample_secs != last_sample)); then
            last_sample=$((now / sample_secs))
            samples+=("$now $(ds_rss_anon_kib "$measured_pid")")
        fi
        if [ "$activity" = cycling ] && ((now - last_toggle >= 5)); then
            last_toggle=$now
            if ((open)); then
                if ((now - last_detail >= 60)); then
                    last_detail=$now
                    open_and_close_detail
                fi
                toggle_popover closed
                open=0
            else
                toggle_popover open
                open=1
            fi
        fi
        sleep 1
    done
    if ((open)); then toggle_popover closed; fi
    if [ -n "$record" ]; then samples+=("$((SECONDS - start)) $(ds_rss_anon_kib "$measured_pid")"); fi
}

report() {
    local phase=$1
    printf '%s\n' "${samples[@]}" | awk -v phase="$phase" -v goal="$goal_mib" -v goal_secs="$goal_secs" '
        { t[NR] = $1; r[NR] = $2 / 1024; printf "  %-8s t=%5d s  RssAnon %8.2f MiB\n", phase, $1, r[NR] }
        END {
            n = NR; sx = sy = sxx = sxy = 0
            for (i = 1; i <= n; i++) { sx += t[i]; sy += r[i]; sxx += t[i] * t[i]; sxy += t[i] * r[i] }
            slope = (n * sxx - sx * sx) > 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0
            growth = r[n] - r[1]
            over_goal = slope * goal_secs
            printf "%-8s slope %+.3f MiB/min, growth %+.2f MiB over %d s, projected %+.1f MiB over %d min: %s\n",
                phase, slope * 60, growth, t[n] - t[1], over_goal, goal_secs / 60,
                over_goal <= goal ? "within the goal of " goal " MiB" : "OVER the goal of " goal " MiB"
        }'
}

load_before="$(uptime)"
results=()
for phase in $phases; do
    echo "app_leak: $phase: warm-up ${warmup_secs} s" >&2
    run_phase "$phase" "$warmup_secs"
    echo "app_leak: $phase: measuring ${phase_secs} s, a sample every ${sample_secs} s" >&2
    samples=()
    run_phase "$phase" "$phase_secs" record
    results+=("$(report "$phase")")
done

printf 'load before: %s\n' "${load_before#*load average: }"
printf 'load after:  %s\n' "$(uptime | sed 's/.*load average: //')"
printf 'engine RssAnon at the end: %s KiB; detail opened and closed %d times (%d times no row was found);\n' \
    "$(ds_rss_anon_kib "$ds_engine_pid")" "$detail_cycles" "$detail_misses"
printf 'popover closed by a click on the desktop instead of the icon %d times\n' "$closed_elsewhere"
printf '%s\n' "${results[@]}"
