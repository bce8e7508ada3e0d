#!/usr/bin/env bash
# Measures the service side by side with the alternatives a user could pick instead, in one run:
#   - HTTP: the service and nginx on loopback, wrk against each in turn (GET of the version and a
#     POST of a small cleanup request) at 1, 32 and 256 connections; at 32 connections also a
#     second copy of the service that writes every request to its LogFile (the log's cost);
#   - large media: a 10 MiB file medium written and a 10 MiB response file read back, wall time
#     and the service's peak resident memory, against `cp` of the same bytes;
#   - a COM job of 10,000 lines through the printer simulator, and a 10-line receipt, each with the
#     printer library in a printer host (PrinterIsolation, the default) and in the service itself;
#   - the service's resident memory idle and with 256 connections open;
#   - the JSON benchmark (bench/json_bench);
#   - keyed print requests: a small file print job with an Idempotency-Key of its own per request
#     against the same job without one, at 1 and 32 connections (the cost of the journal's flushes).
#   - large requests: print responses of 200,000 and 1,000,000 media items, and 16 print jobs of
#     60 MiB sent at once: wall time and the service's peak resident memory against the bytes of
#     request and answer.
# Writes a Markdown table and a CSV into <build>/bench-results/ (latest and time-stamped copies).
#
# Usage: bench/run.sh            (build folder build-perf, Release; 5 s per wrk run)
# Environment: FB_BENCH_BUILD (build folder), FB_BENCH_SECONDS (seconds per wrk run),
#              FB_BENCH_ROUNDS (rounds of wrk runs, 3), FB_BENCH_SKIP_JSON=1 (leave out the JSON
#              benchmark), FB_BENCH_ONLY=com (only the COM jobs and receipts: a minute, no nginx,
#              wrk or large media), FB_BENCH_ONLY=keyed (only the keyed print requests, written to
#              keyed-results.md and keyed-results.csv), FB_BENCH_ONLY=requests (only the large
#              requests, written to requests-results.md and requests-results.csv),
#              FB_BENCH_RECEIPTS (receipts of each kind, 40).
# Not part of ./test.sh.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/lib/service.sh"
build="${FB_BENCH_BUILD:-$root/build-perf}"
seconds="${FB_BENCH_SECONDS:-5}"
rounds="${FB_BENCH_ROUNDS:-3}"
cores="$(nproc)"
medium_bytes=$((10 * 1024 * 1024))
com_lines=10000
receipts="${FB_BENCH_RECEIPTS:-40}"
repeats=5
only_com=0
[[ ${FB_BENCH_ONLY:-} == com ]] && only_com=1
only_keyed=0
[[ ${FB_BENCH_ONLY:-} == keyed ]] && only_keyed=1
only_requests=0
[[ ${FB_BENCH_ONLY:-} == requests ]] && only_requests=1

# --- what the benchmark needs, from Debian's packages, installed only when missing -------------
install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "bench: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another apt may hold the lock for a while on a shared machine: wait for it.
  local try
  for try in $(seq 1 60); do
    if apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; then
      return 0
    fi
    echo "bench: apt busy, retrying in 10 s"
    sleep 10
  done
  echo "bench: could not install ${missing[*]}" >&2
  exit 1
}
if ((only_com || only_requests)); then
  install_missing cmake g++ make libboost-dev libssl-dev curl procps
  targets=(fiscal-bridge fiscal-printer-host fiscal-printer-sim)
else
  install_missing cmake g++ make libboost-dev libssl-dev libbenchmark-dev nlohmann-json3-dev \
    libgtest-dev libgmock-dev curl nginx wrk procps
  targets=(fiscal-bridge fiscal-printer-host fiscal-printer-sim json_bench)
fi

# --- Release build ----------------------------------------------------------------------------
# A unity build, as ./run.sh builds the program.
echo "bench: building (Release) in $build"
mkdir -p "$build"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 &&
  cmake --build "$build" -j"$cores" --target "${targets[@]}"; } \
  >"$build/bench-build.log" 2>&1; then
  tail -40 "$build/bench-build.log" >&2
  echo "bench: the build failed; see $build/bench-build.log" >&2
  exit 1
fi

work="$(mktemp -d /tmp/fb-bench.XXXXXX)"
service_pid=""
logged_pid=""
nginx_pid=""
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  [[ -n $logged_pid ]] && kill "$logged_pid" 2>/dev/null && wait "$logged_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT


wait_for_port() { # port
  local i
  for i in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: nothing listens on port $1" >&2
  return 1
}

