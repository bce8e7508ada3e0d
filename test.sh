#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then a TLS scan of its program
# (scripts/tls-scan.sh), then AddressSanitizer with UndefinedBehaviorSanitizer, then
# ThreadSanitizer on the concurrency tests, then each fuzz target for 20 s on its corpus
# (fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
jobs=$(nproc)

run_suite() { # build-dir cmake-args... -- ctest-args...
  local dir=$1; shift
  local cmake_args=() ctest_args=()
  while (($#)) && [[ $1 != -- ]]; do cmake_args+=("$1"); shift; done
  (($#)) && shift
  ctest_args=("$@")
  echo "=== $dir"
  cmake -S . -B "$dir" "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${ctest_args[@]}"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== tls-scan"
bash scripts/tls-scan.sh build/fiscal-bridge
# The crash test's kills are fewer here: each start of the sanitized program costs several times more.
FB_CRASH_KILLS=50 run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DFB_SANITIZE=address -- -LE browser
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFB_SANITIZE=thread -- -L concurrency
echo "=== build-fuzz"
bash fuzz/run.sh 20
