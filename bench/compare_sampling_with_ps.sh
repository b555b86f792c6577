#!/usr/bin/env bash
# The cost of sampling, on this machine with a few hundred extra processes started here:
#
#   - one steady-state sampling pass against the floor (listing /proc and reading every
#     process's stat and status once), both measured in the same run, and their ratio;
#   - the same pass against one `ps` listing of the machine;
#   - the collector's share of one core at one-second ticks;
#   - the collector's resident memory after an hour of simulated ticks over a scripted table.
#
#   bench/compare_sampling_with_ps.sh [build-dir]      (default: <repo>/build/release-bench)
#
# Environment: TEMBRIX_BENCH_EXTRA (extra processes, default 300), TEMBRIX_BENCH_CPU_SECS (the
# window of the CPU share, default 60), TEMBRIX_BENCH_HOUR_PROCESSES (scripted processes of the
# simulated hour, default 400).
#
# Times are CPU times (user + system) of the measuring thread, medians of five repetitions: on a
# shared machine the wall time also counts waiting for a core, which says nothing about the pass.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build/release-bench}"
extra="${TEMBRIX_BENCH_EXTRA:-300}"
cpu_secs="${TEMBRIX_BENCH_CPU_SECS:-60}"
hour_processes="${TEMBRIX_BENCH_HOUR_PROCESSES:-400}"
ps_cmd=(ps -e -o pid,ppid,uid,rss,etimes,time,comm,args)
source "$repo/bench/bench_processes.bash"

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
cmake --build "$build" --target sampling_bench collector_bench >/dev/null

# The extra processes: thirty programs (copies of sleep under their own names, so that they form
# thirty groups), ten processes each by default.
mkdir -p "$work/bin"
for ((p = 0; p < 30; p++)); do cp "$(command -v sleep)" "$work/bin/bench-worker-$p"; done
for ((i = 0; i < extra; i++)); do
    "$work/bin/bench-worker-$((i % 30))" 3600 &
    started+=("$!")
done

"$build/bench/sampling_bench" --benchmark_repetitions=5 --benchmark_format=json \
    --benchmark_out="$work/pass.json" --benchmark_out_format=json >/dev/null
# The median of a benchmark's `cpu_time` or `real_time` in microseconds (first round); the value
# of a counter in its first run.
median_us() {
    jq -r --arg name "$1" --arg field "$2" '[.benchmarks[] | select(.run_name == $name + "/min_time:3.000")
        | select(.aggregate_name == "median")][0] | .[$field] as $t | if .time_unit == "us" then $t
        elif .time_unit == "ns" then $t / 1000 elif .time_unit == "ms" then $t * 1000
        else $t * 1000000 end' "$work/pass.json"
}
counter() {
    jq -r --arg name "$1" --arg c "$2" '[.benchmarks[] | select(.run_name == $name + "/min_time:3.000")
        | select(.run_type == "iteration")][0][$c]' "$work/pass.json"
}
floor_us="$(median_us BM_Floor cpu_time)"
pass_us="$(median_us BM_SteadyStatePass cpu_time)"
floor_again_us="$(median_us BM_Floor/again cpu_time)"
pass_again_us="$(median_us BM_SteadyStatePass/again cpu_time)"
pass_wall_us="$(median_us BM_SteadyStatePass real_time)"
processes="$(counter BM_Floor processes)"
tracked="$(counter BM_SteadyStatePass tracked)"

if command -v hyperfine >/dev/null; then
    hyperfine --shell=none --warmup 5 --min-runs 50 --style none \
        --export-json "$work/ps.json" "${ps_cmd[*]}" >/dev/null
    ps_us="$(jq -r '.results[0].mean * 1000000' "$work/ps.json")"
    ps_how="hyperfine, mean wall"
else
    runs=50
    for _ in 1 2 3; do "${ps_cmd[@]}" >/dev/null; done
    start="$(date +%s%N)"
    for ((i = 0; i < runs; i++)); do "${ps_cmd[@]}" >/dev/null; done
    end="$(date +%s%N)"
    ps_us="$(((end - start) / runs / 1000))"
    ps_how="$runs runs, mean wall"
fi

printf 'machine:                %s processes (%s started here), %s tracked by the pass\n' \
    "${processes%.*}" "$extra" "${tracked%.*}"
printf 'floor (stat + status):  %10.1f us CPU   (second round %.1f)\n' "$floor_us" "$floor_again_us"
printf 'steady-state pass:      %10.1f us CPU   (second round %.1f)\n' "$pass_us" "$pass_again_us"
awk -v a="$pass_us" -v b="$floor_us" -v c="$pass_again_us" -v d="$floor_again_us" \
    'BEGIN { printf "pass / floor:           %10.2f         (second round %.2f)\n", a / b, c / d }'
printf 'ps listing (%s): %10.1f us wall\n' "$ps_how" "$ps_us"
awk -v a="$pass_wall_us" -v b="$ps_us" 'BEGIN { printf "pass / ps (wall):       %10.2f\n", a / b }'

"$build/bench/collector_bench" cpu "$cpu_secs"
"$build/bench/collector_bench" hour "$hour_processes"
