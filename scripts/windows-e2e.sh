#!/usr/bin/env bash
# End-to-end check of a Windows build under wine: the program in a folder of its own with its
# settings file and a recording test printer library, driven through its console and over HTTP.
#   scripts/windows-e2e.sh <build folder> <wine loader>
# Checks the console texts, the information endpoints, a COM print job through the printer library
# (stdcall exports without decoration) in a printer host, printer libraries that crash, exit or
# hang stopping only their medium, file media with backslash paths read back and cleaned up, a
# port that is in use, "exit" ending a hanging printer host, no host outliving a program killed
# outright, and HTTPS with the same TLS code as on Linux: PEM and PKCS #12 files, TLS 1.2 only
# with the server's order of ECDHE suites, a missing certificate started without one and logged, a
# login with a password hashed by the Windows program itself, and --make-certificate (a chain that
# verifies for the till's names, no authority key left, a client trusting it served), and the
# Windows service under wine's service manager.
set -euo pipefail
source "$(dirname "$0")/lib/service.sh"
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


rm -rf "$work"
mkdir -p "$work/run" "$work/second"
cp "$build/fiscal-bridge.exe" "$work/run/"
cp "$build/fiscal-bridge.exe" "$work/second/"
# The printer hosts of both widths go beside the program, as in an installation.
cp "$build/fiscal-printer-host32.exe" "$build/fiscal-printer-host64.exe" "$work/run/"
for lib in record crash exit3 hang com; do cp "$build/testlibs/libprinter_$lib.dll" "$work/run/"; done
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

# A library that opens its port only on a thread with COM set up: the printer host prepares the
# thread that calls it as the service's workers are prepared.
rm -f "$work/run/printer-record.txt"
job='{"dll":"libprinter_com.dll","mediaRequests":[{"mediaName":"COM4","mediaContent":"Sline"}]}'
expect_eq "a library that needs COM on its thread" "$(api POST /VIRAD/api/fiscPrinterRequest "$job")" \
  '200 {"fiscErrors":"","fiscWarnings":""}'
expect_in "... finds it in an apartment" "$(tr -d '\r' < "$work/run/printer-record.txt")" "apartment "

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

# A program without printer hosts beside it: the answer says which host could not be started and
# why, as for a library that cannot be loaded.
cp "$build/testlibs/libprinter_record.dll" "$work/second/"
main_port=$port
port=$(free_port)
printf '[Service]\r\nPort=%s\r\n' "$port" > "$work/second/fiscal-bridge.ini"
start_program "$work/second" "$work/second/console.in" "$work/second/console.txt"
wait_for "$work/second/console.txt" "->" 120 || fail "a program without hosts: the prompt"
send "start"
wait_for "$work/second/console.txt" "- Starting HTTP Server on port $port" || fail "a program without hosts: start"
job='{"dll":"libprinter_record.dll","mediaRequests":[{"mediaName":"COM1","mediaContent":"Sline"}]}'
answer=$(api POST /VIRAD/api/fiscPrinterRequest "$job")
send "exit"
finish_program
port=$main_port
winsecond=${winwork%run}second
expect_in "a printer host that cannot be started: why, in fiscErrors" "$answer" \
  '200 {"fiscErrors":"Error creating response: Printer library libprinter_record.dll on COM1, loading the library: the printer host did not start: Could not start '"${winsecond//\\/\\\\}"'\\fiscal-printer-host'

# HTTPS: a program of its own in a folder of its own, with a user whose password hash the Windows
# program made; certificates made here by the Linux openssl.
tls="$work/tls"
mkdir -p "$tls"
cp "$build/fiscal-bridge.exe" "$tls/"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout "$tls/server.key" \
  -out "$tls/server.crt" 2>/dev/null
openssl pkcs12 -export -passout pass: -in "$tls/server.crt" -inkey "$tls/server.key" \
  -out "$tls/server.p12"
