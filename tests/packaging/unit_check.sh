#!/usr/bin/env bash
# Checks the systemd unit offline, without a running systemd: it verifies without a warning (with
# ExecStart pointed at the built program, since /opt/fiscal-bridge need not exist here), its
# exposure stays at most 1.5 of 10, it keeps the settings that the service's safety rests on, and
# it lets the service run its printer hosts: the host is installed where code may run, and every
# system call that the program and its printer hosts make for print jobs (traced with strace) is
# one that the unit's SystemCallFilter allows, with no memory both writable and executable.
# Usage: unit_check.sh <packaging folder> <built fiscal-bridge> <built printer simulator>
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/service.sh"
packaging=$1 program=$2 simulator=$(realpath "$3")
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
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

# The printer host is installed beside the program, in a folder from which code may run.
grep -q "^#   install -m 0755 build/fiscal-printer-host /opt/fiscal-bridge/$" "$unit" ||
  fail "the unit's install steps do not put fiscal-printer-host into /opt/fiscal-bridge"

# --- the system calls of print jobs through printer hosts, against the unit's filter ------------
# Each SystemCallFilter line allows its sets, or denies them after "~"; systemd-analyze names a
# set's members, sets among them. The calls that systemd always permits come on top.
expand_sets() { # names...
  local name
  for name in "$@"; do
    if [[ $name == @* ]]; then
      systemd-analyze syscall-filter --no-pager "$name" | tail -n +2 | sed 's/^ *//' |
        grep -v -e '^#' -e '^$' | while read -r member; do expand_sets "$member"; done
    else
      echo "$name"
    fi
  done
}
allowed=$work/allowed denied=$work/denied
printf '%s\n' execve exit exit_group getrlimit rt_sigreturn sigreturn >"$allowed"
: >"$denied"
while IFS= read -r filter; do
  if [[ $filter == "~"* ]]; then
    read -ra sets <<<"${filter#"~"}"
    expand_sets "${sets[@]}" >>"$denied"
  else
    read -ra sets <<<"$filter"
    expand_sets "${sets[@]}" >>"$allowed"
  fi
done < <(sed -n 's/^SystemCallFilter=//p' "$unit")
grep -qx "clone3" "$allowed" || fail "the unit's SystemCallFilter could not be read (no clone3)"

# The program and its printer host, copied as installed, under strace, serve two receipts and a
# refused line through the printer simulator, then stop with SIGTERM.
if ! command -v strace >/dev/null; then
  fail "strace is missing (scripts/setup.sh installs it)"
elif ! trace_error=$(strace -qq -o /dev/null true 2>&1); then
  # A container that forbids ptrace: the unit's other checks still hold.
  echo "unit_check: system calls not checked, this machine forbids tracing: $trace_error"
else
  cp "$program" "$work/fiscal-bridge"
  cp "$(dirname "$program")/fiscal-printer-host" "$work/"
  launch() {
    FISCAL_PRINTER_SIM_JOURNAL="$work/journal.log" \
      exec strace -f -qq -o "$work/trace" ./fiscal-bridge --service >"$work/service.out" 2>&1
  }
  if start_service_on_free_port "$work" http 10 launch; then
    port=$service_port pid=$service_pid
  fi
  if [[ -z $pid ]]; then
    fail "the program did not start under strace: $(cat "$work/service.out")"
  else
    for content in 'SReceipt\r\nTCoffee 2.50' 'STotal 2.50' 'TFAIL paper'; do
      curl -s -u any:thing -o /dev/null "http://127.0.0.1:$port/VIRAD/api/fiscPrinterRequest" \
        -d '{"dll":"'"$simulator"'","mediaRequests":[{"mediaName":"COM1","mediaContent":"'"$content"'"}]}'
    done
    # strace's own process ends with the program's; the program's id is its child's.
    kill -TERM "$(pgrep -P "$pid" -x fiscal-bridge)" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    hosts=$(grep -c 'execve("[^"]*fiscal-printer-host"' "$work/trace" || true)
    lines=$(wc -l <"$work/journal.log" 2>/dev/null || echo 0)
    ((hosts >= 3 && lines >= 3)) ||
      fail "the print jobs did not run in printer hosts ($hosts started, $lines lines printed)"
    calls=$(sed -E 's/^[0-9]+ +//' "$work/trace" | grep -oE '^[a-z_][a-z0-9_]*\(' | tr -d '(' |
      sort -u)
    for call in $calls; do
      if ! grep -qx "$call" "$allowed" || grep -qx "$call" "$denied"; then
        fail "SystemCallFilter refuses $call, which the program or its printer host makes"
      fi
    done
    if grep -E '^[0-9]+ +(mmap|mprotect|pkey_mprotect)\(.*PROT_WRITE\|PROT_EXEC' "$work/trace"; then
      fail "memory both writable and executable, which MemoryDenyWriteExecute refuses"
    fi
  fi
fi

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "unit checks passed"
