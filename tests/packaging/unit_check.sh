#!/usr/bin/env bash
# Checks the systemd unit offline, without a running systemd: it verifies without a warning (with
# ExecStart pointed at the built program, since /opt/fiscal-bridge need not exist here), its
# exposure stays at most 1.5 of 10, and it keeps the settings that the service's safety rests on.
# Usage: unit_check.sh <packaging folder> <built fiscal-bridge>
set -euo pipefail
packaging=$1 program=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

unit=$work/fiscal-bridge.service
sed "s|^ExecStart=/opt/fiscal-bridge/fiscal-bridge |ExecStart=$program |" \
  "$packaging/fiscal-bridge.service" > "$unit"
grep -q "^ExecStart=$program --service$" "$unit" || fail "ExecStart is not /opt/fiscal-bridge/fiscal-bridge --service"

if ! out=$(cd "$work" && systemd-analyze verify --man=no fiscal-bridge.service 2>&1) || [[ -n $out ]]; then
  fail "systemd-analyze verify: $out"
fi

security=$(cd "$work" && systemd-analyze security --offline=true fiscal-bridge.service 2>&1) || true
echo "${security##*$'\n'}"
(cd "$work" && systemd-analyze security --offline=true --threshold=15 fiscal-bridge.service \
  >/dev/null 2>&1) || fail "exposure above 1.5: ${security##*$'\n'}"

# What the service needs and what it must never get back; each line exactly as in the unit.
required=(
  "Restart=always"
  "User=fiscal-bridge"
  "SupplementaryGroups=dialout"
  "ProtectSystem=strict"
  "ReadWritePaths=/var/lib/fiscal-bridge -/srv/fiscal-bridge"
  "ProtectHome=yes"
  "PrivateTmp=yes"
  "NoExecPaths=/"
  "ExecPaths=/opt/fiscal-bridge /usr/lib -/usr/lib64"
  "DevicePolicy=closed"
  "DeviceAllow=char-ttyS rw"
  "DeviceAllow=char-ttyUSB rw"
  "IPAddressDeny=any"
  "IPAddressAllow=localhost"
)
for line in "${required[@]}"; do
  grep -qxF "$line" "$unit" || fail "missing: $line"
done
# Settings that would hide the serial ports or the dialout group from the service.
for line in "PrivateDevices=yes" "PrivateUsers=yes" "PrivateNetwork=yes"; do
  grep -qxF "$line" "$unit" && fail "breaks the service: $line"
done
# The tmpfiles entry makes the media folder that ReadWritePaths names.
grep -q "^d /srv/fiscal-bridge 2770 fiscal-bridge fiscal-bridge " "$packaging/fiscal-bridge.tmpfiles" ||
  fail "fiscal-bridge.tmpfiles does not make /srv/fiscal-bridge"

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "unit checks passed"
