#!/usr/bin/env bash
# Runs the README's print job walk-through against the real service and the printer simulator, and
# checks every answer the README shows ("# -> ..."), so that the README stays true.
# Usage: walkthrough.sh README PROGRAM SIMULATOR
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/service.sh"
readme=$1 program=$2 simulator=$(realpath "$3")

work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cp "$program" "$work/fiscal-bridge"
# The printer host that runs each COM medium's library is installed beside the program.
cp "$(dirname "$program")/fiscal-printer-host" "$work/"

launch() { exec ./fiscal-bridge --service; }
start_service_on_free_port "$work" http 5 launch || { echo "walkthrough: the service did not start"; exit 1; }
port=$service_port pid=$service_pid

# The block after the walk-through marker, with continuation lines joined.
block=$(awk '/<!-- walkthrough/ {on=1; next} on && /^```sh/ {inside=1; next}
             inside && /^```/ {exit} inside {print}' "$readme" |
        sed -e ':a' -e '/\\$/N; s/\\\n *//; ta')
[[ -n $block ]] || { echo "walkthrough: no block in $readme"; exit 1; }

checked=0 failed=0 output=
while IFS= read -r line; do
  case $line in
    "# -> "*)
      expected=${line#"# -> "}
      checked=$((checked + 1))
      if [[ $output != "$expected" ]]; then
        failed=$((failed + 1))
        printf 'walkthrough: after\n  %s\nexpected\n  %s\ngot\n  %s\n' "$command" "$expected" "$output"
      fi ;;
    "#"* | "") ;;
    SIM=*) SIM=$simulator ;;
    *)
      command=${line//localhost:8080/127.0.0.1:$port}
      output=$(cd "$work" && SIM=$SIM bash -c "$command") || true ;;
  esac
done <<< "$block"

if ! grep -q "COM1" "$work/fiscal-printer-sim.log"; then
  echo "walkthrough: the simulator's journal shows no receipt"
  failed=$((failed + 1))
fi
echo "$((checked - failed + 1)) passed, $failed failed"
((failed == 0 && checked > 0))