status_kb() { # pid field (VmRSS, VmHWM, Threads)
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- the service: a copy in its own folder, with its own settings, on a free port --------------
service_dir="$work/service"
mkdir -p "$service_dir"
cp "$build/fiscal-bridge" "$build/fiscal-printer-host" "$build/libfiscal-printer-sim.so" \
  "$service_dir/"
service_port="$(free_port)"
# The service reads its settings anew for every COM medium: this switches printer hosts on or off.
set_isolation() { # true|false
  printf '[Service]\r\nPort=%d\r\nHttps=false\r\nPrinterIsolation=%s\r\n' "$service_port" "$1" \
    >"$service_dir/fiscal-bridge.ini"
}
set_isolation true
(cd "$service_dir" && FISCAL_PRINTER_SIM_JOURNAL="$service_dir/journal.log" \
  exec ./fiscal-bridge --service >"$service_dir/service.log" 2>&1) &
service_pid=$!
wait_for_port "$service_port"
service_url="http://127.0.0.1:$service_port"
# The first machine name request with an Authorization header lifts the latch for every later one.
curl -sf -u bench:bench "$service_url/VIRAD/api/getMachineName" >/dev/null
version_answer="$(curl -sf "$service_url/VIRAD/api/version")"
[[ $version_answer == '{"version":"1.0"}' ]] || {
  echo "bench: unexpected version answer: $version_answer" >&2
  exit 1
}
idle_rss_kb="$(status_kb "$service_pid" VmRSS)"

# --- the same service writing its log file: what one line per request costs ---------------------
# As a service: with the console, the end of its (empty) input would end it at once.
if ((!only_com && !only_keyed && !only_requests)); then
logged_dir="$work/logged"
mkdir -p "$logged_dir"
cp "$build/fiscal-bridge" "$logged_dir/"
logged_port="$(free_port)"
while [[ $logged_port == "$service_port" ]]; do logged_port="$(free_port)"; done
printf '[Service]\r\nPort=%d\r\nHttps=false\r\nLogFile=service.log\r\nLogMaxBytes=100000000\r\n' \
  "$logged_port" >"$logged_dir/fiscal-bridge.ini"
(cd "$logged_dir" && exec ./fiscal-bridge --service </dev/null >/dev/null 2>&1) &
logged_pid=$!
wait_for_port "$logged_port"
logged_url="http://127.0.0.1:$logged_port"
curl -sf -u bench:bench "$logged_url/VIRAD/api/getMachineName" >/dev/null
fi

# --- nginx, configured here: as many workers as cores, the same body, Connection: close --------
if ((!only_com && !only_keyed && !only_requests)); then
nginx_dir="$work/nginx"
mkdir -p "$nginx_dir"
nginx_port="$(free_port)"
while [[ $nginx_port == "$service_port" ]]; do nginx_port="$(free_port)"; done
cat >"$nginx_dir/nginx.conf" <<CONF
worker_processes $cores;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $nginx_dir/body;
  proxy_temp_path $nginx_dir/proxy;
  fastcgi_temp_path $nginx_dir/fastcgi;
  uwsgi_temp_path $nginx_dir/uwsgi;
  scgi_temp_path $nginx_dir/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      default_type application/json;
      add_header Access-Control-Allow-Origin * always;
      return 200 '{"version":"1.0"}';
    }
  }
}
CONF
nginx -p "$nginx_dir" -c "$nginx_dir/nginx.conf" 2>>"$nginx_dir/error.log" &
nginx_pid=$!
wait_for_port "$nginx_port"
fi

# --- results ----------------------------------------------------------------------------------
results="$build/bench-results"
mkdir -p "$results"
csv="$work/results.csv"
echo "section,case,metric,value,unit" >"$csv"
row() { echo "$1,$2,$3,$4,$5" >>"$csv"; }

# POSTs a JSON file; prints "seconds status"; the peak resident memory goes to $work/peak.
post_timed() { # endpoint body-file answer-file
  echo 5 >"/proc/$service_pid/clear_refs" 2>/dev/null || true # resets VmHWM to the current RSS
  curl -s -o "$3" -w '%{time_total} %{http_code}' -H 'Content-Type: application/json' \
    --data-binary "@$2" "$service_url/VIRAD/api/$1"
  status_kb "$service_pid" VmHWM >"$work/peak"
}

