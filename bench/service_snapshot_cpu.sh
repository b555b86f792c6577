#!/usr/bin/env bash
# The real service's CPU per getSnapshot against a nlohmann dump of its own reply, with the
# machine's own processes and then with extra ones under distinct names (copies of sleep, one app
# group each), so that the figure is seen at a few group counts.
#
#   bench/service_snapshot_cpu.sh [build-dir]      (default: <repo>/build/release; builds nothing)
#
# Environment: TEMBRIX_BENCH_EXTRA_GROUPS (extra groups per step, cumulative, default "0 250 950"),
# TEMBRIX_BENCH_ROUNDS (default 5), TEMBRIX_BENCH_REQUESTS (requests per round, default 200),
# TEMBRIX_BENCH_ENGINE (the engine to measure, default the build's own; e.g. an older build's).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/release}"
steps="${TEMBRIX_BENCH_EXTRA_GROUPS:-0 250 950}"
rounds="${TEMBRIX_BENCH_ROUNDS:-5}"
requests="${TEMBRIX_BENCH_REQUESTS:-200}"
bench="$build/bench/service_snapshot_cpu"
engine="${TEMBRIX_BENCH_ENGINE:-$build/Tembrix.app/Contents/Resources/Backend/tembrix}"
for f in "$bench" "$engine"; do
    [ -x "$f" ] || { echo "service_snapshot_cpu: no $f; configure with -DTEMBRIX_BUILD_BENCH=ON" >&2; exit 1; }
done
source "$repo/bench/bench_processes.bash"

mkdir -p "$work/bin"
for extra in $steps; do
    while ((${#started[@]} < extra)); do
        name="$work/bin/bench-group-${#started[@]}"
        cp "$(command -v sleep)" "$name"
        "$name" 3600 &
        started+=("$!")
    done
    echo "== $extra extra groups (load: $(cut -d' ' -f1-3 /proc/loadavg))"
    "$bench" "$engine" "$rounds" "$requests"
done