hash=$(cd "$tls" && printf 'Kasse 1\r\n' | "$wine" fiscal-bridge.exe --hash-password | tr -d '\r')
if [[ $hash == pbkdf2-sha256\$* ]]; then pass "--hash-password: $hash"; else fail "--hash-password: $hash"; fi
tls_settings() { # certificate key
  printf '[Service]\r\nPort=%s\r\nHttps=true\r\ncertificateFileName=%s\r\nprivateKeyFileName=%s\r\nUser=till\r\nPasswordHash=%s\r\nLogFile=fiscal-bridge.log\r\n' \
    "$port" "$1" "$2" "$hash" > "$tls/fiscal-bridge.ini"
}
https() { # curl options...: prints status and body
  curl -s -k -o "$work/body" -w '%{http_code}' "$@" "https://127.0.0.1:$port/VIRAD/api/version" || true
  printf ' %s' "$(cat "$work/body" 2>/dev/null)"
  rm -f "$work/body"
}
start_tls() { # what
  start_program "$tls" "$tls/console.in" "$tls/console.txt"
  wait_for "$tls/console.txt" "->" 120 || fail "$1: the prompt"
  send "start"
  if wait_for "$tls/console.txt" "- Starting HTTP Server on port $port"; then pass "$1: start"
  else fail "$1: start"; cat "$tls/console.txt"; fi
  for _ in $(seq 50); do
    curl -s -k -o /dev/null "https://127.0.0.1:$port/" && break
    [[ $? == 7 ]] || break  # 7: nothing listens yet
    sleep 0.2
  done
}
stop_tls() {
  send "exit"
  finish_program
}
handshake() { # openssl s_client options...: its output
  openssl s_client -connect "127.0.0.1:$port" "$@" < /dev/null 2>&1 || true
}

tls_settings server.crt server.key
start_tls "PEM files"
expect_eq "PEM: TLS 1.2 with the hashed password" "$(https -u 'till:Kasse 1' --tlsv1.2 --tls-max 1.2)" \
  '200 {"version":"1.0"}'
expect_eq "PEM: a wrong password" "$(https -u 'till:Kasse 2')" \
  '400 {"errorMessage":"Bad request. Authorization Required"}'
expect_in "PEM: the server's first suite, ECDHE" "$(handshake -tls1_2)" \
  "Cipher is ECDHE-RSA-AES256-GCM-SHA384"
expect_in "PEM: no RSA key exchange" "$(handshake -tls1_2 -cipher AES256-GCM-SHA384)" \
  "alert handshake failure"
expect_in "PEM: TLS 1.3 refused" "$(handshake -tls1_3)" "alert protocol version"
for version in 1 1_1; do
  # The client's level lowered so that it really sends such a hello.
  expect_in "PEM: TLS ${version/_/.} refused" \
    "$(handshake "-tls$version" -cipher 'DEFAULT:@SECLEVEL=0')" "alert protocol version"
done
stop_tls

tls_settings server.p12 server.p12
start_tls "PKCS #12 file"
expect_eq "PKCS #12: TLS 1.2 with the hashed password" "$(https -u 'till:Kasse 1')" \
  '200 {"version":"1.0"}'
expect_in "PKCS #12: the certificate served" "$(handshake -tls1_2)" "subject=CN = localhost"
stop_tls

tls_settings missing.crt missing.key
start_tls "a missing certificate"
expect_in "a missing certificate: every handshake fails" "$(handshake -tls1_2)" "alert"
expect_eq "a missing certificate: no answer" "$(https -u 'till:Kasse 1')" '000 '
stop_tls
expect_in "a missing certificate is logged" "$(cat "$tls/fiscal-bridge.log" 2>/dev/null)" \
  "TLS certificate for port $port not loaded: the certificate or the key file is missing; every TLS handshake fails"

# --make-certificate: the chain verifies for the till's names, the only private key left is the
# server's, and a client that trusts the authority is served without being told to skip checks.
made="$work/made"
mkdir -p "$made"
cp "$build/fiscal-bridge.exe" "$made/"
printf '[Service]\r\nPort=%s\r\nHttps=true\r\n' "$port" > "$made/fiscal-bridge.ini"
if (cd "$made" && "$wine" fiscal-bridge.exe --make-certificate > "$made/out.txt" 2>&1); then
  pass "--make-certificate"
else
  fail "--make-certificate: $(cat "$made/out.txt")"
