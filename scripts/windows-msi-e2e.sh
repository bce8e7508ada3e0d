#!/usr/bin/env bash
# The installer under wine64: a silent install with properties, an upgrade and an uninstall.
#   scripts/windows-msi-e2e.sh <64-bit Windows build folder>
# Builds two installers (scripts/build-msi.sh; the second one newer), then checks: "msiexec /i ...
# /qn" with PORT, ALLOWEDORIGINS and HTTPS=1 puts program, printer hosts and diagnostic page in
# place, writes the settings from the properties with a local certificate named in them and its
# authority among the trusted roots, registers the service and starts it, which answers over HTTPS
# to a client trusting that authority; an upgrade with other properties keeps the settings file as
# it was and runs the service again; uninstalling removes program and service and keeps settings,
# certificates and log. WINEPREFIX as set by the caller (test-windows.sh), or the build's own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
wine=/usr/lib/wine/wine64
export WINEPREFIX=${WINEPREFIX:-$build/wine} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work="$build/msi-e2e"
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok:   $*"; }
expect_eq() { # what actual expected
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1"$'\n'"  got:      $2"$'\n'"  expected: $3"; fi
}
expect_in() { # what haystack needle
  if [[ $2 == *"$3"* ]]; then pass "$1"; else fail "$1: no \"$3\" in"$'\n'"$2"; fi
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

rm -rf "$work"
mkdir -p "$work"
bash "$root/scripts/build-msi.sh" "$build" "$work/fiscal-bridge.msi" >/dev/null
FB_MSI_VERSION=1.0.1 bash "$root/scripts/build-msi.sh" "$build" "$work/fiscal-bridge-1.0.1.msi" >/dev/null
pass "wixl built the installers ($(stat -c %s "$work/fiscal-bridge.msi") bytes)"

installed="$WINEPREFIX/drive_c/Program Files/fiscal-bridge"
key='HKLM\System\CurrentControlSet\Services\fiscal-bridge'
sc() { "$wine" sc "$@" 2>&1 | tr -d '\r'; }
service_state() { sc query fiscal-bridge | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
wait_state() { # state
  for _ in $(seq 150); do [[ $(service_state) == "$1" ]] && return 0; sleep 0.2; done
  return 1
}
msiexec() { # arguments...: msiexec's exit code, its log in $work/msiexec.log
  local code=0
  (cd "$work" && "$wine" msiexec "$@" /qn /l*v msiexec.log >/dev/null 2>&1) || code=$?
  echo "$code"
}
https_version() { # port: the answer to a client that trusts the installed authority only
  for _ in $(seq 75); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" 2>/dev/null
    [[ $? == 7 ]] || break  # 7: nothing listens yet
    sleep 0.2
  done
  curl -s -u any:thing --cacert "$installed/fiscal-bridge-ca.crt" -H 'Origin: https://pos.example.com' \
    "https://localhost:$1/VIRAD/api/version" 2>&1 || true
}
settings() { tr -d '\000\r' < "$installed/fiscal-bridge.ini"; }

# What an earlier broken run may have left.
"$wine" msiexec /x "$work/fiscal-bridge-1.0.1.msi" /qn >/dev/null 2>&1 || true
"$wine" sc stop fiscal-bridge >/dev/null 2>&1 || true
"$wine" sc delete fiscal-bridge >/dev/null 2>&1 || true
rm -rf "$installed"

port=$(free_port)
echo "=== msiexec /i under wine64 (port $port)"
expect_eq "silent install with properties" \
  "$(msiexec /i fiscal-bridge.msi PORT="$port" ALLOWEDORIGINS=https://pos.example.com HTTPS=1)" 0
for file in fiscal-bridge.exe fiscal-printer-host32.exe fiscal-printer-host64.exe web/index.html; do
  if cmp -s "$installed/$file" "$( [[ $file == web/* ]] && echo "$root/$file" || echo "$build/$file")"; then
    pass "installed: $file"
  else
    fail "installed: $file"
  fi
done
current=$(settings)
expect_in "settings: the port" "$current" "Port=$port"
expect_in "settings: Bind defaults to 127.0.0.1" "$current" "Bind=127.0.0.1"
expect_in "settings: the allowed origins" "$current" "AllowedOrigins=https://pos.example.com"
expect_in "settings: HTTPS" "$current" "Https=true"
expect_in "settings: the local certificate" "$current" "certificateFileName=fiscal-bridge.crt"
expect_in "settings: its key" "$current" "privateKeyFileName=fiscal-bridge.key"
expect_eq "the only private key is the server's" \
  "$(grep -l 'BEGIN PRIVATE KEY' "$installed"/* 2>/dev/null | grep -v '\.exe$' | xargs -rd '\n' -n1 basename)" \
  "fiscal-bridge.key"
# The authority among the machine's trusted roots: stored under its SHA-1 thumbprint.
thumbprint=$(openssl x509 -noout -fingerprint -sha1 -in "$installed/fiscal-bridge-ca.crt" |
  sed 's/.*=//; s/://g')
expect_in "the authority among the trusted roots" \
  "$("$wine" reg query 'HKLM\Software\Microsoft\SystemCertificates\ROOT\Certificates' 2>&1 | tr -d '\r')" \
  "$thumbprint"
registry=$("$wine" reg query "$key" 2>&1 | tr -d '\r')
expect_in "the service is registered to start with the computer" "$registry" "Start    REG_DWORD    0x2"
expect_in "... running the installed program" "$registry" \
  'ImagePath    REG_SZ    "C:\Program Files\fiscal-bridge\fiscal-bridge.exe" --service'
if wait_state RUNNING; then pass "the installer started the service"; else fail "the service runs: $(sc query fiscal-bridge)"; fi
expect_eq "the service answers over HTTPS, trusted" "$(https_version "$port")" '{"version":"1.0"}'

echo "=== upgrade"
printf '; kept by the upgrade\r\n' >> "$installed/fiscal-bridge.ini"
before=$(settings)
other_port=$(free_port)
expect_eq "a newer installer with other properties" \
  "$(msiexec /i fiscal-bridge-1.0.1.msi PORT="$other_port" HTTPS=0)" 0
expect_eq "the upgrade keeps the settings file as it was" "$(settings)" "$before"
expect_in "... with the new program" "$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>&1 | tr -d '\r')" "1.0.1"
if wait_state RUNNING; then pass "the service runs after the upgrade"; else fail "the service after the upgrade: $(sc query fiscal-bridge)"; fi
expect_eq "... on the kept settings" "$(https_version "$port")" '{"version":"1.0"}'
expect_in "the service logs beside the program" "$(cat "$installed/fiscal-bridge.log" 2>/dev/null)" \
  "GET /VIRAD/api/version 200"

echo "=== uninstall"
expect_eq "msiexec /x" "$(msiexec /x fiscal-bridge-1.0.1.msi)" 0
for file in fiscal-bridge.exe fiscal-printer-host32.exe fiscal-printer-host64.exe web/index.html; do
  [[ ! -e $installed/$file ]] && pass "removed: $file" || fail "left: $file"
done
expect_in "the service is removed" "$("$wine" reg query "$key" 2>&1 | tr -d '\r')" "Unable to find"
expect_eq "nothing listens" "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/" || true)" "000"
for file in fiscal-bridge.ini fiscal-bridge.log fiscal-bridge.crt fiscal-bridge.key fiscal-bridge-ca.crt; do
  [[ -f $installed/$file ]] && pass "kept: $file" || fail "removed: $file"
done

if ((failures)); then
  echo "=== installer: $failures failed"
  exit 1
fi
echo "=== installer: all passed"
