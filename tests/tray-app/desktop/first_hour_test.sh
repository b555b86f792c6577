#!/usr/bin/env bash
# The real tray app on a desktop, as a person meets it: Xvfb with openbox and a tray host, the
# app with its real engine child, a program that leaks and one that holds its memory still, and
# the popover opened and closed by clicking the tray icon. Checks:
#
#   - the leaking program becomes the lead suspect of the engine's snapshots;
#   - no action of any snapshot targets a Tembrix process (the app or its engine);
#   - the open popover lies inside the screen, at 1600x1000 and at 1024x700;
#   - the app's RssAnon grows no more after warm-up than the long-run goal (10 MiB over 30 min)
#     scaled to the measured stretch, with a small floor for allocator granularity.
#
# The engine's replies are read on their way to the app: the engine is started through a small
# wrapper that execs it with its standard output passed through `tee`, so the engine keeps its
# process id and the app stays its parent.
#
#   first_hour_test.sh <build-dir>
#
# Environment: TEMBRIX_DESKTOP_RUN_SECS (length of the main run, 180), TEMBRIX_DESKTOP_WARMUP_SECS
# (left out of the memory check, 60). Exit status: 0 passed, 1 failed, 77 skipped (tools missing).
set -euo pipefail

build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
run_secs=${TEMBRIX_DESKTOP_RUN_SECS:-180}
warmup_secs=${TEMBRIX_DESKTOP_WARMUP_SECS:-60}
app=$build/Tembrix.app/Contents/MacOS/TembrixUIApp
engine=$build/Tembrix.app/Contents/Resources/Backend/tembrix
goal_mib=10
goal_secs=1800
floor_mib=4

# shellcheck source=desktop_session.bash
source "$here/desktop_session.bash"

if ! ds_init; then
    echo "SKIP: Xvfb, openbox, trayer, xdotool, xwininfo and python3 are needed (scripts/setup.sh installs them)"
    exit 77
fi
trap ds_cleanup EXIT
[ -x "$app" ] && [ -x "$engine" ] || ds_fail "no app or engine under $build"

# A sanitizer build keeps freed memory in quarantine, which would read as growth; and on a real X
# server the desktop libraries hold memory until exit that is no fault of ours.
app_env=(ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=0:thread_local_quarantine_size_kb=0
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}")

replies=$ds_work/replies.jsonl
tap=$ds_work/engine-tap
cat >"$tap" <<EOF
#!/bin/bash
exec "$engine" "\$@" > >(exec tee -a "$replies")
EOF
chmod +x "$tap"
app_env+=(TEMBRIX_BACKEND_BIN="$tap")

failures=()
failed() {
    echo "FAIL: $*"
    failures+=("$*")
}

