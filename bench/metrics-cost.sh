#!/usr/bin/env bash
# What the metrics cost per request: wrk against GET /VIRAD/api/version of the built program with
# Metrics=false (the counts kept, the endpoint off) and with Metrics=true while /metrics is read
# every second as Prometheus would, and, when given, against a build of the program from before
# the counts (a folder holding fiscal-bridge and fiscal-printer-host). Rounds alternate the order.
# Usage: bench/metrics-cost.sh [build folder] [base build folder]
# Environment: FB_BENCH_SECONDS (seconds per wrk run, 5), FB_BENCH_ROUNDS (3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/lib/service.sh"
build="$(realpath "${1:-$root/build}")"
base="${2:+$(realpath "$2")}"
seconds="${FB_BENCH_SECONDS:-5}"
rounds="${FB_BENCH_ROUNDS:-3}"
command -v wrk >/dev/null || { echo "metrics-cost: wrk missing (apt-get install wrk)" >&2; exit 1; }

work="$(mktemp -d /tmp/fb-metrics-bench.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

launch() { exec ./fiscal-bridge --service >service.log 2>&1; }
declare -A url
start() { # subject program-folder settings...
  local subject=$1 from=$2
  shift 2
  mkdir -p "$work/$subject"
  cp "$from/fiscal-bridge" "$from/fiscal-printer-host" "$work/$subject/"
  start_service_on_free_port "$work/$subject" http 10 launch "$@" ||
    { echo "metrics-cost: $subject did not start" >&2; exit 1; }
  pids+=("$service_pid")
  url[$subject]="http://127.0.0.1:$service_port"
  # Lifts the latch, as a till's first request does.
  curl -sf -u bench:bench "${url[$subject]}/VIRAD/api/getMachineName" >/dev/null
}
subjects=(off on)
start off "$build" Metrics=false
start on "$build" Metrics=true
if [[ -n $base ]]; then
  start base "$base"
  subjects+=(base)
fi
# Prometheus' part: /metrics read every second.
(while sleep 1; do curl -sf -o /dev/null "${url[on]}/metrics" || true; done) &
pids+=("$!")

: >"$work/runs.txt"
for round in $(seq 1 "$rounds"); do
  order=("${subjects[@]}")
  ((round % 2)) || order=($(printf '%s\n' "${subjects[@]}" | tac))
  for conns in 1 32; do
    for subject in "${order[@]}"; do
      out="$work/wrk-$subject-$conns-$round.txt"
      wrk -t"$((conns < 2 ? 1 : 2))" -c"$conns" -d"${seconds}s" --latency \
        "${url[$subject]}/VIRAD/api/version" >"$out" 2>&1 || true
      rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
      p50=$(awk '$1 == "50%" { print $2 }' "$out")
      echo "$subject $conns $rps $p50" >>"$work/runs.txt"
      printf 'metrics-cost: %-4s c=%-2s %10s req/s  p50 %s\n' "$subject" "$conns" "$rps" "$p50"
    done
  done
done
echo
echo "| server | connections | requests/s (median of $rounds) | µs per answer (1 / rate) |"
echo "|---|---|---|---|"
for subject in "${subjects[@]}"; do
  for conns in 1 32; do
    rates=$(awk -v s="$subject" -v c="$conns" '$1 == s && $2 == c { print $3 }' "$work/runs.txt" |
      sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
    awk -v s="$subject" -v c="$conns" -v m="$rates" \
      'BEGIN { printf "| %s | %s | %.0f | %.1f |\n", s, c, m, (m > 0 ? 1e6 / m : 0) }'
  done
done
echo "metrics scraped: $(curl -sf "${url[on]}/metrics" | grep -c '^fiscal_bridge_') samples;" \
  "$(curl -sf "${url[on]}/metrics" | wc -c) bytes"
