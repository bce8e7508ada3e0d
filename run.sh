#!/usr/bin/env bash
# Sets up, builds (Release) and runs the service: ./run.sh [arguments], e.g. ./run.sh -start
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 >/dev/null
cmake --build build --target fiscal-bridge fiscal-printer-sim -j"$(nproc)"
exec build/fiscal-bridge "$@"