# --- large requests: what a request costs in memory against its own bytes --------------------------
# Print responses of many small COM media (each answered "OK" with empty content: no file is read,
# so the cost is the request's document and the answer's items), and 16 print jobs of 60 MiB, each
# to a file of its own, sent at once. The figure is the peak resident memory above the service's
# resident memory before the request, divided by the bytes of the requests and their answers.
requests_case() { # name endpoint clients body-file-prefix; bodies <prefix>1.json ... <prefix>N.json
  local name=$1 endpoint=$2 clients=$3 prefix=$4 c start end before peak bytes=0 pids=() status
  before="$(status_kb "$service_pid" VmRSS)"
  echo 5 >"/proc/$service_pid/clear_refs" 2>/dev/null || true # resets VmHWM to the current RSS
  start=$(date +%s%N)
  for c in $(seq 1 "$clients"); do
    curl -s -o "$work/requests-answer-$c.json" -w '%{http_code}' -H 'Content-Type: application/json' \
      --data-binary "@$prefix$c.json" "$service_url/VIRAD/api/$endpoint" >"$work/requests-status-$c" &
    pids+=($!)
  done
  wait "${pids[@]}"
  end=$(date +%s%N)
  peak="$(status_kb "$service_pid" VmHWM)"
  for c in $(seq 1 "$clients"); do
    status="$(cat "$work/requests-status-$c")"
    [[ $status == 200 ]] && grep -q '"fiscErrors":""' "$work/requests-answer-$c.json" || {
      echo "bench: $name answered $status $(head -c 300 "$work/requests-answer-$c.json")" >&2
      exit 1
    }
    bytes=$((bytes + $(stat -c %s "$prefix$c.json") + $(stat -c %s "$work/requests-answer-$c.json")))
    rm -f "$work/requests-answer-$c.json"
  done
  local seconds ratio
  seconds="$(awk -v d=$((end - start)) 'BEGIN { printf "%.2f", d / 1e9 }')"
  ratio="$(awk -v p="$peak" -v b="$before" -v n="$bytes" 'BEGIN { printf "%.1f", (p - b) * 1024 / n }')"
  row requests "$name" wall_time "$seconds" s
  row requests "$name" peak_rss "$peak" kB
  row requests "$name" rss_before "$before" kB
  row requests "$name" request_and_answer "$((bytes / 1024))" kB
  echo "$name $seconds $peak $before $bytes $ratio" >>"$work/requests.txt"
  printf 'bench: %-22s %8s s   peak RSS %8s MB (%s MB before)   request and answer %s MB   ratio %s\n' \
    "$name" "$seconds" "$(mb "$peak")" "$(mb "$before")" "$(mb $((bytes / 1024)))" "$ratio"
}

requests_section() {
  local requests_dir="$work/requests" items c
  mkdir -p "$requests_dir/out"
  for items in 200000 1000000; do
    awk -v n="$items" 'BEGIN { printf "{\"mediaResponses\":["
      for (i = 0; i < n; i++) printf "%s{\"mediaName\":\"COM1\",\"eraseAtEnd\":%d}", (i ? "," : ""), i % 2
      printf "]}" }' >"$requests_dir/items-$items-1.json"
  done
  # 60 MiB of receipt lines as one file medium's content, each print job to a file of its own.
  {
    printf '{"dll":"","mediaRequests":[{"mediaName":"%s/out/job-NN.txt","mediaContent":"' "$requests_dir"
    awk 'BEGIN { line = "1Item 00001;1;4.50;A receipt line of plain text\\r\\n"
      n = int((60 * 1048576 - 200) / length(line)); for (i = 0; i < n; i++) printf "%s", line }'
    printf '"}]}'
  } >"$requests_dir/job-template.json"
  for c in $(seq 1 16); do
    sed "s|job-NN.txt|job-$c.txt|" "$requests_dir/job-template.json" >"$requests_dir/job-$c.json"
  done
  rm -f "$requests_dir/job-template.json"
  : >"$work/requests.txt"
  requests_case response_200000_items fiscPrinterResponse 1 "$requests_dir/items-200000-"
  requests_case response_1000000_items fiscPrinterResponse 1 "$requests_dir/items-1000000-"
  requests_case print_16x60MiB_at_once fiscPrinterRequest 16 "$requests_dir/job-"
  rm -rf "$requests_dir"
}

requests_table() {
  echo "## Large requests (peak resident memory against the bytes of requests and answers)"
  echo
  echo "| case | time s | peak RSS MB | RSS before MB | requests and answers MB | (peak - before) / bytes |"
  echo "|---|---:|---:|---:|---:|---:|"
  awk '{ printf "| %s | %s | %.1f | %.1f | %.1f | %s |\n", $1, $2, $3 / 1024, $4 / 1024, $5 / 1048576, $6 }' \
    "$work/requests.txt"
  echo
  awk '{ printf "- %s: peak memory above the idle service at most 8 times requests and answers: **%s** (%s)\n",
    $1, ($6 <= 8 ? "met" : "missed"), $6 }' "$work/requests.txt"
}

if ((only_requests)); then
  requests_section
  {
    echo "# fiscal-bridge benchmark, large requests only, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "$cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end;" \
      "service $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')."
    echo
    requests_table
  } >"$work/requests.md"
  stamp="$(date -u +%Y%m%dT%H%M%SZ)"
  cp "$work/requests.md" "$results/requests-results.md"
  cp "$csv" "$results/requests-results.csv"
  cp "$work/requests.md" "$results/requests-results-$stamp.md"
  cp "$csv" "$results/requests-results-$stamp.csv"
  echo
  cat "$work/requests.md"
  echo
  echo "bench: written $results/requests-results.md and $results/requests-results.csv"
  exit 0
fi

if ((!only_com)); then
# --- HTTP: wrk against each server in turn --------------------------------------------------------
to_ms() { # wrk's 12.34us / 1.23ms / 1.00s / 1.00m
  awk -v t="$1" 'BEGIN {
    v = t + 0
    if (t ~ /us$/) v /= 1000; else if (t ~ /ms$/) v = v; else if (t ~ /m$/) v *= 60000; else if (t ~ /s$/) v *= 1000
    printf "%.3f", v }'
}

