#!/usr/bin/env bash
# Builds Tembrix and runs the engine with the given arguments. Without arguments the engine starts
# the tray app, which runs the engine as its child and puts its icon in the panel.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
"$root/scripts/build.sh" "$build" -DTEMBRIX_BUILD_TESTS=OFF
engine=$build/Tembrix.app/Contents/Resources/Backend/tembrix
exec "$engine" "$@"
