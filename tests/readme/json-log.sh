#!/usr/bin/env bash
# Runs the real program with the README's settings for shipping the log (LogFormat=json and its
# labels) and checks the README's Fluent Bit blocks against the lines it writes, with jq: every line
# one JSON object (the parser's Format json), its Time_Key member written as Time_Format says, and
# the members that the output's Label_Keys name present as strings in every line.
# Usage: json-log.sh README PROGRAM
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/service.sh"
readme=$1 program=$2

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() {
  printf 'json-log: %s\n' "$*"
  failed=$((failed + 1))
}

# The ini block of the README that begins with the comment line $1.
block() {
  awk -v first="$1" '/^```ini/ {inside=1; n=0; kept=""; next}
       inside && /^```/ {if (match_) {printf "%s", kept; exit} inside=0; match_=0; next}
       inside {n++; if (n == 1 && $0 == first) match_=1; kept = kept $0 "\n"}' "$readme"
}
# The value of key $1 in the block on standard input (the first one).
value() { awk -v key="$1" '$1 == key {sub(/^[ \t]*[^ \t]+[ \t]+/, ""); print; exit}'; }

settings=$(block "# /opt/fiscal-bridge/fiscal-bridge.ini, [Service]")
parser=$(block "# /etc/fluent-bit/parsers-fiscal-bridge.conf")
pipeline=$(block "# /etc/fluent-bit/fluent-bit.conf")
[[ -n $settings && -n $parser && -n $pipeline ]] || { echo "json-log: blocks missing in $readme"; exit 1; }

format=$(value Format <<<"$parser")
time_key=$(value Time_Key <<<"$parser")
time_format=$(value Time_Format <<<"$parser")
parser_name=$(value Name <<<"$parser")
[[ $format == json ]] || fail "the parser's Format is '$format', not json"
[[ $(value Parser <<<"$pipeline") == "$parser_name" ]] || fail "the input names no parser '$parser_name'"
[[ $(value Path <<<"$pipeline") == "$(grep '^LogFile=' <<<"$settings" | cut -d= -f2-)" ]] ||
  fail "the input's Path is not the settings' LogFile"
# "$shop,$till,$level" as a jq array of member names.
label_keys=$(value Label_Keys <<<"$pipeline" | jq -Rc 'split(",") | map(ltrimstr("$"))')
# Time_Format as a regular expression: strptime's fields as digits, %L as Fluent Bit's fraction.
time_regex="^$(sed -e 's/%Y/[0-9]{4}/; s/%m/[0-9]{2}/; s/%d/[0-9]{2}/; s/%H/[0-9]{2}/' \
  -e 's/%M/[0-9]{2}/; s/%S/[0-9]{2}/; s/%L/[0-9]+/; s/\./\\./g' <<<"$time_format")\$"

# The README's settings, the log file in the test's folder.
mapfile -t lines < <(grep -v '^#' <<<"$settings" | sed 's|^LogFile=.*|LogFile=fiscal-bridge.log|')
cp "$program" "$work/fiscal-bridge"
cp "$(dirname "$program")/fiscal-printer-host" "$work/"
launch() { exec ./fiscal-bridge --service 2>/dev/null; }
start_service_on_free_port "$work" http 5 launch "${lines[@]}" ||
  { echo "json-log: the service did not start"; exit 1; }
port=$service_port pid=$service_pid
base=http://127.0.0.1:$port

curl -s -o /dev/null -u any:thing "$base/VIRAD/api/version"
curl -s -o /dev/null -u any:thing "$base/no/such/page"
curl -s -o /dev/null -u any:thing "$base/VIRAD/api/fiscPrinterRequest" \
  -d '{"dll":"'"$work"'/missing-printer.so","mediaRequests":[{"mediaName":"COM2","mediaContent":"THello"}]}'
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
pid=

log=$work/fiscal-bridge.log
[[ -s $log ]] || { echo "json-log: no log written"; exit 1; }
# Fluent Bit's json parser takes a line that is one JSON object; jq -R reads each line alone.
if ! jq -eR 'fromjson | type == "object"' "$log" >/dev/null; then
  fail "a line is not one JSON object:"
  cat "$log"
fi
bad_time=$(jq -cR --arg key "$time_key" --arg re "$time_regex" \
  'fromjson | select((.[$key] | type) != "string" or (.[$key] | test($re) | not))' "$log")
[[ -z $bad_time ]] || fail "a line's $time_key is not written as $time_format: $bad_time"
unlabelled=$(jq -cR --argjson keys "$label_keys" \
  'fromjson | select(. as $line | $keys | any(($line[.] | type) != "string"))' "$log")
[[ -z $unlabelled ]] || fail "a line lacks a member of Label_Keys $label_keys: $unlabelled"
# The labels are the settings' own.
jq -eR 'fromjson | .shop == "12" and .till == "3"' "$log" >/dev/null ||
  fail "a line lacks the labels shop=12 and till=3"
# The lines of a request and of the library's failure carry their fields.
jq -esR '[split("\n")[] | select(. != "") | fromjson]
         | any(.event == "request" and .method == "GET" and .path == "/VIRAD/api/version"
               and .status == 200 and (.ms | type) == "number" and (.bytes | type) == "number")
           and any(.event == "request" and .path == "/no/such/page" and .status >= 400)
           and any(.event == "printer_library" and .level == "error" and .port == "COM2"
                   and (.library | endswith("missing-printer.so")) and .step == "loading the library")' \
  "$log" >/dev/null || { fail "the request and failure lines lack their fields:"; cat "$log"; }
# Basic any:thing: the credentials never reach the log.
! grep -q 'YW55OnRoaW5n\|thing' "$log" || fail "the credentials reached the log"

echo "json-log: $(wc -l <"$log") lines checked, $failed failures"
((failed == 0))