cat >"$work/cleanup.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"mediaCleanup":[{"mediaName":"$work/nothing-here.txt"}]}'
LUA

http_lines=()
run_wrk() { # test subject url connections [script] [round]
  local test=$1 subject=$2 url=$3 conns=$4 script=${5:-} round=${6:-1} threads out
  threads=$((conns < cores ? conns : cores))
  out="$work/wrk-$test-$subject-$conns-$round.txt"
  local args=(-t"$threads" -c"$conns" -d"${seconds}s" --latency --timeout 5s)
  [[ -n $script ]] && args+=(-s "$script")
  wrk "${args[@]}" "$url" >"$out" 2>&1 || true
  local rps p50 p99 bad errors
  rps="$(awk '/^Requests\/sec:/ { print $2 }' "$out")"
  p50="$(to_ms "$(awk '$1 == "50%" { print $2 }' "$out")")"
  p99="$(to_ms "$(awk '$1 == "99%" { print $2 }' "$out")")"
  bad="$(awk '/Non-2xx or 3xx responses:/ { print $NF }' "$out")"
  errors="$(awk '/Socket errors:/ { gsub(",", ""); print $4 + $6 + $8 + $10 }' "$out")"
  row http "$test/$subject/c$conns/r$round" requests_per_s "${rps:-0}" 1/s
  row http "$test/$subject/c$conns/r$round" latency_p50 "$p50" ms
  row http "$test/$subject/c$conns/r$round" latency_p99 "$p99" ms
  row http "$test/$subject/c$conns/r$round" non_2xx "${bad:-0}" count
  row http "$test/$subject/c$conns/r$round" socket_errors "${errors:-0}" count
  echo "$test $subject $conns ${rps:-0} $p50 $p99 ${bad:-0} ${errors:-0}" >>"${wrk_list:-$work/http.txt}"
  printf 'bench: %-8s %-7s c=%-3s %10s req/s  p50 %8s ms  p99 %8s ms  non-2xx %s  errors %s\n' \
    "$test" "$subject" "$conns" "${rps:-0}" "$p50" "$p99" "${bad:-0}" "${errors:-0}"
}

# --- keyed print requests: what the journal costs ------------------------------------------------
# The same small file print job with and without an Idempotency-Key. Each keyed request has a key
# of its own, so each is carried out and journaled: four records (accepted, the medium's start and
# end, the answer), each flushed to disk before the step it records. The jobs go to 256 file names
# per wrk thread in turn, so that requests at the same time seldom meet on one file.
keyed_dir="$work/keyed"
mkdir -p "$keyed_dir"
for subject in keyed unkeyed; do
  cat >"$work/print-$subject.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local threads = 0
function setup(thread)
  threads = threads + 1
  thread:set("tid", threads)
end
local sent = 0
local run = ""
function init(args)
  run = tostring(os.time())
end
function request()
  sent = sent + 1
  if "$subject" == "keyed" then
    wrk.headers["Idempotency-Key"] = string.format("bench-%s-%d-%d", run, tid, sent)
  end
  local body = string.format('{"mediaRequests":[{"mediaName":"$keyed_dir/receipt-%d-%d.txt",' ..
    '"mediaContent":"RECEIPT %d;Coffee;1;2.50;Croissant;2;3.80;TOTAL;6.30"}]}',
    tid, sent % 256, sent)
  return wrk.format(nil, nil, nil, body)
end
LUA
done

keyed_section() {
  wrk_list="$work/keyed.txt"
  : >"$wrk_list"
  local round conns subject subjects
  for round in $(seq 1 "$rounds"); do
    subjects=(unkeyed keyed)
    ((round % 2)) || subjects=(keyed unkeyed)
    for conns in 1 32; do
      for subject in "${subjects[@]}"; do
        run_wrk print "$subject" "$service_url/VIRAD/api/fiscPrinterRequest" "$conns" \
          "$work/print-$subject.lua" "$round"
      done
    done
  done
  unset wrk_list
  local journal="$service_dir/job-journal/jobs.jsonl"
  keyed_jobs="$(grep -c '"event":"accepted"' "$journal" 2>/dev/null || echo 0)"
  keyed_fs="$(df -T "$service_dir" | awk 'NR == 2 { print $2 }')"
  row keyed journal jobs "$keyed_jobs" count
}

