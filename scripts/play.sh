#!/usr/bin/env bash
# Builds DriftAce (release) and starts the game; arguments go to the game (see --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
jobs="$(nproc)"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DDRIFTACE_BENCH=OFF > /dev/null
cmake --build "$root/build/release" --target driftace -j "$jobs"
exec "$root/build/release/src/driftace" "$@"
