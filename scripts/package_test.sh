#!/usr/bin/env bash
# The packages as a user gets them: builds them (scripts/package.sh, lintian included), unpacks
# both into a throw-away root with dpkg, and runs the installed programs from / with this source
# tree (and so the build folder) hidden behind an empty mount: a headless game run, both
# --version texts, the hardening of both binaries, and with a display a screenshot of the
# installed game whose splash title must show as text pixels.
#
#   scripts/package_test.sh OUT_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "$1")"
version="$(sed -n 's/^project(DriftAce VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"

"$root/scripts/package.sh" "$out/package"

work="$(mktemp -d /tmp/driftace-package-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
inst="$work/root"
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates" "$work/home"
touch "$inst/var/lib/dpkg/status"
# Unpacked, not configured: the libraries they need are the host's, which this root does not
# list. The root holds no shell, so the one script an unpack runs (the server's preinst, which
# acts only on an upgrade, and skips systemd under DPKG_ROOT) runs outside it with DPKG_ROOT set.
as_user=()
[ "$(id -u)" -eq 0 ] || as_user=(--force-not-root)
PATH="$PATH:/usr/sbin:/sbin" dpkg --root="$inst" "${as_user[@]}" --force-depends --force-script-chrootless --unpack \
  "$out/package"/driftace_"$version"_*.deb "$out/package"/driftace-server_"$version"_*.deb > /dev/null
game="$inst/usr/games/driftace"
server="$inst/usr/bin/driftace-server"

for binary in "$game" "$server"; do
  report="$(hardening-check --nocfprotection "$binary")" || { echo "$report"; exit 1; }
done
echo "hardening: PIE, stack protector, FORTIFY, RELRO and BIND_NOW in both programs"

# Everything below runs with the source tree hidden, from /, in a home of its own.
hidden() {
  local ns=(unshare --mount)
  [ "$(id -u)" -eq 0 ] || ns+=(--map-root-user)
  "${ns[@]}" sh -c 'mount -t tmpfs none "$1" && shift && cd / && exec "$@"' hide "$root" \
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$work/home" "$@"
}
hidden test ! -e "$root/CMakeLists.txt" || { echo "the source tree is not hidden"; exit 1; }

hidden "$game" --headless --frames 60 > "$work/run.log" 2>&1 || { cat "$work/run.log"; exit 1; }
test -f "$work/home/.local/share/driftace/prefs.sqlite3"
[ "$(hidden "$game" --version)" = "driftace $version" ]
[ "$(hidden "$server" --version)" = "driftace-server $version" ]
echo "installed game ran 60 headless frames from / and both programs report version $version"

if [ -n "${DISPLAY:-}" ]; then
  hidden "$game" --frames 25 --screenshot "20:$work/shot.png" --data-dir "$work/shot-data" > "$work/shot.log" 2>&1 ||
    { cat "$work/shot.log"; exit 1; }
  cp "$work/shot.png" "$out/package/installed-game.png"  # kept to look at
  python3 "$root/scripts/check_text_pixels.py" "$work/shot.png"
else
  echo "no display: the installed game's screenshot is skipped"
fi
