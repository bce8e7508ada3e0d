#!/usr/bin/env bash
# Sets up, checks the sources' formatting (scripts/check-format.sh), builds and runs every test:
# the normal build, clang-tidy over its sources (scripts/tidy.sh) while its tests run, then a TLS
# scan of its program (scripts/tls-scan.sh), then AddressSanitizer with UndefinedBehaviorSanitizer,
# then ThreadSanitizer on the concurrency tests, then each fuzz target for 20 s on its corpus
# (fuzz/run.sh).
#
# Compiling takes the cores; most tests spend their time waiting (for the programs they start,
# time-outs, sockets). So each build's tests run while the next build compiles, and what only the
# tests need is installed while the first build compiles. Each stage's output is printed whole,
# in this order, and the stages' times at the end.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
# Twice as many tests as cores at a time: they mostly wait.
test_jobs=$((2 * jobs))

logs=$(mktemp -d)
declare -A stage_pid=() stage_start=()
times=()
# A stage still running when a build fails is ended with everything it started.
end_tree() { # pid
  local child
  for child in $(pgrep -P "$1"); do end_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${stage_pid[@]}"; do end_tree "$pid"; done
  rm -rf "$logs"
}
trap cleanup EXIT

started=$SECONDS
note_time() { # stage seconds
  times+=("$(printf '%-22s %4d s' "$1" "$2")")
}

# Runs a stage in the background; its output waits in a file until join_stage prints it.
start_stage() { # name command...
  local name=$1
  shift
  stage_start[$name]=$SECONDS
  # The stage's own end, for its time: it may end well before it is joined.
  (
    trap 'echo "$SECONDS" >"$logs/$name.end"' EXIT
    "$@"
  ) >"$logs/$name.log" 2>&1 &
  stage_pid[$name]=$!
}

# Waits for a background stage, prints its output, and fails when it failed.
join_stage() { # name
  local name=$1 status=0
  wait "${stage_pid[$name]}" || status=$?
  unset "stage_pid[$name]"
  echo "=== $name"
  cat "$logs/$name.log"
  note_time "$name" $(($(cat "$logs/$name.end") - stage_start[$name]))
  if ((status != 0)); then
    echo "=== $name failed" >&2
    exit "$status"
  fi
}

# Runs a stage in the foreground.
run_stage() { # name command...
  local name=$1 since=$SECONDS
  shift
  echo "=== $name"
  "$@"
  note_time "$name" $((SECONDS - since))
}

build() { # dir cmake-args... [-- build-args...]
  local dir=$1
  shift
  local cmake_args=() build_args=()
  while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  build_args=("$@")
  # A unity build: each target's sources are compiled as one file, so that the headers they share
  # (Asio, Beast, GoogleTest) are compiled once per target, not once per source. On two cores this
  # took the normal build from 210 s to 90 s (batches of 8 sources: 116 s, of 16: 98 s).
  cmake -S . -B "$dir" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 "${cmake_args[@]}" \
    >/dev/null
  # At the lowest priority: the tests that run meanwhile get the cores when they need them, so
  # that their time limits mean what they say.
  nice -n 19 cmake --build "$dir" -j"$jobs" "${build_args[@]}"
}

run_tests() { # dir ctest-args...
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j"$test_jobs" "$@"
}

normal_tests() {
  run_tests build
  echo "=== tls-scan"
  bash scripts/tls-scan.sh build/fiscal-bridge
}

# The crash test's kills are fewer here: each start of the sanitized program costs several times
# more. The browser test runs in the normal build only.
asan_tests() {
  export FB_CRASH_KILLS=50
  run_tests build-asan -LE browser
}

run_stage setup bash scripts/setup.sh build
# Formatting first: it takes a second, and a difference fails the run before anything is built.
run_stage format bash scripts/check-format.sh
start_stage setup-tests bash scripts/setup.sh tests

# Each build builds only what its tests run: no benchmarks (bench/run.sh builds its own), and under
# ThreadSanitizer only the test programs with concurrency tests. Debug information is line tables
# only (-g1): reports and stack traces need no more (function, file, line), and full debug
# information takes about twice as long to compile.
run_stage build build build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DFB_BENCHMARKS=OFF
join_stage setup-tests

start_stage tests normal_tests
# clang-tidy needs the build's compile_commands.json, not its objects; it takes the cores while the
# tests wait, at a priority between theirs and the compiles'.
run_stage tidy bash scripts/tidy.sh build
run_stage build-asan build build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DFB_SANITIZE=address -DFB_BENCHMARKS=OFF
join_stage tests

start_stage tests-asan asan_tests
run_stage build-tsan build build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DFB_SANITIZE=thread -DFB_BENCHMARKS=OFF \
  -- --target concurrency_tests
join_stage tests-asan

# A sanitized process that ends with more than one thread (a printer host with its watch of the
# service) otherwise sleeps a second on its way out, and the tests that time how a printer library's
# exit is reported would see a host that does not answer.
tsan_tests() {
  export TSAN_OPTIONS=atexit_sleep_ms=0
  run_tests build-tsan -L concurrency
}

start_stage tests-tsan tsan_tests
run_stage build-fuzz nice -n 19 bash fuzz/run.sh 0
join_stage tests-tsan
run_stage fuzz bash fuzz/run.sh 20

echo "=== times (each stage in the background follows the one it ran beside)"
printf '%s\n' "${times[@]}"
printf '%-22s %4d s\n' total $((SECONDS - started))