# Whether the open popover lies inside the screen of `size` (WIDTHxHEIGHT); says where it is.
popover_inside() {
    local size=$1 x y w h
    read -r x y w h <<<"$(ds_window_geometry "$(ds_popover_window)")"
    if ((x < 0 || y < 0 || x + w > ${size%x*} || y + h > ${size#*x})); then
        failed "at ${size} the popover lies at ${w}x${h}+${x}+${y}, outside the screen"
        return 1
    fi
    echo "at ${size}: popover ${w}x${h}+${x}+${y}"
}

# A popover that does not close on a click on the icon is a failure; it is then closed from the
# desktop so that the other checks still run.
icon_close_failed=0
click_popover() {
    local want=$1
    ds_click_icon
    if [ "$want" = open ]; then
        ds_wait_for "the popover to open on a click on the icon" ds_popover_open
    elif ! ds_bounded_wait 10 ds_popover_closed; then
        ((icon_close_failed++ > 0)) || failed "the open popover did not close on a click on the tray icon"
        ds_click_desktop
        ds_wait_for "the popover to close on a click on the desktop" ds_popover_closed
    fi
}

# --- The main run: 1600x1000, the popover opened and closed every 10 s. ---
big=1600x1000
ds_start_display "$big"
ds_start_leaker 3 900
ds_start_steady 200
ds_start_app "$app" "${app_env[@]}"

samples=()
start=$SECONDS
next_sample=$warmup_secs
open_checked=0
while ((SECONDS - start < run_secs)); do
    ds_alive "$ds_app_pid" || ds_fail "the app ended"
    click_popover open
    ((open_checked++ > 0)) || popover_inside "$big" || true
    sleep 5
    # Content grows while it is open; its last height is what counts.
    popover_inside "$big" >/dev/null || true
    click_popover closed
    sleep 5
    while ((SECONDS - start >= next_sample && next_sample <= run_secs)); do
        samples+=("$((SECONDS - start)) $(ds_rss_anon_kib "$ds_app_pid")")
        next_sample=$((next_sample + 10))
    done
done
samples+=("$((SECONDS - start)) $(ds_rss_anon_kib "$ds_app_pid")")

# Memory: growth between the first and the last samples after warm-up (each the median of three,
# so that one collection of QML's heap does not decide).
growth=$(printf '%s\n' "${samples[@]}" | awk -v goal="$goal_mib" -v goal_secs="$goal_secs" -v floor="$floor_mib" '
    { t[NR] = $1; r[NR] = $2 / 1024 }
    function median3(a, b, c) { return a + b + c - (a < b ? (a < c ? a : c) : (b < c ? b : c)) - (a > b ? (a > c ? a : c) : (b > c ? b : c)) }
    END {
        n = NR
        first = median3(r[1], r[2], r[3]); last = median3(r[n - 2], r[n - 1], r[n])
        secs = t[n] - t[1]
        bound = goal * secs / goal_secs; if (bound < floor) bound = floor
        printf "%.2f %.2f %.2f %d %.2f\n", last - first, first, last, secs, bound
    }')
read -r grew first last secs bound <<<"$growth"
echo "app RssAnon after warm-up: ${first} MiB -> ${last} MiB over ${secs} s (bound ${bound} MiB)"
if awk -v g="$grew" -v b="$bound" 'BEGIN { exit !(g > b) }'; then
    failed "the app's RssAnon grew ${grew} MiB over ${secs} s after warm-up, more than ${bound} MiB"
fi

# The engine's replies: the lead suspect, and every action's target.
verdict=$(/usr/bin/python3 - "$replies" <<'EOF'
import json, re, sys

lead_seen = None
tembrix_targets = set()
snapshots = 0

def targets(value):
    if isinstance(value, dict):
        if "targetKey" in value and "id" in value:
            yield value["targetKey"]
        for member in value.values():
            yield from targets(member)
    elif isinstance(value, list):
        for member in value:
            yield from targets(member)

with open(sys.argv[1], encoding="utf-8") as replies:
    for line in replies:
        try:
            reply = json.loads(line)
        except ValueError:
            continue
        snapshot = reply.get("snapshot") if isinstance(reply, dict) else None
        if not isinstance(snapshot, dict):
            continue
        snapshots += 1
        incident = snapshot.get("incident") or {}
        key = incident.get("key") or ""
        if "leakybuffer" in key.lower() or "leakybuffer" in (incident.get("suspectTitle") or "").lower():
            lead_seen = lead_seen or f"{incident.get('suspectTitle')} ({key})"
        for target in targets(snapshot):
            # Tembrix's own programs by their bundle, program or group names: this app and its
            # engine, and every other copy of them (a person's app or another test's running
            # beside this one), which are never targets either.
            lowered = target.lower()
            if "tembrixuiapp" in lowered or "tembrix.app" in lowered or re.search(r"(^|[/.:])tembrix$", lowered):
                tembrix_targets.add(target)

print(f"snapshots={snapshots}")
print(f"lead={lead_seen or ''}")
print("tembrix_targets=" + " ".join(sorted(tembrix_targets)))
EOF
)
echo "$verdict"
grep -q '^snapshots=[1-9]' <<<"$verdict" || failed "no snapshot passed from the engine to the app"
grep -q '^lead=.' <<<"$verdict" || failed "the leaking program never became the lead suspect"
grep -q '^tembrix_targets=$' <<<"$verdict" || failed "an action was offered on a Tembrix process"

# --- A small screen: 1024x700, the same app again, its popover opened by a click. ---
ds_stop_app
ds_stop_display
small=1024x700
ds_start_display "$small"
ds_start_app "$app" "${app_env[@]}"
click_popover open
# Checked again as snapshots arrive and the content settles.
for _ in 1 2 3; do
    sleep 5
    popover_inside "$small" || break
done
click_popover closed

if ((${#failures[@]})); then
    ds_show_logs
    printf 'failed: %s\n' "${failures[@]}"
    exit 1
fi
echo "passed"