fi
computer=$(sed -n 's/.*"machineName":"\([^"]*\)".*/\1/p' <<<"$name" | tr 'A-Z' 'a-z')
for check in "-verify_hostname localhost" "-verify_ip 127.0.0.1" "-verify_ip ::1" \
  "-verify_hostname $computer"; do
  # shellcheck disable=SC2086
  expect_in "the chain verifies: $check" "$(openssl verify -x509_strict -purpose sslserver $check \
    -CAfile "$made/fiscal-bridge-ca.crt" "$made/fiscal-bridge.crt" 2>&1)" ": OK"
done
expect_eq "the only private key is the server's" \
  "$(grep -l 'BEGIN PRIVATE KEY' "$made"/* | grep -v '\.exe$' | xargs -n1 basename)" \
  "fiscal-bridge.key"
expect_eq "... which belongs to the server certificate" \
  "$(openssl pkey -pubout -in "$made/fiscal-bridge.key")" \
  "$(openssl x509 -noout -pubkey -in "$made/fiscal-bridge.crt")"
# ANSI as written here, or UTF-16: the ASCII lines read alike without the zero bytes.
settings=$(tr -d '\000\r' < "$made/fiscal-bridge.ini")
expect_in "the settings name the certificate" "$settings" "certificateFileName=fiscal-bridge.crt"
expect_in "the settings name the key" "$settings" "privateKeyFileName=fiscal-bridge.key"
expect_in "the settings keep their lines" "$settings" "Https=true"
# The files it made are its own: an access list for SYSTEM, the Administrators and the account that
# ran it. Wine turns the list into the file's mode and reads back one made from the mode, so what
# is checked there is that no one else (Everyone, Users) is let in.
if [[ -f $build/print-file-access.exe ]]; then
  access=$(cd "$made" && "$wine" "$build/print-file-access.exe" fiscal-bridge.key fiscal-bridge.crt \
    fiscal-bridge-ca.crt 2>&1 | tr -d '\r')
  if [[ $(grep -c '(A;;FA;;;SY)' <<<"$access") == 3 && $access != *";;;WD)"* && $access != *";;;BU)"* ]]; then
    pass "the key and certificates let no one else in: $(head -1 <<<"$access")"
  else
    fail "the key and certificates' access lists:"$'\n'"$access"
  fi
fi
start_program "$made" "$made/console.in" "$made/console.txt"
wait_for "$made/console.txt" "->" 120 || fail "--make-certificate: the prompt"
send "start"
wait_for "$made/console.txt" "- Starting HTTP Server on port $port" || fail "--make-certificate: start"
for _ in $(seq 50); do
  curl -s -k -o /dev/null "https://127.0.0.1:$port/" && break
  [[ $? == 7 ]] || break
  sleep 0.2
done
expect_eq "a client trusting the authority is served" \
  "$(curl -s -u any:thing --cacert "$made/fiscal-bridge-ca.crt" "https://localhost:$port/VIRAD/api/version" 2>&1)" \
  '{"version":"1.0"}'
send "exit"
finish_program
if (cd "$made" && "$wine" fiscal-bridge.exe --make-certificate > "$made/out.txt" 2>&1); then
  fail "a second --make-certificate replaced the files"
else
  expect_in "a second --make-certificate refuses" "$(cat "$made/out.txt")" "exists already"
fi

