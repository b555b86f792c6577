#!/usr/bin/env bash
# The whole collector tick next to the floor of sampling (reading `stat` and `status` of every
# pid) and to one refresh of `top -d 1`, at about 400 and about 2,000 processes on the machine:
# extra processes (copies of sleep under a few hundred names, so that they form that many app
# groups with a baseline each) are started here to reach each count.
#
#   bench/collector_vs_floor.sh [build-dir]      (default: <repo>/build/release; builds nothing)
#
# Environment: TEMBRIX_BENCH_ROUNDS (rounds per count, default 5), TEMBRIX_BENCH_COUNTS (the
# process counts, default "400 2000").
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/release}"
rounds="${TEMBRIX_BENCH_ROUNDS:-5}"
counts="${TEMBRIX_BENCH_COUNTS:-400 2000}"
bench="$build/bench/collector_bench"
[ -x "$bench" ] || { echo "collector_vs_floor: no $bench; configure with -DTEMBRIX_BUILD_BENCH=ON" >&2; exit 1; }
source "$repo/bench/bench_processes.bash"

names=300
mkdir -p "$work/bin"
for ((p = 0; p < names; p++)); do cp "$(command -v sleep)" "$work/bin/bench-worker-$p"; done
processes() { find /proc -maxdepth 1 -regex '/proc/[0-9]+' | wc -l; }

for count in $counts; do
    missing=$((count - $(processes)))
    for ((i = 0; i < missing; i++)); do
        "$work/bin/bench-worker-$((${#started[@]} % names))" 3600 &
        started+=("$!")
    done
    echo "== about $count processes (load: $(cut -d' ' -f1-3 /proc/loadavg))"
    "$bench" tick "$rounds"
done
