#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then a TLS scan of its program
# (scripts/tls-scan.sh), then AddressSanitizer with UndefinedBehaviorSanitizer, then
# ThreadSanitizer on the concurrency tests, then each fuzz target for 20 s on its corpus
# (fuzz/run.sh).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
jobs=$(nproc)

run_suite() { # build-dir cmake-args... [-- build-args...] [--- ctest-args...]
  local dir=$1; shift
  local cmake_args=() build_args=() ctest_args=()
  while (($#)) && [[ $1 != -- && $1 != --- ]]; do cmake_args+=("$1"); shift; done
  if (($#)) && [[ $1 == -- ]]; then
    shift
    while (($#)) && [[ $1 != --- ]]; do build_args+=("$1"); shift; done
  fi
  (($#)) && shift
  ctest_args=("$@")
  echo "=== $dir"
  cmake -S . -B "$dir" "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j"$jobs" "${build_args[@]}"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "${ctest_args[@]}"
}

# Each build builds only what its tests run: no benchmarks (bench/run.sh builds its own), and under
# ThreadSanitizer only the test programs with concurrency tests, at -O1 with line tables only
# (-g1): its reports need no more (function, file, line), and -O2 -g takes about 1.6 times as long
# to compile.
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFB_BENCHMARKS=OFF
echo "=== tls-scan"
bash scripts/tls-scan.sh build/fiscal-bridge
# The crash test's kills are fewer here: each start of the sanitized program costs several times more.
FB_CRASH_KILLS=50 run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DFB_SANITIZE=address \
  -DFB_BENCHMARKS=OFF --- -LE browser
run_suite build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DFB_SANITIZE=thread -DFB_BENCHMARKS=OFF -- --target concurrency_tests --- -L concurrency
echo "=== build-fuzz"
bash fuzz/run.sh 20
