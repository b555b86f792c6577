#!/usr/bin/env bash
# Builds Tembrix with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/sanitize
started=$SECONDS
"$root/scripts/build.sh" "$build" -DTEMBRIX_SANITIZE=ON -DTEMBRIX_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=Debug
built=$SECONDS
echo "build took $((built - started)) s"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
status=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 || status=$?
echo "tests took $((SECONDS - built)) s (build and tests: $((SECONDS - started)) s)"
exit "$status"
