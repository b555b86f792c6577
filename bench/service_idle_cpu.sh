#!/usr/bin/env bash
# CPU of an otherwise idle `tembrix ui-backend` while the app polls it for a snapshot at its
# default interval (1 s). Usage: bench/service_idle_cpu.sh <tembrix binary> [seconds]
set -euo pipefail
engine=${1:?usage: service_idle_cpu.sh <tembrix> [seconds]}
seconds=${2:-30}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
coproc SERVICE { HOME=$home exec "$engine" ui-backend 2>/dev/null; }
pid=$SERVICE_PID
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
# Warm up: the first snapshot, then one poll period.
echo '{"kind":"getSnapshot"}' >&"${SERVICE[1]}"; read -r _ <&"${SERVICE[0]}"
sleep 1
start_ticks=$(ticks); start=$(date +%s.%N)
for ((i = 0; i < seconds; i++)); do
    echo '{"kind":"getSnapshot"}' >&"${SERVICE[1]}"; read -r _ <&"${SERVICE[0]}"
    sleep 1
done
end_ticks=$(ticks); end=$(date +%s.%N)
echo '{"kind":"dispatchCommand","commandId":"quit"}' >&"${SERVICE[1]}"; read -r _ <&"${SERVICE[0]}"
wait "$pid" || true
hz=$(getconf CLK_TCK)
awk -v t=$((end_ticks - start_ticks)) -v hz="$hz" -v s="$start" -v e="$end" \
    'BEGIN { printf "service CPU while polled every 1 s: %.2f%% of one core (%.2f s CPU over %.1f s)\n", 100 * t / hz / (e - s), t / hz, e - s }'