# The Windows service, as far as wine's service manager goes: registered, started, answering HTTP,
# logging beside the program by default, stopped, a start that fails reported as a failure, and
# removed. Wine's manager keeps no recovery settings and knows no computer shutdown.
service="$work/service"
mkdir -p "$service"
cp "$build/fiscal-bridge.exe" "$service/"
printf '[Service]\r\nPort=%s\r\n' "$port" > "$service/fiscal-bridge.ini"
key='HKLM\System\CurrentControlSet\Services\fiscal-bridge'
winservice="Z:${service//\//\\}"
sc() { "$wine" sc "$@" 2>&1 | tr -d '\r'; }
service_state() { sc query fiscal-bridge | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
wait_state() { # state
  for _ in $(seq 100); do [[ $(service_state) == "$1" ]] && return 0; sleep 0.2; done
  return 1
}
"$wine" fiscal-bridge.exe --uninstall-service >/dev/null 2>&1 || true  # a left-over of a broken run
install_out=$(cd "$service" && "$wine" fiscal-bridge.exe --install-service 2>&1 | tr -d '\r') ||
  fail "--install-service: $install_out"
expect_in "--install-service" "$install_out" "Service fiscal-bridge registered"
registry=$("$wine" reg query "$key" 2>&1 | tr -d '\r')
expect_in "the service starts with the computer" "$registry" "Start    REG_DWORD    0x2"
expect_in "... runs the program quoted, with --service" "$registry" \
  "ImagePath    REG_SZ    \"$winservice\\fiscal-bridge.exe\" --service"
expect_in "... has its description" "$registry" "Description    REG_SZ    Hands print jobs"
event_source='HKLM\System\CurrentControlSet\Services\EventLog\Application\fiscal-bridge'
expect_in "... and its source in the event log, with EventCreate.exe's messages" \
  "$("$wine" reg query "$event_source" 2>&1 | tr -d '\r')" \
  "EventMessageFile    REG_EXPAND_SZ    %SystemRoot%\System32\EventCreate.exe"
# A second one, from another folder (an upgrade's), renews the registration.
mkdir -p "$service/other"
cp "$build/fiscal-bridge.exe" "$service/other/"
expect_in "a second --install-service renews it" \
  "$(cd "$service/other" && "$wine" fiscal-bridge.exe --install-service 2>&1 | tr -d '\r')" \
  "Service fiscal-bridge registered"
expect_in "... with the other program" "$("$wine" reg query "$key" 2>&1 | tr -d '\r')" \
  "ImagePath    REG_SZ    \"$winservice\\other\\fiscal-bridge.exe\" --service"
(cd "$service" && "$wine" fiscal-bridge.exe --install-service >/dev/null 2>&1) || fail "back to the first"
sc start fiscal-bridge >/dev/null
if wait_state RUNNING; then pass "the service runs"; else fail "the service runs: $(sc query fiscal-bridge)"; fi
for _ in $(seq 50); do [[ $(api GET /VIRAD/api/version) == 200* ]] && break; sleep 0.2; done
expect_eq "the service answers" "$(api GET /VIRAD/api/version)" '200 {"version":"1.0"}'
expect_in "the service logs to fiscal-bridge.log beside the program" \
  "$(cat "$service/fiscal-bridge.log" 2>/dev/null)" "GET /VIRAD/api/version 200"
sc stop fiscal-bridge >/dev/null
if wait_state STOPPED; then pass "the service stops"; else fail "the service stops: $(sc query fiscal-bridge)"; fi
expect_in "... with exit code 0" "$(sc query fiscal-bridge)" "WIN32_EXIT_CODE    : 0"
expect_eq "... and nothing listens" "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/" || true)" "000"
# A port in use: the start fails, is logged, and the manager sees a failure.
python3 -c 'import socket,sys,time; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); time.sleep(30)' "$port" &
blocker=$!
sleep 0.5
sc start fiscal-bridge >/dev/null
wait_state STOPPED || true
expect_in "a service that cannot start ends with a failure" "$(sc query fiscal-bridge)" \
  "SERVICE_EXIT_CODE  : 1"
expect_in "... and says why in its log" "$(cat "$service/fiscal-bridge.log")" "Service not started"
kill "$blocker" 2>/dev/null; wait "$blocker" 2>/dev/null || true
expect_in "--uninstall-service" "$(cd "$service" && "$wine" fiscal-bridge.exe --uninstall-service 2>&1)" \
  "Service fiscal-bridge stopped and removed."
expect_in "... the registration is gone" "$("$wine" reg query "$key" 2>&1 | tr -d '\r')" "Unable to find"
expect_in "... and the event log source" "$("$wine" reg query "$event_source" 2>&1 | tr -d '\r')" \
  "Unable to find"

if ((failures)); then
  echo "=== end-to-end: $failures failed"
  exit 1
fi
echo "=== end-to-end: all passed"
