#!/usr/bin/env bash
# Compares one steady-state sampling pass with one `ps` listing of the same machine.
#
#   bench/compare_sampling_with_ps.sh [build-dir]      (default: <repo>/build-bench)
#
# Builds the benchmark in Release, runs it, then times
#   ps -e -o pid,ppid,uid,rss,etimes,time,comm,args
# (with hyperfine when it is installed, else a timed loop) and prints both costs and their ratio.
# The pass should cost less than the ps call.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build-bench}"
ps_cmd=(ps -e -o pid,ppid,uid,rss,etimes,time,comm,args)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The build's packages, and jq for reading the timings.
"$repo/scripts/setup.sh"
if ! command -v jq >/dev/null; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends jq
fi

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTEMBRIX_BUILD_BENCH=ON -DTEMBRIX_BUILD_TESTS=OFF -DTEMBRIX_SANITIZE=OFF >/dev/null
cmake --build "$build" --target sampling_bench >/dev/null

"$build/bench/sampling_bench" --benchmark_format=json --benchmark_out="$work/pass.json" \
    --benchmark_out_format=json >/dev/null
pass_us="$(jq -r '.benchmarks[0] | if .time_unit == "us" then .real_time
    elif .time_unit == "ns" then .real_time / 1000 elif .time_unit == "ms" then .real_time * 1000
    else .real_time * 1000000 end' "$work/pass.json")"
tracked="$(jq -r '.benchmarks[0].tracked' "$work/pass.json")"

if command -v hyperfine >/dev/null; then
    hyperfine --shell=none --warmup 5 --min-runs 50 --style none \
        --export-json "$work/ps.json" "${ps_cmd[*]}" >/dev/null
    ps_us="$(jq -r '.results[0].mean * 1000000' "$work/ps.json")"
    ps_how="hyperfine, mean"
else
    runs=50
    for _ in 1 2 3; do "${ps_cmd[@]}" >/dev/null; done
    start="$(date +%s%N)"
    for ((i = 0; i < runs; i++)); do "${ps_cmd[@]}" >/dev/null; done
    end="$(date +%s%N)"
    ps_us="$(( (end - start) / runs / 1000 ))"
    ps_how="timed loop of $runs runs"
fi

processes="$(ls -d /proc/[0-9]* 2>/dev/null | wc -l)"
printf 'machine:              %s processes, %s tracked by the sampler\n' "$processes" "${tracked%.*}"
printf 'steady-state pass:    %10.1f us\n' "$pass_us"
printf 'ps listing (%s): %10.1f us\n' "$ps_how" "$ps_us"
awk -v a="$pass_us" -v b="$ps_us" 'BEGIN { printf "pass / ps:            %10.2f\n", a / b }'