keyed_table() {
  echo "## Keyed print requests (the journal's cost)"
  echo
  echo "A small file print job per request, with an Idempotency-Key of its own or without one; median of"
  echo "$rounds rounds of ${seconds} s. The journal and the job files lie on $keyed_fs; $keyed_jobs keyed jobs journaled."
  echo
  echo "| conns | unkeyed req/s | keyed req/s | ratio | unkeyed p50 ms | keyed p50 ms | unkeyed p99 ms | keyed p99 ms | non-2xx/errors |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk '
    function median(list,   v, n, i, j, t) {
      n = split(list, v, " ")
      for (i = 2; i <= n; i++)
        for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    { k = $3 " " $2; rps[k] = rps[k] " " $4; p50[k] = p50[k] " " $5; p99[k] = p99[k] " " $6
      bad[$3] += $7 + $8; if (!($3 in seen)) { seen[$3] = 1; order[++n] = $3 } }
    END { for (i = 1; i <= n; i++) { c = order[i]
      u = median(rps[c " unkeyed"]); k = median(rps[c " keyed"])
      printf "| %s | %.0f | %.0f | %.2f | %.3f | %.3f | %.3f | %.3f | %d |\n", c, u, k, (u > 0 ? k / u : 0),
        median(p50[c " unkeyed"]), median(p50[c " keyed"]), median(p99[c " unkeyed"]),
        median(p99[c " keyed"]), bad[c] } }' "$work/keyed.txt"
}

if ((only_keyed)); then
  keyed_section
  {
    echo "# fiscal-bridge benchmark, keyed print requests only, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "$cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end;" \
      "service $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')."
    echo
    keyed_table
  } >"$work/keyed.md"
  stamp="$(date -u +%Y%m%dT%H%M%SZ)"
  cp "$work/keyed.md" "$results/keyed-results.md"
  cp "$csv" "$results/keyed-results.csv"
  cp "$work/keyed.md" "$results/keyed-results-$stamp.md"
  cp "$csv" "$results/keyed-results-$stamp.csv"
  echo
  cat "$work/keyed.md"
  echo
  echo "bench: written $results/keyed-results.md and $results/keyed-results.csv"
  exit 0
fi

: >"$work/http.txt"
# Each case runs once per round, the two servers taking turns to go first; the table shows the
# median of the rounds, since a single run on a small shared machine can be off by a sixth.
for round in $(seq 1 "$rounds"); do
  subjects=(service nginx)
  ((round % 2)) || subjects=(nginx service)
  for conns in 1 32 256; do
    these=("${subjects[@]}")
    # The logged copy goes first or last in turn as well.
    if ((conns == 32)); then
      if ((round % 2)); then these+=(logged); else these=(logged "${these[@]}"); fi
    fi
    for subject in "${these[@]}"; do
      url="$service_url"
      [[ $subject == nginx ]] && url="http://127.0.0.1:$nginx_port"
      [[ $subject == logged ]] && url="$logged_url"
      run_wrk version "$subject" "$url/VIRAD/api/version" "$conns" "" "$round"
      run_wrk cleanup "$subject" "$url/VIRAD/api/fiscPrinterCleanup" "$conns" "$work/cleanup.lua" \
        "$round"
    done
  done
done
# One line per case and server, as run_wrk writes them, with the medians of the rounds.
awk '
  function median(list,   v, n, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { k = $1 " " $2 " " $3; if (!(k in seen)) { seen[k] = 1; order[++n] = k }
    rps[k] = rps[k] " " $4; p50[k] = p50[k] " " $5; p99[k] = p99[k] " " $6; bad[k] += $7; err[k] += $8 }
  END { for (i = 1; i <= n; i++) { k = order[i]
    print k, median(rps[k]), median(p50[k]), median(p99[k]), bad[k], err[k] } }' \
  "$work/http.txt" >"$work/http-median.txt"
keyed_section

# --- memory: 256 connections open at once --------------------------------------------------------
# Let the workers of the HTTP runs end first, so that the count below is of these connections.
sleep 6
idle_after_kb="$(status_kb "$service_pid" VmRSS)"
held=()
for _ in $(seq 1 256); do
  exec {fd}<>"/dev/tcp/127.0.0.1/$service_port"
  held+=("$fd")
done
for _ in $(seq 1 50); do
  (($(status_kb "$service_pid" Threads) >= 256)) && break
  sleep 0.1
done
sleep 0.5
open_rss_kb="$(status_kb "$service_pid" VmRSS)"
open_threads="$(status_kb "$service_pid" Threads)"
for fd in "${held[@]}"; do exec {fd}>&-; done
row memory idle rss "$idle_rss_kb" kB
row memory idle_after_load rss "$idle_after_kb" kB
row memory open_256 rss "$open_rss_kb" kB
row memory open_256 threads "$open_threads" count

# --- large media ------------------------------------------------------------------------------------
media_dir="$work/media"
mkdir -p "$media_dir"
# A receipt-like line of 64 bytes on disk (CR LF included), one of them a non-ASCII character that
# the request carries as a JSON escape and the file holds in the code page (é is 0xE9 in 1252).
line_count=$(((medium_bytes + 63) / 64))
awk -v n="$line_count" 'BEGIN {
  for (i = 0; i < n; i++) printf "%08d Caf\\u00e9 cr\\u00e8me  2 x 4.50 EUR      9.00 A  .............. \\r\\n", i }' \
  >"$work/content.json-text"
awk -v n="$line_count" 'BEGIN {
  for (i = 0; i < n; i++) printf "%08d Caf\351 cr\350me  2 x 4.50 EUR      9.00 A  .............. \r\n", i }' \
  >"$work/expected.txt"
