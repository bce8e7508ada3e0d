#!/usr/bin/env bash
# The installer under wine: a silent install with properties, a failed install and its retry,
# another build of the same version, an upgrade, a refused downgrade, uninstalling and installing
# again.
#   scripts/windows-msi-e2e.sh <Windows build folder> [wine loader]
# The build folder's width chooses the installer (scripts/build-msi.sh): build-win64 under wine64
# (the default loader), build-win32 under wine's 32-bit loader. Builds three installers, two
# builds of this version and a newer one, then checks:
# - each installer is versioned <project version>.<commit count> unless FB_MSI_VERSION says else;
# - an install whose service cannot start (its PORT taken) fails, and its rollback removes the
#   settings file and the service it created; so does one with HTTPS=yes, its log saying why; the retry with another PORT, ALLOWEDORIGINS and HTTPS=true puts the
#   stripped programs and the diagnostic page in place, writes the settings with a local
#   certificate named in them and its authority among the trusted roots, registers the service and
#   starts it, which answers over HTTPS on the new port; the installer's log says which keys it
#   wrote and which it kept;
# - the other build of the same version, with a PORT, replaces the installed one (one entry among
#   the installed programs), writes that port and keeps the other keys and a comment;
# - a newer version replaces it without properties, keeping the file as it is; the older one is
#   refused then;
# - uninstalling removes program and service and keeps settings, certificates and log; installing
#   again with a PORT (and a fleet's METRICS, LOGFORMAT and LOGLABELS) writes them into the kept
#   file.
# WINEPREFIX as set by the caller (test-windows.sh), or the build's own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/service.sh"
build=$(cd "$1" && pwd)
wine=${2:-/usr/lib/wine/wine64}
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
expect_not_in() { # what haystack needle
  if [[ $2 != *"$3"* ]]; then pass "$1"; else fail "$1: \"$3\" in"$'\n'"$2"; fi
}

