#!/usr/bin/env bash
# An hour (or $1 seconds) of players coming and going against a release server on loopback, with
# the server's RSS every 10 s: bench/server_soak.sh [SECONDS] [CONNECTIONS] [SCORES]. It stops by
# itself; the store and certificates live in a temporary folder that is removed after.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD:-$root/build/release}"
exec "$build/bench/server_load" --server "$build/src/driftace-server" --soak "${1:-3600}" \
    --connections "${2:-1000}" --scores "${3:-1000000}"
