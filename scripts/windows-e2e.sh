#!/usr/bin/env bash
# End-to-end check of a Windows build under wine: the program in a folder of its own with its
# settings file and a recording test printer library, driven through its console and over HTTP.
#   scripts/windows-e2e.sh <build folder> <wine loader>
# Checks the console texts, the information endpoints, a COM print job through the printer library
# (stdcall exports without decoration) in a printer host, printer libraries that crash, exit or
# hang stopping only their medium, file media with backslash paths read back and cleaned up, a
# port that is in use, "exit" ending a hanging printer host, no host outliving a program killed
# outright, and "start" with HTTPS in a build without TLS.
set -euo pipefail
build=$(cd "$1" && pwd)
wine=$2
work="$build/e2e"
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
mkdir -p "$work/run" "$work/second"
cp "$build/fiscal-bridge.exe" "$work/run/"
cp "$build/fiscal-bridge.exe" "$work/second/"
# The printer hosts of both widths go beside the program, as in an installation.
cp "$build/fiscal-printer-host32.exe" "$build/fiscal-printer-host64.exe" "$work/run/"
for lib in record crash exit3 hang; do cp "$build/testlibs/libprinter_$lib.dll" "$work/run/"; done
port=$(free_port)
printf '[Service]\r\nPort=%s\r\nPrinterCallTimeout=3\r\n' "$port" > "$work/run/fiscal-bridge.ini"
# Wine sees the Linux root as drive Z:, so the folder has a Windows name with backslashes.
winwork=$(WINEDEBUG=-all winepath -w "$work/run" 2>/dev/null || echo "Z:${work//\//\\}\\run")
winwork=${winwork%$'\r'}

# The program reads its console from a pipe that stays open until "exit".
program_pid=
start_program() { # folder input output
  rm -f "$2"
  mkfifo "$2"
  (cd "$1" && exec "$wine" fiscal-bridge.exe < "$2" > "$3" 2>&1) &
  program_pid=$!
  exec {console}> "$2"
}
send() { printf '%s\r\n' "$1" >&"$console"; }
wait_for() { # file text seconds
  local deadline=$((SECONDS + ${3:-60}))
  while ((SECONDS < deadline)); do
    if grep -qF -- "$2" "$1" 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  return 1
}
exit_code=
finish_program() {
  exec {console}>&-
  exit_code=0
  wait "$program_pid" || exit_code=$?
}

