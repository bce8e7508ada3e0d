# shellcheck shell=bash disable=SC2034  # service_port and service_pid are for the caller
# The program on a free port, for the scripts that start a copy of it: source this file.

# A port that nothing answers on, below the ephemeral range so that clients' own ports never meet
# it (a benchmark's many connections among them).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 10000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
      ! (exec 3<>"/dev/tcp/::1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Starts the program on a free port and waits until it answers there; sets service_port and
# service_pid, or returns 1 when no start succeeded. Another program may take the port between the
# choice and the start: the service then ends, and another port is tried.
# Arguments: the folder (its fiscal-bridge.ini is written with "[Service]", "Port=<port>" and the
# further lines given), the scheme (http or https), the seconds to wait for an answer, the command
# that starts the program in that folder (a function of the caller's, run in the background in a
# subshell there, with any redirection of its own), then the further settings lines.
start_service_on_free_port() {
  local folder=$1 scheme=$2 seconds=$3 launch=$4
  shift 4
  local port pid line
  service_port='' service_pid=''
  for _ in $(seq 20); do
    port=$(free_port)
    {
      printf '[Service]\nPort=%s\n' "$port"
      for line in "$@"; do printf '%s\n' "$line"; done
    } >"$folder/fiscal-bridge.ini"
    (cd "$folder" && "$launch") &
    pid=$!
    for _ in $(seq $((seconds * 10))); do
      if curl -sk --max-time 2 -o /dev/null "$scheme://127.0.0.1:$port/"; then
        service_port=$port service_pid=$pid
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break # the port was taken: try another
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}
