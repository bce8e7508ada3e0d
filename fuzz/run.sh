#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz, or $FB_FUZZ_BUILD) and runs each one for
# SECONDS on its corpus: first every kept crash input (fuzz/regressions/<target>/), then fuzzing
# from the seeds (fuzz/seeds/<target>/, the tests' JSONTestSuite files for the JSON reader). New
# corpus entries stay in the build folder. As many targets run at once as there are cores (each is
# one process on one core), so that ./test.sh's 20 s each take 20 s per core, not per target.
# Exits non-zero when any target finds something.
#   fuzz/run.sh [SECONDS] [TARGET...]     (SECONDS 0: only build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
build=$(realpath -m "${FB_FUZZ_BUILD:-build-fuzz}")

# Line tables only (-g1): a finding's stack trace needs no more, and it compiles in half the time.
# A unity build, as test.sh's builds: each target's sources as one file.
CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
targets=("$@")
build_args=(--target "${targets[@]}")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
  # All of them: one build of the default target, which builds them side by side; several
  # --target arguments are built one after another.
  build_args=()
fi
cmake --build "$build" -j2 "${build_args[@]}"
((seconds > 0)) || exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target; its report goes to $build/<name>.report, printed when it ends.
fuzz_target() { # target
  local target=$1 name=${1%_fuzz}
  local binary=$build/$target corpus=$build/corpus/$name findings=$build/findings/$name
  local log=$build/$name.log
  mkdir -p "$corpus" "$findings"
  if [[ -d fuzz/regressions/$name ]] && compgen -G "fuzz/regressions/$name/*" >/dev/null; then
    echo "=== $target: kept crash inputs"
    if ! "$binary" "$root"/fuzz/regressions/$name/* >"$log" 2>&1; then
      tail -n 40 "$log"
      echo "=== $target: FINDING among the kept crash inputs (fuzz/regressions/$name/)"
      return 1
    fi
    tail -n 2 "$log"
  fi
  local seeds=()
  # Absolute paths: the request target works in a temporary folder of its own.
  [[ -d fuzz/seeds/$name ]] && seeds+=("$root/fuzz/seeds/$name")
  [[ $name == json ]] && seeds+=("$root/tests/data/JSONTestSuite/test_parsing")
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
                 -print_final_stats=1 -artifact_prefix="$findings/")
  [[ -f fuzz/$name.dict ]] && options+=(-dict="$root/fuzz/$name.dict")
  echo "=== $target: ${seconds}s"
  if ! "$binary" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 40 "$log"
    echo "=== $target: FINDING, input kept in $findings/"
    return 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  echo "    ${runs:-0} executions, corpus $(ls "$corpus" | wc -l) entries"
  echo "runs ${runs:-0}"
}

# Up to one target per core at a time; each report is printed whole when its target ends.
slots=$(nproc)
declare -A running=()  # pid -> target
status=0
total_runs=0
finish_one() {
  local pid target pid_status
  wait -n -p pid "${!running[@]}" && pid_status=0 || pid_status=$?
  target=${running[$pid]}
  unset "running[$pid]"
  grep -v '^runs ' "$build/${target%_fuzz}.report" || true
  if ((pid_status != 0)); then
    status=1
  else
    total_runs=$((total_runs + $(sed -n 's/^runs //p' "$build/${target%_fuzz}.report")))
  fi
}
for target in "${targets[@]}"; do
  while ((${#running[@]} >= slots)); do finish_one; done
  fuzz_target "$target" >"$build/${target%_fuzz}.report" 2>&1 &
  running[$!]=$target
done
while ((${#running[@]})); do finish_one; done
if ((status != 0)); then
  echo "=== a target found something: see above" >&2
  exit 1
fi
echo "=== all targets: $total_runs executions, no finding"
