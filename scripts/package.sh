#!/usr/bin/env bash
# Builds the Debian packages driftace and driftace-server, and the source package, with Debian's
# own tools (debian/ and dpkg-buildpackage, hardening flags from dpkg-buildflags) and checks them
# all with lintian.
#
#   scripts/package.sh [OUT_DIR]      (default build/package)
#
# The tree is copied first (the files git knows, committed or not), so the package is built from
# the sources alone, never from a build folder. Prints the paths of the two .deb files last.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$root/build/package}")"
jobs="${DRIFTACE_JOBS:-$(nproc)}"
"$root/scripts/setup.sh"

rm -rf "$out"
mkdir -p "$out/driftace"
# The files of the clone (tracked, and new ones not ignored), without build folders.
git -C "$root" ls-files -z --cached --others --exclude-standard |
  (cd "$root" && xargs -0 -r tar --no-recursion -cf - 2>/dev/null) | tar -xf - -C "$out/driftace" 2>/dev/null ||
  true
test -f "$out/driftace/debian/rules" || { echo "package.sh: no debian/ folder in $root" >&2; exit 1; }

# Debhelper gives every build step a home folder of its own, so the cache is named outright.
if command -v ccache > /dev/null; then
  export DRIFTACE_CCACHE=1
  CCACHE_DIR="$(ccache -k cache_dir 2> /dev/null || echo "${HOME:-/root}/.ccache")"
  export CCACHE_DIR CCACHE_BASEDIR="$out/driftace" CCACHE_NOHASHDIR=true
fi

started=$SECONDS
(cd "$out/driftace" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  dpkg-buildpackage --build=full --no-sign -j"$jobs" > "$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  echo "package.sh: dpkg-buildpackage failed (whole log: $out/build.log)" >&2
  exit 1
}
echo "package.sh: built in $((SECONDS - started)) s"

changes=("$out"/driftace_*.changes)
# Errors and warnings fail the build; the few that are accepted are listed, with the reason, in
# debian/*.lintian-overrides and in docs/packaging.md.
lintian --fail-on error,warning --info --display-info "${changes[0]}" | tee "$out/lintian.log"
echo "package.sh: lintian clean"
ls "$out"/driftace_*.deb "$out"/driftace-server_*.deb
