#!/usr/bin/env bash
# Prints what the browser page costs to download (gzip) and which library its code comes from:
# builds the page and the same program with its function names (driftace-named), then measures
# both (scripts/web_size.py) in the chroot of scripts/web_toolchain.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/web_build.sh" driftace driftace-named > /dev/null
libs="$("$root/scripts/web_toolchain.sh" ensure)"
"$root/scripts/web_toolchain.sh" run python3 "$root/scripts/web_size.py" "$root/build/web" "$libs" \
  "$root/build/web/src/driftace-named.wasm"
