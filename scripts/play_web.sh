#!/usr/bin/env bash
# ./scripts/play.sh --web: the browser game from the local server, at an address of this
# machine's own browser (plain HTTP on 127.0.0.1 only: no certificate to accept, online features
# on). The server's HTTPS listeners take free ports so that a desktop game's server may run too.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --browser-test
jobs="${DRIFTACE_JOBS:-$(nproc)}"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DDRIFTACE_BENCH=OFF \
  > /dev/null
cmake --build "$build" --target driftace-server driftace-verify -j "$jobs"
site="$root/build/web/site"
status=0
"$root/scripts/web_site.sh" "$site" || status=$?
if [ "$status" -ne 0 ]; then
  echo "play.sh --web: the browser game could not be built here" >&2
  exit 1
fi

free_port() {
  python3 - "$1" <<'PY'
import socket, sys
port = int(sys.argv[1])
for p in range(port, port + 100):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
        print(p)
        break
    except OSError:
        pass
    finally:
        s.close()
PY
}
port="${DRIFTACE_WEB_PORT:-$(free_port 7446)}"
origin="http://127.0.0.1:$port"
# The development settings with both endpoints on the page's own origin.
sed -e "s|^message = .*|message = \"$origin\"|" -e "s|^score = .*|score = \"$origin\"|" \
  "$root/config/driftace.toml" > "$site/driftace.toml"

data_home="${XDG_DATA_HOME:-${HOME:-.}/.local/share}"
server_data="$data_home/driftace/server"
mkdir -p "$server_data"
ready="$server_data/ready-web.txt"
rm -f "$ready"
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
trap 'exit 0' INT TERM
# The HTTPS and admin listeners on free ports, so that a desktop server can run beside this one and
# the page keeps 7446, the admin listener's own default.
DRIFTACE_SERVER_MESSAGE_PORT=0 DRIFTACE_SERVER_SCORE_PORT=0 DRIFTACE_SERVER_ADMIN_PORT=0 DRIFTACE_SERVER_HTTP_PORT="$port" \
  DRIFTACE_SERVER_WEB_ROOT="$site" DRIFTACE_SERVER_ALLOWED_ORIGINS="$origin http://localhost:$port" \
  "$build/src/driftace-server" --settings "$root/config/server.toml" --data-dir "$server_data" \
  > "$ready" 2>> "$server_data/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  grep -q '^ready ' "$ready" 2>/dev/null && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "play.sh --web: driftace-server did not start; see $server_data/server.log" >&2
    tail -n 3 "$server_data/server.log" >&2 || true
    server_pid=""
    exit 1
  fi
  sleep 0.1
done
grep -q '^ready ' "$ready" || { echo "play.sh --web: driftace-server did not get ready" >&2; exit 1; }
echo "DriftAce in the browser: open $origin/ (Ctrl+C stops the server)"
wait "$server_pid"
