#!/usr/bin/env bash
# Installs, from Debian's packages and only where missing, what the build, the tests and the
# benchmarks need. Idempotent; quick when nothing is missing.
#   scripts/setup.sh [build|tests|all]    (all: the default)
# "build" is what building takes; "tests" what only the tests take, which test.sh installs while
# the first build compiles.
set -euo pipefail
part=${1:-all}
[[ $part == @(build|tests|all) ]] || { echo "usage: scripts/setup.sh [build|tests|all]" >&2; exit 2; }

build_packages=(
  cmake g++ make pkg-config
  clang-format    # test.sh's first check (scripts/check-format.sh)
  libboost-dev libssl-dev openssl
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
)
test_packages=(
  curl
  chromium
  firefox-esr     # tests/browser/local-network.test.mjs, over WebDriver BiDi
  testssl.sh jq   # scripts/tls-scan.sh
  systemd         # systemd-analyze, for the unit's offline check (no systemd needs to run)
  strace          # the same check traces the system calls of print jobs in printer hosts
  clang libclang-rt-14-dev
  clang-tidy      # scripts/tidy.sh (with jq)
  dpkg-dev lintian  # scripts/build-deb.sh and the package's check
  debootstrap     # the Debian 12 root that the package's check installs it into
  prometheus      # promtool and the server that tests/e2e/metrics_test.cpp scrapes the service with
)
packages=()
[[ $part == tests ]] || packages+=("${build_packages[@]}")
[[ $part == build ]] || packages+=("${test_packages[@]}")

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

[[ $part == build ]] && exit 0

# The browser tests (tests/browser) drive Debian's Chromium and Firefox ESR through playwright-core
# from npm's registry; no browser is downloaded. Installed once, when node_modules is missing.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "setup: installing nodejs npm"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [[ ! -d $browser_tests/node_modules ]]; then
  echo "setup: installing the browser test's Node packages"
  (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
fi
