#!/usr/bin/env bash
# Makes the metainfo's screenshots with the game itself (under a virtual display):
# dist/screenshots/run.png (the rider on the course) and menu.png (the menu over the run).
#
#   scripts/screenshots.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
game="${1:-$root/build/release}/src/driftace"
out="$root/dist/screenshots"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
# The first launch's popups are answered by the autopilot; the menu opens late in the run.
printf '520 key menu\n' > "$work/menu.txt"
xvfb-run -a -s "-screen 0 1280x1024x24" "$game" --screen 540x960 --seed 5 --autopilot --frames 560 \
  --data-dir "$work/data" --script "$work/menu.txt" \
  --screenshot "500:$out/run.png" --screenshot "555:$out/menu.png" > /dev/null 2>&1
echo "made $out/run.png and $out/menu.png"
