#!/usr/bin/env bash
# Scans the HTTPS listener of the real program with Debian's testssl.sh, once with an RSA and once
# with an ECDSA certificate (both scans at the same time), and fails on any finding rated MEDIUM
# or worse other than those that a self-signed test certificate causes (listed below).
# Usage: scripts/tls-scan.sh [program]        (default: build/fiscal-bridge)
# The reports stay in build/tls-scan/ (<kind>.txt, <kind>.json).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/service.sh
program=$(realpath "${1:-build/fiscal-bridge}")
reports=$PWD/build/tls-scan
command -v testssl >/dev/null && command -v jq >/dev/null ||
  { echo "tls-scan: testssl or jq missing; scripts/setup.sh installs them"; exit 1; }

# Findings about the test certificate, not about the server: it is self-signed, so no chain of
# trust, and names no place to check revocation. Anything else rated MEDIUM or worse fails.
accepted='["cert_chain_of_trust", "cert_revocation"]'

# Protocols, cipher categories, forward secrecy, the server's cipher order, its defaults (the
# certificate, extensions, session resumption) and the vulnerability checks. The per-protocol
# listing of every cipher (-e, -E) is left out: it rates nothing, and the order (-P) lists what
# is offered.
checks=(-p -s -f -P -S -U)

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$reports"

# Starts a copy of the program in a folder of its own with a new certificate and key, and sets
# service_pid and service_port. Arguments: the kind, then openssl's key options.
start_service() {
  local kind=$1 dir=$work/$1
  shift
  mkdir -p "$dir"
  cp "$program" "$dir/fiscal-bridge"
  openssl req -x509 "$@" -nodes -days 365 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.crt" 2>/dev/null
  launch() { exec ./fiscal-bridge --service >>"$PWD/stdout" 2>>"$PWD/stderr"; }
  start_service_on_free_port "$dir" https 10 launch Bind=127.0.0.1 Https=true \
    certificateFileName=server.crt privateKeyFileName=server.key && return 0
  echo "tls-scan: the $kind service did not start:" >&2
  cat "$dir/stderr" >&2
  return 1
}

started=$(date +%s)
declare -A ports scans
start_service rsa -newkey rsa:2048
pids+=("$service_pid")
ports[rsa]=$service_port
start_service ecdsa -newkey ec -pkeyopt ec_paramgen_curve:P-256
pids+=("$service_pid")
ports[ecdsa]=$service_port

for kind in rsa ecdsa; do
  rm -f "$reports/$kind.json"
  testssl --quiet --color 0 --warnings off "${checks[@]}" --jsonfile "$reports/$kind.json" \
    "127.0.0.1:${ports[$kind]}" > "$reports/$kind.txt" 2>&1 &
  scans[$kind]=$!
done

failed=0
for kind in rsa ecdsa; do
  wait "${scans[$kind]}" || true   # testssl's exit code counts findings of any rating
  json=$reports/$kind.json
  if ! jq -e 'length > 0' "$json" >/dev/null 2>&1; then
    echo "tls-scan $kind: no report; see $reports/$kind.txt"
    failed=1
    continue
  fi
  # The scan reached the listener: TLS 1.2 offered and a cipher order of the server's own.
  if ! jq -e 'any(.[]; .id == "TLS1_2" and (.finding | startswith("offered"))) and
              any(.[]; .id == "cipher_order" and .severity == "OK")' "$json" >/dev/null; then
    echo "tls-scan $kind: TLS 1.2 not offered or no server cipher order"
    failed=1
  fi
  findings=$(jq -r --argjson accepted "$accepted" '.[]
      | select((.severity | IN("MEDIUM", "HIGH", "CRITICAL", "FATAL")) and
               (.id as $id | $accepted | index($id) | not))
      | "\(.severity) \(.id): \(.finding)"' "$json")
  echo "tls-scan $kind (port ${ports[$kind]}):"
  jq -r '.[] | select(.id | IN("cipher_order", "cipherorder_TLSv1_2", "PFS", "cipherlist_STRONG",
                                "cipherlist_AVERAGE", "cert_keySize"))
         | "  \(.id): \(.finding) [\(.severity)]"' "$json"
  if [[ -n $findings ]]; then
    echo "  rated MEDIUM or worse:"
    sed 's/^/    /' <<<"$findings"
    failed=1
  fi
done
echo "tls-scan: $(($(date +%s) - started)) s"
if ((failed)); then
  echo "tls-scan: FAILED; reports in $reports"
  exit 1
fi
echo "tls-scan: passed"
