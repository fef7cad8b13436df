#!/usr/bin/env bash
# Renders the icon's PNG sizes (committed, so that a build needs no SVG renderer) from its SVG
# source with rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
icons="$(cd "$(dirname "${BASH_SOURCE[0]}")/../dist/icons" && pwd)"
for size in 16 22 24 32 48 64 128 256 512; do
  rsvg-convert -w "$size" -h "$size" "$icons/org.driftace.DriftAce.svg" -o "$icons/driftace-$size.png"
done
echo "rendered $icons/driftace-{16..512}.png"
