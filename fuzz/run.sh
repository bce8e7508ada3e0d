#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz, or $FB_FUZZ_BUILD) and runs each one for
# SECONDS on its corpus: first every kept crash input (fuzz/regressions/<target>/), then fuzzing
# from the seeds (fuzz/seeds/<target>/, the tests' JSONTestSuite files for the JSON reader). New
# corpus entries stay in the build folder. Exits non-zero on the first finding.
#   fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
build=$(realpath -m "${FB_FUZZ_BUILD:-build-fuzz}")

CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" -j2 --target "${targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
total_runs=0
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  binary=$build/$target
  corpus=$build/corpus/$name
  findings=$build/findings/$name
  mkdir -p "$corpus" "$findings"
  if [[ -d fuzz/regressions/$name ]] && compgen -G "fuzz/regressions/$name/*" >/dev/null; then
    echo "=== $target: kept crash inputs"
    "$binary" "$root"/fuzz/regressions/$name/* 2>&1 | tail -n 2
  fi
  seeds=()
  # Absolute paths: the request target works in a temporary folder of its own.
  [[ -d fuzz/seeds/$name ]] && seeds+=("$root/fuzz/seeds/$name")
  [[ $name == json ]] && seeds+=("$root/tests/data/JSONTestSuite/test_parsing")
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
           -print_final_stats=1 -artifact_prefix="$findings/")
  [[ -f fuzz/$name.dict ]] && options+=(-dict="$root/fuzz/$name.dict")
  echo "=== $target: ${seconds}s"
  log=$build/$name.log
  if ! "$binary" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "=== $target: FINDING, input kept in $findings/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "    ${runs:-0} executions, corpus $(ls "$corpus" | wc -l) entries"
  total_runs=$((total_runs + ${runs:-0}))
done
echo "=== all targets: $total_runs executions, no finding"