rm -rf "$work"
mkdir -p "$work"
project_version=$(sed -n 's/^project(fiscal_bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
commits=$(git -C "$root" rev-list --count HEAD 2>/dev/null || echo 0)
first=$(bash "$root/scripts/build-msi.sh" "$build")
mv "$first" "$work/"
first=$work/$(basename "$first")
second=$(bash "$root/scripts/build-msi.sh" "$build" "$work/same-version.msi")
newer_version=$project_version.$((commits + 1))
newer=$(FB_MSI_VERSION=$newer_version bash "$root/scripts/build-msi.sh" "$build" "$work/newer.msi")
arch=${first##*-}
arch=${arch%.msi}
pass "wixl built the installers ($(basename "$first"): $(stat -c %s "$first") bytes)"
product_property() { # msi property
  msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"
}
expect_eq "the version is the project's with the commit count" \
  "$(product_property "$first" ProductVersion)" "$project_version.$commits"
expect_eq "... the name says it" "$(basename "$first")" "fiscal-bridge-$project_version.$commits-$arch.msi"
if [[ $(product_property "$first" ProductCode) != "$(product_property "$second" ProductCode)" ]]; then
  pass "another build of the same version is another product"
else
  fail "two builds share the product code $(product_property "$first" ProductCode)"
fi

if [[ $arch == x64 ]]; then
  installed="$WINEPREFIX/drive_c/Program Files/fiscal-bridge"
  programs=(fiscal-bridge.exe fiscal-printer-host32.exe fiscal-printer-host64.exe)
else
  installed="$WINEPREFIX/drive_c/Program Files (x86)/fiscal-bridge"
  [[ -d $WINEPREFIX/drive_c/Program\ Files\ \(x86\) ]] || installed="$WINEPREFIX/drive_c/Program Files/fiscal-bridge"
  programs=(fiscal-bridge.exe fiscal-printer-host32.exe)
fi
key='HKLM\System\CurrentControlSet\Services\fiscal-bridge'
event_source='HKLM\System\CurrentControlSet\Services\EventLog\Application\fiscal-bridge'
sc() { "$wine" sc "$@" 2>&1 | tr -d '\r'; }
service_state() { sc query fiscal-bridge | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
wait_state() { # state
  for _ in $(seq 150); do [[ $(service_state) == "$1" ]] && return 0; sleep 0.2; done
  return 1
}
log=$work/msiexec.log
msiexec() { # arguments...: msiexec's exit code; its log in $log, kept as msiexec-N.log too
  local code=0 runs
  (cd "$work" && "$wine" msiexec "$@" /qn /l*v "$(basename "$log")" >/dev/null 2>&1) || code=$?
  runs=$(ls "$work"/msiexec-*.log 2>/dev/null | wc -l)
  cp "$log" "$work/msiexec-$((runs + 1)).log" 2>/dev/null || true
  echo "$code"
}
msi_log() { tr -d '\000\r' <"$log" 2>/dev/null || true; }
https_version() { # port: the answer to a client that trusts the installed authority only
  for _ in $(seq 75); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" 2>/dev/null
    [[ $? == 7 ]] || break  # 7: nothing listens yet
    sleep 0.2
  done
  curl -s -u any:thing --cacert "$installed/fiscal-bridge-ca.crt" -H 'Origin: https://pos.example.com' \
    "https://localhost:$1/VIRAD/api/version" 2>&1 || true
}
settings() { tr -d '\000\r' <"$installed/fiscal-bridge.ini" 2>/dev/null; }
# The product codes of the installed fiscal-bridge products, from the installed programs' list
# (both registry views, as a 32-bit product may stand in the other one).
installed_products() {
  local view
  for view in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' \
    'HKLM\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'; do
    "$wine" reg query "$view" /s 2>/dev/null | tr -d '\r' |
      awk '/^HKEY/ { key = $0; sub(/.*\\/, "", key) } /DisplayName +REG_SZ +fiscal-bridge$/ { print key }' ||
      true
  done | sort -u
}

# What an earlier broken run may have left.
for product in $(installed_products); do "$wine" msiexec /x "$product" /qn >/dev/null 2>&1 || true; done
"$wine" sc stop fiscal-bridge >/dev/null 2>&1 || true
"$wine" sc delete fiscal-bridge >/dev/null 2>&1 || true
rm -rf "$installed"

echo "=== msiexec /i with the PORT taken ($arch)"
taken=$(free_port)
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(300)' "$taken" &
taker=$!
for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$taken") 2>/dev/null && break; sleep 0.1; done
code=$(msiexec /i "$first" PORT="$taken")
kill "$taker" 2>/dev/null || true
wait "$taker" 2>/dev/null || true
# wine's msiexec ends with the installer's code, which Linux cuts to its low 8 bits.
if ((code == 1603 % 256 || code == 1627 % 256)); then
  pass "the install fails when the service cannot start (exit code $code)"
else
  fail "an install whose service cannot start: exit code $code (expected 1603 or 1627)"
fi
expect_in "... the log says which settings it wrote" "$(msi_log)" \
  "fiscal-bridge.ini created: wrote Port=$taken, Bind=127.0.0.1 (default), Https=false (default)."
[[ ! -e $installed/fiscal-bridge.ini ]] && pass "... and its rollback removed the settings file it created" ||
  fail "the failed install left its settings file:"$'\n'"$(settings)"
expect_in "... and the service it registered" "$("$wine" reg query "$key" 2>&1 | tr -d '\r')" "Unable to find"

code=$(msiexec /i "$first" PORT="$(free_port)" HTTPS=yes)
if ((code == 1603 % 256)); then pass "HTTPS=yes is refused (exit code $code)"; else fail "HTTPS=yes: exit code $code"; fi
expect_in "... the log says why" "$(msi_log)" '--https takes 1, 0, true or false, not "yes"'
[[ ! -e $installed/fiscal-bridge.ini ]] && pass "... and no settings file is left" ||
  fail "the refused install left a settings file:"$'\n'"$(settings)"

port=$(free_port)
echo "=== msiexec /i again, with another PORT (port $port)"
expect_eq "silent install with properties, HTTPS=true" \
  "$(msiexec /i "$first" PORT="$port" ALLOWEDORIGINS=https://pos.example.com HTTPS=true)" 0
for file in "${programs[@]}"; do
  headers=$(x86_64-w64-mingw32-objdump -h "$installed/$file" 2>&1)
  if [[ $headers == *.gnu_debuglink* && $headers != *.debug_info* ]] &&
    ((  $(stat -c %s "$installed/$file") < $(stat -c %s "$build/$file") )); then
    pass "installed: $file, stripped, its debug information in $(basename "$build")/$file.debug"
  else
    fail "installed: $file ($(stat -c %s "$installed/$file" 2>&1) bytes): not stripped or missing"
  fi
done
if cmp -s "$installed/web/index.html" "$root/web/index.html"; then pass "installed: web/index.html"; else fail "installed: web/index.html"; fi
if cmp -s "$installed/web/fiscal-bridge.js" "$root/web/fiscal-bridge.js"; then pass "installed: web/fiscal-bridge.js"; else fail "installed: web/fiscal-bridge.js"; fi
# ALLOWEDORIGINS also let those pages reach this computer without a prompt: the browsers' policies.
for policy in 'Chromium\LocalNetworkAccessAllowedForUrls' 'Google\Chrome\LoopbackNetworkAllowedForUrls' \
              'Microsoft\Edge\LoopbackNetworkAllowedForUrls'; do
  expect_in "browser policy $policy" "$("$wine" reg query "HKLM\\SOFTWARE\\Policies\\$policy" 2>&1 | tr -d '\r')" \
    "https://pos.example.com"
done
expect_in "browser policy Firefox SkipDomains" \
  "$("$wine" reg query 'HKLM\SOFTWARE\Policies\Mozilla\Firefox\LocalNetworkAccess\SkipDomains' 2>&1 | tr -d '\r')" \
  "pos.example.com"
current=$(settings)
expect_in "settings: the new port" "$current" "Port=$port"
expect_not_in "... not the failed one's" "$current" "Port=$taken"
expect_in "settings: Bind defaults to 127.0.0.1" "$current" "Bind=127.0.0.1"
expect_in "settings: the allowed origins" "$current" "AllowedOrigins=https://pos.example.com"
expect_in "settings: HTTPS=true" "$current" "Https=true"
expect_in "settings: the local certificate" "$current" "certificateFileName=fiscal-bridge.crt"
expect_in "settings: its key" "$current" "privateKeyFileName=fiscal-bridge.key"
expect_eq "the only private key is the server's" \
  "$(grep -l 'BEGIN PRIVATE KEY' "$installed"/* 2>/dev/null | grep -v '\.exe$' | xargs -rd '\n' -n1 basename)" \
  "fiscal-bridge.key"
expect_in "the log says which settings it wrote" "$(msi_log)" \
  "fiscal-bridge.ini created: wrote Port=$port, Bind=127.0.0.1 (default), AllowedOrigins=https://pos.example.com, Https=true."
expect_in "... and what the certificate step did" "$(msi_log)" "The authority is now among this computer's trusted roots."
# The authority among the machine's trusted roots: stored under its SHA-1 thumbprint.
thumbprint=$(openssl x509 -noout -fingerprint -sha1 -in "$installed/fiscal-bridge-ca.crt" |
  sed 's/.*=//; s/://g')
expect_in "the authority among the trusted roots" \
  "$("$wine" reg query 'HKLM\Software\Microsoft\SystemCertificates\ROOT\Certificates' 2>&1 | tr -d '\r')" \
  "$thumbprint"
registry=$("$wine" reg query "$key" 2>&1 | tr -d '\r')
expect_in "the service is registered to start with the computer" "$registry" "Start    REG_DWORD    0x2"
windows_folder='C:\'$(tr / '\\' <<<"${installed#*/drive_c/}")
expect_in "... running the installed program" "$registry" \
  "ImagePath    REG_SZ    \"$windows_folder\\fiscal-bridge.exe\" --service"
if wait_state RUNNING; then pass "the installer started the service"; else fail "the service runs: $(sc query fiscal-bridge)"; fi
expect_eq "the service answers over HTTPS on the new port, trusted" "$(https_version "$port")" '{"version":"1.0"}'

# The program's own files let in only the system, the administrators and the account that runs
# it: no entry for Everyone (WD), Users (BU) or Authenticated Users (AU). Under wine the list read
# back is the one wine derives from the file's mode (it keeps no access list of its own), so the
# entries that Program Files would give are what shows whether the file was made private.
access() { (cd "$build" && "$wine" print-file-access.exe "$@" 2>&1 | tr -d '\r'); }
expect_private() { # what file (under the program's folder)
  local list
  list=$(access "$windows_folder\\${2//\//\\}")
  if [[ $list == D:*"(A;;FA;;;SY)"* && ! $list =~ \;(WD|BU|AU)\) ]]; then
    pass "$1: $list"
  else
    fail "$1: $list"
  fi
}
# A request with a key opens the job journal beside the program (the service's current folder).
curl -s -o /dev/null -u any:thing --cacert "$installed/fiscal-bridge-ca.crt" \
  -H 'Origin: https://pos.example.com' -H 'Idempotency-Key: acl-1' \
  -d '{"mediaCleanup":[{"mediaName":"none.txt"}]}' "https://localhost:$port/VIRAD/api/fiscPrinterCleanup" || true
journal_files=()
for file in "$installed"/job-journal/*; do [[ -f $file ]] && journal_files+=("job-journal/${file##*/}"); done
expect_in "the journal's files are there" "${journal_files[*]:-none}" "job-journal/jobs.jsonl"
for file in fiscal-bridge.key fiscal-bridge.ini fiscal-bridge.crt fiscal-bridge-ca.crt fiscal-bridge.log \
  "${journal_files[@]}"; do
  expect_private "access list of $file" "$file"
done
# A file made by a program without a list of its own, for contrast: Program Files lets Everyone read.
printf 'x' >"$installed/not-private.txt"
expect_in "... where a file of no list of its own lets everyone read" \
  "$(access "$windows_folder\\not-private.txt")" ";;;WD)"
rm -f "$installed/not-private.txt"

echo "=== another build of the same version, with a PORT"
printf '; kept by the upgrade\r\n' >>"$installed/fiscal-bridge.ini"
# As an older version left them: readable by every user (under wine, by the file's mode).
chmod a+r "$installed/fiscal-bridge.ini" "$installed/fiscal-bridge.key"
same_port=$(free_port)
expect_eq "msiexec /i $(basename "$second") PORT=$same_port" "$(msiexec /i "$second" PORT="$same_port")" 0
current=$(settings)
expect_in "settings: the port given" "$current" "Port=$same_port"
for kept in "AllowedOrigins=https://pos.example.com" "Https=true" "certificateFileName=fiscal-bridge.crt" \
  "; kept by the upgrade"; do
  expect_in "settings: kept $kept" "$current" "$kept"
done
expect_in "the log says which keys it wrote and which it kept" "$(msi_log)" \
  "fiscal-bridge.ini exists: wrote Port=$same_port; kept Bind, AllowedOrigins, Https, certificateFileName, privateKeyFileName, Metrics, MetricsAllowFrom, LogFormat, LogLabels and the rest of the file as they are."
for file in fiscal-bridge.ini fiscal-bridge.key; do
  expect_private "the install gave the older $file its list" "$file"
done
products=$(installed_products)
expect_eq "one fiscal-bridge among the installed programs" "$(wc -l <<<"$products" | tr -d ' ')" 1
expect_eq "... the new build" "$products" "$(product_property "$second" ProductCode)"
if wait_state RUNNING; then pass "the service runs after the same-version install"; else fail "the service: $(sc query fiscal-bridge)"; fi
expect_eq "... on the port given" "$(https_version "$same_port")" '{"version":"1.0"}'

echo "=== upgrade to $newer_version, no properties"
before=$(settings)
expect_eq "msiexec /i $(basename "$newer")" "$(msiexec /i "$newer")" 0
expect_eq "the settings file stays as it was" "$(settings)" "$before"
expect_in "... the log says so" "$(msi_log)" "wrote nothing; kept Port, Bind, AllowedOrigins, Https"
expect_eq "one fiscal-bridge among the installed programs, the newer" "$(installed_products)" \
  "$(product_property "$newer" ProductCode)"
if wait_state RUNNING; then pass "the service runs after the upgrade"; else fail "the service after the upgrade: $(sc query fiscal-bridge)"; fi
expect_eq "... on the kept settings" "$(https_version "$same_port")" '{"version":"1.0"}'
expect_in "the service logs beside the program" "$(cat "$installed/fiscal-bridge.log" 2>/dev/null)" \
  "GET /VIRAD/api/version 200"
expect_in "the service's event log source is registered" \
  "$("$wine" reg query "$event_source" 2>&1 | tr -d '\r')" "EventCreate.exe"
code=$(msiexec /i "$first")
if [[ $code != 0 ]]; then pass "an older version is refused (exit code $code)"; else fail "the older version installed over the newer"; fi
expect_eq "... the newer stays" "$(installed_products)" "$(product_property "$newer" ProductCode)"

echo "=== uninstall"
expect_eq "msiexec /x" "$(msiexec /x "$newer")" 0
for file in "${programs[@]}" web/index.html web/fiscal-bridge.js; do
  [[ ! -e $installed/$file ]] && pass "removed: $file" || fail "left: $file"
done
expect_in "the service is removed" "$("$wine" reg query "$key" 2>&1 | tr -d '\r')" "Unable to find"
expect_in "... and its event log source" "$("$wine" reg query "$event_source" 2>&1 | tr -d '\r')" \
  "Unable to find"
expect_eq "nothing listens" "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$same_port/" || true)" "000"
expect_eq "nothing among the installed programs" "$(installed_products)" ""
for file in fiscal-bridge.ini fiscal-bridge.log fiscal-bridge.crt fiscal-bridge.key fiscal-bridge-ca.crt; do
  [[ -f $installed/$file ]] && pass "kept: $file" || fail "removed: $file"
done

echo "=== install again, with a PORT and a fleet's settings"
again_port=$(free_port)
expect_eq "msiexec /i with PORT=$again_port" "$(msiexec /i "$newer" PORT="$again_port" METRICS=1 \
  LOGFORMAT=json LOGLABELS=shop=12,till=3)" 0
current=$(settings)
expect_in "settings: the port given" "$current" "Port=$again_port"
for line in Metrics=true LogFormat=json LogLabels=shop=12,till=3; do
  expect_in "settings: $line" "$current" "$line"
done
expect_in "settings: the kept file's other keys" "$current" "AllowedOrigins=https://pos.example.com"
if wait_state RUNNING; then pass "the service runs"; else fail "the service: $(sc query fiscal-bridge)"; fi
expect_eq "... on the port given" "$(https_version "$again_port")" '{"version":"1.0"}'
expect_eq "msiexec /x" "$(msiexec /x "$newer")" 0

if ((failures)); then
  echo "=== installer ($arch): $failures failed"
  exit 1
fi
echo "=== installer ($arch): all passed"
