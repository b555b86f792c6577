#!/usr/bin/env bash
# Runs one interactive menu smoke scenario of TembrixUIApp on a virtual X server with a tray
# host, and checks its result line.
#
# Usage: scripts/interactive_smoke.sh <build-dir> <scenario> [tray-probe]
#   scenario: detail-routing | advanced-history | export | restart | recovery
#   tray-probe: a program that exits 0 once a system tray is available (the tests build one);
#               without it the script waits for trayer's window instead.
# Detail routing and advanced history run on the demo mock (a fresh engine has no history);
# export, restart and recovery run against the real engine, the last two on sacrificial
# processes started here. A PNG of the open popover goes to <build-dir>/gallery.
# Exit status: 0 passed, 1 failed, 77 skipped (no Xvfb or trayer).
set -euo pipefail

build=$(cd "$1" && pwd)
scenario=$2
tray_probe=${3:-}
app=$build/Tembrix.app/Contents/MacOS/TembrixUIApp
engine=$build/Tembrix.app/Contents/Resources/Backend/tembrix

for tool in Xvfb trayer xwininfo; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"
    exit 77
  fi
done

# On a real X server the desktop's libraries (D-Bus, the GL driver loaded and unloaded at run
# time) keep memory until exit that no suppression can name; leaks are checked by the offscreen
# tests, so these runs check the smoke result only.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
started_pids=()
restart_target=$work/tembrix-restart-target
# Ends one process started here and reaps it: SIGTERM, up to five seconds, then SIGKILL. No step
# waits without a bound, so the run's time does not depend on what else the machine runs.
end_process() {
  local pid=$1 tries=50
  kill "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && ((tries-- > 0)); do sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local pid link
  for pid in "${started_pids[@]}"; do end_process "$pid"; done
  # The engine relaunches the restart target as a new process, which is not ours to wait for:
  # it is found by its unique path, in one pass of one program over this user's processes.
  if [ -e "$restart_target" ]; then
    while read -r link; do
      pid=${link#/proc/}
      pid=${pid%/exe}
      kill -KILL "$pid" 2>/dev/null || true
    done < <(find /proc/[0-9]*/exe -maxdepth 0 -user "$(id -u)" -lname "$restart_target" 2>/dev/null)
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until "$@" succeeds, for at most $bound seconds.
wait_for() {
  local bound=$1; shift
  local deadline=$((SECONDS + bound))
  until "$@"; do
    if ((SECONDS >= deadline)); then return 1; fi
    sleep 0.1
  done
}

# Xvfb picks a free display itself and writes its number to the descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
started_pids+=($!)
if ! wait_for 30 test -s "$work/display"; then
  echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=:$(head -n1 "$work/display")

trayer --edge top --align right --widthtype request --height 24 --transparent false >"$work/trayer.log" 2>&1 &
started_pids+=($!)
tray_ready() {
  if [ -n "$tray_probe" ]; then
    QT_QPA_PLATFORM=xcb "$tray_probe" 2>/dev/null
  else
    xwininfo -root -children 2>/dev/null | grep -q '"trayer"'
  fi
}
if ! wait_for 30 tray_ready; then
  echo "FAIL: trayer did not take the system tray"; cat "$work/trayer.log"; exit 1
fi

mkdir -p "$work/home" "$work/runtime" "$build/gallery"
chmod 700 "$work/runtime"
screenshot=$build/gallery/popover-$scenario.png
rm -f "$screenshot"
# The XDG places follow the throw-away home, so no run touches the user's own files.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
export TEMBRIX_BACKEND_BIN=$engine TEMBRIX_UI_SMOKE_SCREENSHOT=$screenshot

args=(--smoke-test --interactive-menu-smoke)
expect=()
recovery_pid=
case $scenario in
  detail-routing) args+=(--demo-detail-routing); expect=('"hasSelectedDetail":true') ;;
  advanced-history)
    args+=(--demo-detail-routing --advanced-history-smoke)
    expect=('"advancedHistoryShown":true' '"historicalDetailShown":true') ;;
  export) args+=(--export-feedback-smoke); expect=('"actionFeedbackTitle":"Report exported"') ;;
  restart)
    cp "$(command -v sleep)" "$restart_target"
    # On its own, as from a terminal that closed: a program whose parent waits for it (this
    # script) is not restarted behind that parent's back.
    restart_pid=$("$restart_target" 600 >/dev/null 2>&1 & echo $!)
    started_pids+=("$restart_pid")
    export TEMBRIX_UI_RESTART_SMOKE_PID=$restart_pid TEMBRIX_UI_RESTART_SMOKE_EXECUTABLE=$restart_target
    export TEMBRIX_UI_RESTART_SMOKE_ARGV="[\"$restart_target\",\"600\"]"
    args+=(--restart-feedback-smoke)
    expect=('"actionFeedbackTitle":"Restart completed"') ;;
  recovery)
    sleep 600 &
    recovery_pid=$!
    started_pids+=($recovery_pid)
    export TEMBRIX_UI_RECOVERY_SMOKE_PID=$recovery_pid
    args+=(--recovery-feedback-smoke --recovery-smoke-pid "$recovery_pid")
    expect=('"actionFeedbackTitle":"Recovery completed"' '"recoveryTargetExited":true') ;;
  *) echo "unknown scenario: $scenario"; exit 2 ;;
esac
expect+=('"menuBarButtonPresent":true' '"popoverShown":true')

status=0
"$app" "${args[@]}" >"$work/out" 2>"$work/err" || status=$?
line=$(grep '^TEMBRIX_UI_SMOKE_OK' "$work/out" || true)
echo "$line"

fail() {
  echo "FAIL ($scenario): $1"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"
  # What the engine did meanwhile: the ends of its logs and of its record of actions.
  find "$work/home" -type f \( -name '*.log' -o -name '*.jsonl' \) 2>/dev/null | while read -r file; do
    echo "--- $file"; tail -n 20 "$file"
  done
  exit 1
}
[ "$status" -eq 0 ] || fail "TembrixUIApp exited with status $status"
[ "$(grep -c . "$work/out")" -eq 1 ] && [ -n "$line" ] || fail "expected exactly one TEMBRIX_UI_SMOKE_OK line"
for fragment in "${expect[@]}"; do
  [[ $line == *"$fragment"* ]] || fail "the summary lacks $fragment"
done
if [ -n "$recovery_pid" ] && kill -0 "$recovery_pid" 2>/dev/null; then
  fail "the recovery target $recovery_pid is still running"
fi
[ -s "$screenshot" ] || fail "no screenshot at $screenshot"
echo "PASS ($scenario); popover picture: $screenshot"
