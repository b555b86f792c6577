#!/usr/bin/env bash
# Builds Tembrix and runs the engine with the given arguments (default: its help).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
"$root/scripts/build.sh" "$build" -DTEMBRIX_BUILD_TESTS=OFF
engine=$build/Tembrix.app/Contents/Resources/Backend/tembrix
if (($# == 0)); then set -- --help; fi
exec "$engine" "$@"
