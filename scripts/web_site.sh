#!/usr/bin/env bash
# Builds the browser game (scripts/web_build.sh) and lays out its files as a site in DIR
# (default build/web/site): index.html, driftace.js, .wasm, .data, each also gzip-compressed
# (.gz, served by driftace-server's web_root to browsers that accept it). Exit status 3, after
# one line, where the browser build cannot be made on this machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
site="${1:-$root/build/web/site}"
status=0
"$root/scripts/web_build.sh" driftace || status=$?
[ "$status" -eq 0 ] || exit "$status"
out="$root/build/web/src"
mkdir -p "$site"
cp "$out/driftace.html" "$site/index.html"
for f in driftace.js driftace.wasm driftace.data; do cp "$out/$f" "$site/$f"; done
for f in index.html driftace.js driftace.wasm driftace.data; do gzip -9 -n -f -k "$site/$f"; done
