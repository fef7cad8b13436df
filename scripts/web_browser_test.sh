#!/usr/bin/env bash
# The browser build played in headless Chromium against the real server (tests/browser/
# play_test.js): builds the site (scripts/web_site.sh) and the server if needed, then plays.
# Where the browser build cannot be made on this machine it says so in one line and exits 0.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
site="$root/build/web/site"
status=0
"$root/scripts/web_site.sh" "$site" > "$root/build/web-site.log" 2>&1 || status=$?
if [ "$status" -eq 3 ]; then
  echo "browser test skipped: $(grep -m1 'web build unavailable' "$root/build/web-site.log" || echo 'no browser build here')"
  exit 0
fi
if [ "$status" -ne 0 ]; then
  tail -n 30 "$root/build/web-site.log" >&2
  exit "$status"
fi
node "$root/tests/browser/play_test.js" --site "$site" --server "$build/src/driftace-server" \
  --game "$build/src/driftace" \
  --settings "$root/config/server.toml" --game-settings "$root/config/driftace.toml"
