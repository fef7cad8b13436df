#!/usr/bin/env bash
# Builds DriftAce and its server (release) and starts the game; arguments go to the game (see --help).
# Unless something already answers on the development ports 7444/7445, it first starts
# driftace-server with config/server.toml (data in ${XDG_DATA_HOME:-~/.local/share}/driftace/server),
# points the game at that server's development CA, and stops the server when the game ends.
# The terminal shows one line for the server it started and the game's own error lines
# ("driftace: ..."); everything the game and its libraries write (the debug log, ALSA's
# complaints without a sound card) goes to the game's log file, named at the start. With
# DRIFTACE_VERBOSE=1 everything reaches the terminal as well.
#
# With --web (first argument) it builds the browser game instead, starts driftace-server with a
# plain-HTTP listener on 127.0.0.1 that serves the page and both endpoints, and prints the address
# to open in this machine's browser; Ctrl+C stops the server. DRIFTACE_WEB_PORT picks the port
# (default: the first free one from 7446).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "${1:-}" = "--web" ]; then
  shift
  exec "$root/scripts/play_web.sh" "$@"
fi
"$root/scripts/setup.sh"
jobs="${DRIFTACE_JOBS:-$(nproc)}"
build="$root/build/release"
# The same build type as the test command, so that both share one build folder without rebuilding.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DDRIFTACE_BENCH=OFF \
  > /dev/null
cmake --build "$build" --target driftace driftace-server driftace-verify -j "$jobs"

data_home="${XDG_DATA_HOME:-${HOME:-.}/.local/share}"
server_data="$data_home/driftace/server"

answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT INT TERM

if answers 7444 || answers 7445; then
  echo "play.sh: a server already answers on 127.0.0.1:7444/7445; the game uses it" >&2
else
  mkdir -p "$server_data"
  # The key that signs the server's seeds for runs: made once on this machine, never shipped
  # (the server reads seed.key from its data folder when its settings name no key).
  if [ ! -s "$server_data/seed.key" ]; then
    (umask 077 && head -c 36 /dev/urandom | base64 | tr -d '\n' > "$server_data/seed.key")
  fi
  ready="$server_data/ready.txt"
  rm -f "$ready"
  "$build/src/driftace-server" --settings "$root/config/server.toml" --data-dir "$server_data" \
    > "$ready" 2>> "$server_data/server.log" &
  server_pid=$!
  for _ in $(seq 1 300); do
    if grep -q '^ready ' "$ready" 2>/dev/null; then break; fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      echo "play.sh: driftace-server did not start; see $server_data/server.log" >&2
      tail -n 3 "$server_data/server.log" >&2 || true
      server_pid=""
      exit 1
    fi
    sleep 0.1
  done
  if ! grep -q '^ready ' "$ready" 2>/dev/null; then
    echo "play.sh: driftace-server did not get ready; see $server_data/server.log" >&2
    exit 1
  fi
  echo "play.sh: started driftace-server on https://127.0.0.1:7444 (messages) and https://127.0.0.1:7445 (scores)," \
    "data in $server_data" >&2
fi

if [ -z "${DRIFTACE_SERVERS_CA_FILE:-}" ] && [ -f "$server_data/ca.pem" ]; then
  export DRIFTACE_SERVERS_CA_FILE="$server_data/ca.pem"
fi
game_log="$data_home/driftace/play.log"
mkdir -p "$(dirname "$game_log")"
: > "$game_log"
echo "play.sh: the game's log is $game_log" >&2
status=0
if [ "${DRIFTACE_VERBOSE:-0}" = "1" ]; then
  "$build/src/driftace" "$@" 2> >(tee -a "$game_log" >&2) || status=$?
else
  # Only the game's own error lines reach the terminal; the log file keeps every line.
  "$build/src/driftace" "$@" 2> >(tee -a "$game_log" | grep --line-buffered '^driftace: ' >&2) || status=$?
fi
stop_server
if [ "$status" -ne 0 ]; then echo "play.sh: the game ended with exit code $status; see $game_log" >&2; fi
exit "$status"
