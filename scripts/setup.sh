#!/usr/bin/env bash
# Installs, from Debian's packages and only where missing, what the build, the tests and the
# benchmarks need. Idempotent; quick when nothing is missing.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libboost-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