api() { # method path [body]: prints status and body
  local args=(-s -o "$work/body" -w '%{http_code}' -u any:thing -X "$1")
  if (($# > 2)); then args+=(-H 'Content-Type: application/json' --data-binary "$3"); fi
  local status
  status=$(curl "${args[@]}" "http://127.0.0.1:$port$2" || true)
  printf '%s %s' "$status" "$(cat "$work/body" 2>/dev/null)"
}

echo "=== end-to-end under wine: $build (port $port)"
out="$work/run/console.txt"
start_program "$work/run" "$work/run/console.in" "$out"
if ! wait_for "$out" "->" 120; then
  fail "the program shows its prompt"; cat "$out"; exit 1
fi
expect_in "the prompt lists the commands" "$(cat "$out")" '   - "exit" to close the application'
send "start"
if wait_for "$out" "- Starting HTTP Server on port $port"; then pass "start"; else fail "start"; fi
sleep 0.5

expect_eq "version" "$(api GET /VIRAD/api/version)" '200 {"version":"1.0"}'
name=$(api GET /VIRAD/api/getMachineName)
if [[ $name =~ ^200\ \{\"machineName\":\"[^\"]+\"\}$ ]]; then pass "machine name: $name"; else fail "machine name: $name"; fi
expect_in "CORS header" "$(curl -s -D - -o /dev/null "http://127.0.0.1:$port/VIRAD/api/version" -u a:b)" \
  "Access-Control-Allow-Origin: *"

# A COM job through the 32-bit printer library, found by its bare name beside the program.
job='{"dll":"libprinter_record.dll","mediaRequests":[{"mediaName":"COM3","mediaContent":"Hhello\r\nT#233# total 1.00\r\n"}]}'
expect_eq "COM print job" "$(api POST /VIRAD/api/fiscPrinterRequest "$job")" \
  '200 {"fiscErrors":"","fiscWarnings":""}'
expect_eq "the printer library's record" "$(tr -d '\r' < "$work/run/printer-record.txt")" \
"Load
InitComm port=3 handle=43
WriteCommand handle=43 code=72 data=68656c6c6f
WriteCommand handle=43 code=84 data=e920746f74616c20312e3030
CloseComm handle=43
Unload"
expect_eq "COMContent.txt in the current folder, ANSI code page" \
  "$(od -An -tx1 "$work/run/COMContent.txt" | tr -d ' \n')" \
  "$(printf 'Hhello\r\nT#233# total 1.00\r\n' | od -An -tx1 | tr -d ' \n')"

# Printer libraries that crash, exit or hang: the medium stops with its message, the next one is
# sent, and the service answers meanwhile.
fault_job() { # library
  printf '{"dll":"%s","mediaRequests":[%s,%s]}' "$1" \
    '{"mediaName":"COM1","mediaContent":"SFAULT"}' '{"mediaName":"COM2","mediaContent":"Sfine"}'
}
expect_eq "a library that crashes" "$(api POST /VIRAD/api/fiscPrinterRequest "$(fault_job libprinter_crash.dll)")" \
  '200 {"fiscErrors":"Error creating response: Printer library libprinter_crash.dll on COM1, line 1: ended by exception 0xC0000005","fiscWarnings":""}'
expect_eq "a library that calls exit(3)" "$(api POST /VIRAD/api/fiscPrinterRequest "$(fault_job libprinter_exit3.dll)")" \
  '200 {"fiscErrors":"Error creating response: Printer library libprinter_exit3.dll on COM1, line 1: exited with code 3","fiscWarnings":""}'
api POST /VIRAD/api/fiscPrinterRequest "$(fault_job libprinter_hang.dll)" > "$work/hang-answer" &
hang_job=$!
sleep 1
expect_eq "version while a library hangs" "$(api GET /VIRAD/api/version)" '200 {"version":"1.0"}'
wait "$hang_job"
expect_eq "a library that hangs" "$(cat "$work/hang-answer")" \
  '200 {"fiscErrors":"Error creating response: Printer library libprinter_hang.dll on COM1, line 1: did not answer within 3 s","fiscWarnings":""}'

# File media named with backslashes and a drive letter; the folders are created level by level.
jwork=${winwork//\\/\\\\}
receipt="$jwork\\\\out\\\\2024\\\\receipt.txt"
left="$jwork\\\\left.txt"
job="{\"dll\":\"\",\"mediaRequests\":[{\"mediaName\":\"$receipt\",\"mediaContent\":\"Caf\\u00e9 \\u010d\r\n\"},{\"mediaName\":\"$left\",\"mediaContent\":\"left\"}]}"
expect_eq "file print job" "$(api POST /VIRAD/api/fiscPrinterRequest "$job")" \
  '200 {"fiscErrors":"","fiscWarnings":""}'
expect_eq "the file in Windows-1252 (a missing character as ?)" \
  "$(od -An -tx1 "$work/run/out/2024/receipt.txt" | tr -d ' \n')" "436166e9203f0d0a"
answer=$(api POST /VIRAD/api/fiscPrinterResponse "{\"mediaResponses\":[{\"mediaName\":\"$receipt\",\"eraseAtEnd\":true}]}")
expect_in "the response file read back" "$answer" '"mediaContent":"Caf\u00e9 ?\r\n"'
expect_in "... with the OK" "$answer" '"errorDescription":"OK"'
[[ ! -e $work/run/out/2024/receipt.txt ]] && pass "... and erased" || fail "the response file was not erased"
# A bare name has no folder part, and a forward slash separates nothing here.
answer=$(api POST /VIRAD/api/fiscPrinterRequest '{"dll":"","mediaRequests":[{"mediaName":"bare.txt","mediaContent":"x"}]}')
expect_in "a bare file name" "$answer" 'Unable to create directory'
# Without write permission wine shows the file as read-only: the cleanup must not delete it.
chmod a-w "$work/run/left.txt"
answer=$(api POST /VIRAD/api/fiscPrinterCleanup "{\"mediaCleanup\":[{\"mediaName\":\"$left\"}]}")
expect_in "a read-only file is not cleaned up" "$answer" "\"errorDescription\":\"Error deleting file $left\""
[[ -e $work/run/left.txt ]] && pass "... and stays" || fail "the read-only file was deleted"
chmod u+w "$work/run/left.txt"
answer=$(api POST /VIRAD/api/fiscPrinterCleanup "{\"mediaCleanup\":[{\"mediaName\":\"$left\"}]}")
# A deleted file is described like a missing one; only the empty "fiscErrors" tells them apart.
expect_in "cleanup deletes a writable file" "$answer" '200 {"fiscErrors":"","fiscWarnings":""'
[[ ! -e $work/run/left.txt ]] && pass "... which is gone" || fail "cleanup left the file: $answer"

# A second program on the same port: the probe finds it in use (exclusive address use).
printf '[Service]\r\nPort=%s\r\n' "$port" > "$work/second/fiscal-bridge.ini"
second_out="$work/second/console.txt"
(cd "$work/second" && printf 'start\r\nexit\r\n' | "$wine" fiscal-bridge.exe > "$second_out" 2>&1) || true
expect_in "a port in use" "$(cat "$second_out")" "- Error: Port $port already in use"

send "status"
if wait_for "$out" "- Active: True"; then pass "status"; else fail "status"; fi
# "exit" with a printer host hanging: the host is ended and the program ends.
printf '[Service]\r\nPort=%s\r\nPrinterCallTimeout=600\r\n' "$port" > "$work/run/fiscal-bridge.ini"
api POST /VIRAD/api/fiscPrinterRequest "$(fault_job libprinter_hang.dll)" > /dev/null &
hang_job=$!
hosts() { pgrep -f "${winwork//\\/\\\\}\\\\fiscal-printer-host" | wc -l; }
for _ in $(seq 100); do (( $(hosts) > 0 )) && break; sleep 0.1; done
# The one at work, and perhaps the one started ahead for the next medium.
if (( $(hosts) >= 1 )); then pass "a printer host runs for the hanging library"; else fail "no printer host runs"; fi
exit_started=$(date +%s%N)
send "exit"
finish_program
exit_ms=$((($(date +%s%N) - exit_started) / 1000000))
echo "info: \"exit\" with a hanging printer host took $exit_ms ms under wine"
wait "$hang_job" || true
expect_eq "exit code" "$exit_code" 0
expect_in "stopped on exit" "$(cat "$out")" "- Stopping Server"
expect_eq "no printer host left" "$(hosts)" 0

# A program killed outright takes its printer hosts with it: the job object kills them on close.
start_program "$work/run" "$work/run/console.in" "$out"
wait_for "$out" "->" 120 || fail "the program shows its prompt again"
send "start"
wait_for "$out" "- Starting HTTP Server on port $port" || fail "start again"
for _ in $(seq 50); do [[ $(api GET /VIRAD/api/version) == 200* ]] && break; sleep 0.2; done
api POST /VIRAD/api/fiscPrinterRequest "$(fault_job libprinter_hang.dll)" > /dev/null &
hang_job=$!
for _ in $(seq 100); do (( $(hosts) > 0 )) && break; sleep 0.1; done
if (( $(hosts) >= 1 )); then pass "a printer host runs again"; else fail "no printer host runs again"; fi
kill -KILL "$program_pid"
exec {console}>&-
wait "$program_pid" 2>/dev/null || true
for _ in $(seq 50); do (( $(hosts) == 0 )) && break; sleep 0.1; done
expect_eq "no printer host outlives a program killed outright" "$(hosts)" 0
wait "$hang_job" || true

# With HTTPS on, a build without TLS cannot start the listener.
printf '[Service]\r\nPort=%s\r\nHttps=true\r\n' "$port" > "$work/second/fiscal-bridge.ini"
(cd "$work/second" && printf 'start\r\nexit\r\n' | "$wine" fiscal-bridge.exe > "$second_out" 2>&1) || true
expect_in "HTTPS without a TLS library" "$(cat "$second_out")" "Could not load SSL library."

if ((failures)); then
  echo "=== end-to-end: $failures failed"
  exit 1
fi
echo "=== end-to-end: all passed"