medium_size="$(stat -c %s "$work/expected.txt")"
medium_file="$media_dir/receipt.txt"
{
  printf '{"dll":"","mediaRequests":[{"mediaName":"%s","mediaContent":"' "$medium_file"
  cat "$work/content.json-text"
  printf '"}]}'
} >"$work/print.json"
printf '{"mediaResponses":[{"mediaName":"%s","eraseAtEnd":false}]}' "$medium_file" >"$work/read.json"

time_cp() { # source destination; prints seconds
  local start end
  rm -f "$2"
  start=$(date +%s%N)
  cp "$1" "$2"
  end=$(date +%s%N)
  awk -v d=$((end - start)) 'BEGIN { printf "%.6f", d / 1e9 }'
}

media_case() { # name endpoint body-file check
  local name=$1 endpoint=$2 body=$3 i result peak=0 times=() cps=()
  for i in $(seq 1 "$repeats"); do
    rm -f "$work/answer.json"
    result="$(post_timed "$endpoint" "$body" "$work/answer.json")"
    [[ ${result#* } == 200 ]] || {
      echo "bench: $name answered ${result#* }" >&2
      exit 1
    }
    "$4"
    times+=("${result% *}")
    (($(cat "$work/peak") > peak)) && peak=$(cat "$work/peak")
    cps+=("$(time_cp "$medium_file" "$work/copy.txt")")
  done
  local t c
  t="$(printf '%s\n' "${times[@]}" | median)"
  c="$(printf '%s\n' "${cps[@]}" | median)"
  row media "$name" wall_time "$(awk -v t="$t" 'BEGIN { printf "%.2f", t * 1000 }')" ms
  row media "$name" cp_time "$(awk -v t="$c" 'BEGIN { printf "%.2f", t * 1000 }')" ms
  row media "$name" peak_rss "$peak" kB
  row media "$name" medium_size "$((medium_size / 1024))" kB
  echo "$name $t $c $peak" >>"$work/media.txt"
  printf 'bench: %-14s %8.2f ms   cp %6.2f ms   peak RSS %s MB\n' "$name" \
    "$(awk -v t="$t" 'BEGIN { print t * 1000 }')" "$(awk -v t="$c" 'BEGIN { print t * 1000 }')" \
    "$(mb "$peak")"
}
check_written() {
  cmp -s "$medium_file" "$work/expected.txt" || {
    echo "bench: the written medium differs from the expected bytes" >&2
    exit 1
  }
}
check_read() {
  grep -q '"errorDescription":"OK"' "$work/answer.json" &&
    (($(stat -c %s "$work/answer.json") > medium_size)) || {
    echo "bench: the response file was not read back" >&2
    exit 1
  }
}
: >"$work/media.txt"
media_case write_10MiB fiscPrinterRequest "$work/print.json" check_written
media_case read_10MiB fiscPrinterResponse "$work/read.json" check_read
requests_section

fi

# --- COM jobs through the printer simulator: a printer host per medium, or the service itself ----
{
  printf '{"dll":"%s","mediaRequests":[{"mediaName":"COM1","mediaContent":"' \
    "$service_dir/libfiscal-printer-sim.so"
  awk -v n="$com_lines" 'BEGIN { for (i = 1; i <= n; i++) printf "1Item %05d;1;4.50;A\\r\\n", i }'
  printf '"}]}'
} >"$work/com.json"
# A receipt as a till prints it: a header, seven items, the total and the payment.
printf '{"dll":"%s","mediaRequests":[{"mediaName":"COM1","mediaContent":"%s"}]}' \
  "$service_dir/libfiscal-printer-sim.so" \
  "$(awk 'BEGIN { printf "#72#Receipt 1042\\r\\n"
    for (i = 1; i <= 7; i++) printf "1Item %d;1;2.50;A\\r\\n", i
    printf "3Total;17.50\\r\\n5Cash;20.00" }')" >"$work/receipt.json"

# Posts a COM job and checks that the simulator received its lines; prints the seconds.
com_timed() { # body-file lines
  : >"$service_dir/journal.log"
  local result sent
  result="$(post_timed fiscPrinterRequest "$1" "$work/answer.json")"
  [[ ${result#* } == 200 ]] && grep -q '"fiscErrors":""' "$work/answer.json" || {
    echo "bench: a COM job answered ${result#* } $(cat "$work/answer.json")" >&2
    exit 1
  }
  sent="$(wc -l <"$service_dir/journal.log")"
  ((sent >= $2)) || {
    echo "bench: the simulator received $sent of $2 lines" >&2
    exit 1
  }
  echo "${result% *}"
}

: >"$work/com.txt"
for isolation in true false; do
  set_isolation "$isolation"
  com_times=()
  for _ in 1 2 3; do com_times+=("$(com_timed "$work/com.json" "$com_lines")"); done
  com_time="$(printf '%s\n' "${com_times[@]}" | median)"
  com_rate="$(awk -v t="$com_time" -v n="$com_lines" 'BEGIN { printf "%.0f", n / t }')"
  kind=$([[ $isolation == true ]] && echo host || echo in_process)
  row com "lines_10000/$kind" wall_time "$(awk -v t="$com_time" 'BEGIN { printf "%.2f", t * 1000 }')" ms
  row com "lines_10000/$kind" lines_per_s "$com_rate" 1/s
  echo "$kind $com_rate $com_time" >>"$work/com.txt"
  echo "bench: COM job of $com_lines lines, $kind: $com_rate lines/s"
done

# Receipts in turns, host and in the service, so that a change in the machine's load meets both.
: >"$work/receipts.txt"
for _ in $(seq 1 "$receipts"); do
  for isolation in true false; do
    set_isolation "$isolation"
    echo "$isolation $(com_timed "$work/receipt.json" 10)" >>"$work/receipts.txt"
  done
done
set_isolation true
receipt_ms() { # true|false
  awk -v k="$1" '$1 == k { print $2 * 1000 }' "$work/receipts.txt" | median |
    awk '{ printf "%.2f", $1 }'
}
receipt_host="$(receipt_ms true)"
receipt_in="$(receipt_ms false)"
receipt_extra="$(awk -v a="$receipt_host" -v b="$receipt_in" 'BEGIN { printf "%.2f", a - b }')"
row com receipt_10_lines/host median_time "$receipt_host" ms
row com receipt_10_lines/in_process median_time "$receipt_in" ms
row com receipt_10_lines/host_extra median_time "$receipt_extra" ms
echo "bench: 10-line receipt, median of $receipts: $receipt_host ms with a printer host," \
  "$receipt_in ms in the service (+$receipt_extra ms)"

# --- the JSON benchmark ---------------------------------------------------------------------------
if [[ ${FB_BENCH_SKIP_JSON:-0} != 1 ]] && ((!only_com)); then
  echo "bench: JSON benchmark"
  # The console's lines; the CSV reporter refuses benchmarks whose counters differ.
  # Its reporter colours the console whatever the flags say: the colour codes are dropped.
  "$build/bench/json_bench" --benchmark_color=false 2>&1 | sed 's/\x1b\[[0-9;]*m//g' >"$work/json.txt" ||
    true
  awk '$1 ~ /^BM_/ { rate = ""; for (i = 2; i <= NF; i++) if ($i ~ /\/s$/) rate = $i
      printf "json,%s,real_time,%s,%s\n", $1, $2, $3
      if (rate != "") printf "json,%s,throughput,%s,bytes/s\n", $1, rate }' "$work/json.txt" >>"$csv"
  touch "$work/json.csv"
fi

# --- the table --------------------------------------------------------------------------------------
stamp="$(date -u +%Y%m%dT%H%M%SZ)"
md="$work/results.md"
{
  echo "# fiscal-bridge benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
  if ((only_com)); then
    echo "$cores cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) RAM," \
      "load average $(cut -d' ' -f1-3 /proc/loadavg); COM jobs only;" \
      "service $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')."
  else
  echo "$cores cores, $(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) RAM;" \
    "wrk ${seconds} s per run, median of $rounds rounds; service $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?');" \
    "$(nginx -v 2>&1 | sed 's/.*: //')."
  fi
  echo
  if ((!only_com)); then
  echo "## HTTP (one request per connection)"
  echo
  echo "| request | conns | service req/s | nginx req/s | ratio | service p50 ms | nginx p50 ms | service p99 ms | nginx p99 ms | p99 ratio | service non-2xx/errors |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  awk '
    { key = $1 " " $3; rps[key, $2] = $4; p50[key, $2] = $5; p99[key, $2] = $6; bad[key, $2] = $7 + $8
      if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
    END {
      for (i = 1; i <= n; i++) {
        split(order[i], k, " ")
        s = rps[order[i], "service"]; g = rps[order[i], "nginx"]
        ps = p99[order[i], "service"]; pg = p99[order[i], "nginx"]
        name = k[1] == "version" ? "GET version" : "POST cleanup"
        printf "| %s | %s | %.0f | %.0f | %.2f | %.3f | %.3f | %.3f | %.3f | %.2f | %d |\n", name, k[2], s, g,
          (g > 0 ? s / g : 0), p50[order[i], "service"], p50[order[i], "nginx"], ps, pg, (pg > 0 ? ps / pg : 0),
          bad[order[i], "service"]
      } }' "$work/http-median.txt"
  echo
  echo "## The log's cost (32 connections, the same service with LogFile set)"
  echo
  echo "| request | service req/s | with LogFile req/s | ratio | log lines written |"
  echo "|---|---:|---:|---:|---:|"
  awk -v lines="$(wc -l <"$logged_dir/service.log")" '
    $3 == 32 { rps[$1, $2] = $4; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    END { for (i = 1; i <= n; i++) { t = order[i]; s = rps[t, "service"]; l = rps[t, "logged"]
      printf "| %s | %.0f | %.0f | %.2f | %s |\n", (t == "version" ? "GET version" : "POST cleanup"), s, l,
        (s > 0 ? l / s : 0), (i == 1 ? lines : "") } }' "$work/http-median.txt"
  echo
  keyed_table
  echo
  echo "## Large media (10 MiB, median of $repeats)"
  echo
  echo "| case | service ms | cp ms | ratio | service peak RSS MB | peak / medium size |"
  echo "|---|---:|---:|---:|---:|---:|"
  awk -v size="$medium_size" '{ printf "| %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", $1, $2 * 1000, $3 * 1000,
    ($3 > 0 ? $2 / $3 : 0), $4 / 1024, $4 * 1024 / size }' "$work/media.txt"
  echo
  fi
  if ((!only_com)); then
  requests_table
  echo
  fi
  echo "## COM jobs"
  echo
  echo "| measurement | printer host (default) | in the service (PrinterIsolation=false) |"
  echo "|---|---:|---:|"
  awk '{ rate[$1] = $2; t[$1] = $3 }
    END { printf "| COM job of %d lines through the simulator | %.0f lines/s (%.0f ms) | %.0f lines/s (%.0f ms) |\n",
      n, rate["host"], t["host"] * 1000, rate["in_process"], t["in_process"] * 1000 }' n="$com_lines" "$work/com.txt"
  echo "| 10-line receipt, median of $receipts | $receipt_host ms (+$receipt_extra ms) | $receipt_in ms |"
  if ((!only_com)); then
  echo
  echo "## Memory"
  echo
  echo "| measurement | value |"
  echo "|---|---:|"
  echo "| resident memory idle (started, one worker waiting) | $(mb "$idle_rss_kb") MB |"
  echo "| resident memory idle after the HTTP runs | $(mb "$idle_after_kb") MB |"
  echo "| resident memory with 256 connections open ($open_threads threads) | $(mb "$open_rss_kb") MB |"
  fi
  if [[ -e $work/json.csv ]]; then
    echo
    echo "## JSON (10 MB of media items)"
    echo
    echo "| benchmark | time | throughput |"
    echo "|---|---:|---:|"
    awk -F, '$1 == "json" && $3 == "real_time" { t[$2] = $4 " " $5; o[++n] = $2 }
      $1 == "json" && $3 == "throughput" { r[$2] = $4 }
      END { for (i = 1; i <= n; i++) printf "| %s | %s | %s |\n", o[i], t[o[i]], r[o[i]] }' "$csv"
    echo
    awk '/ ratio [0-9]/ { print "- " $0 }' "$work/json.txt"
  fi
  echo
  echo "## Targets"
  echo
  awk -v extra="$receipt_extra" 'BEGIN {
    printf "- A 10-line receipt at most 10 ms slower with a printer host than in the service: **%s** (+%.2f ms)\n",
      (extra <= 10 ? "met" : "missed"), extra }'
  if ((!only_com)); then
  awk -v idle="$idle_rss_kb" -v size="$medium_size" -v media="$work/media.txt" '
    BEGIN { ok = "met"; }
    { key = $1 " " $3; rps[key, $2] = $4; p99[key, $2] = $6; if (!(key in seen)) { seen[key] = 1; order[++n] = key } }
    END {
      tp = "met"; lat = "met"; detail_tp = ""; detail_lat = ""
      for (i = 1; i <= n; i++) {
        r = rps[order[i], "service"] / rps[order[i], "nginx"]
        l = p99[order[i], "service"] / p99[order[i], "nginx"]
        if (r < 0.8) { tp = "missed"; detail_tp = detail_tp " " order[i] sprintf(" (%.2f)", r) }
        if (l > 1.5) { lat = "missed"; detail_lat = detail_lat " " order[i] sprintf(" (%.2f)", l) }
      }
      print "- Throughput at least 0.8 times nginx at every connection count: **" tp "**" detail_tp
      print "- p99 latency at most 1.5 times nginx: **" lat "**" detail_lat
      while ((getline line < media) > 0) {
        split(line, f, " ")
        t = (f[2] / f[3] <= 5) ? "met" : "missed"
        m = (f[4] * 1024 <= 6 * size) ? "met" : "missed"
        printf "- %s within 5 times cp: **%s** (%.1f); peak memory at most 6 times the medium: **%s** (%.1f)\n",
          f[1], t, f[2] / f[3], m, f[4] * 1024 / size
      }
      printf "- Idle resident memory under 8 MB: **%s** (%.1f MB)\n", (idle < 8 * 1024 ? "met" : "missed"), idle / 1024
    }' "$work/http-median.txt"
  fi
} >"$md"

cp "$md" "$results/results.md"
cp "$csv" "$results/results.csv"
cp "$md" "$results/results-$stamp.md"
cp "$csv" "$results/results-$stamp.csv"
echo
cat "$md"
echo
echo "bench: written $results/results.md and $results/results.csv"
