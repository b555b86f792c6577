#!/usr/bin/env bash
# Checks that a built bundle launches: the tray app starts its bundled engine with a throw-away
# home, waits for the engine's first answer and prints "TEMBRIX_UI_SMOKE_OK {...}" (exit 0), or
# why it failed (exit 1). It needs no display.
# Usage: scripts/check_packaged_launch.sh [build-dir]   (default: build/release, built if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
app=$build/Tembrix.app/Contents/MacOS/TembrixUIApp
if [ ! -x "$app" ]; then
  "$root/scripts/build.sh" "$build" -DTEMBRIX_BUILD_TESTS=OFF
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/smoke"
env -u TEMBRIX_BACKEND_BIN -u XDG_DATA_HOME -u XDG_CONFIG_HOME \
  HOME="$home" QT_QPA_PLATFORM=offscreen TEMBRIX_UI_SMOKE_TEST=1 \
  "$app" --smoke-home "$home/smoke"
