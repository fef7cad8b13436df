#!/usr/bin/env bash
# The packages as a user gets them: builds them (scripts/package.sh, lintian included), unpacks
# both into a throw-away root with dpkg, and runs the installed programs from / with this source
# tree (and so the build folder) hidden behind an empty mount: a headless game run, both
# --version texts, the hardening of both binaries, and with a display a screenshot of the
# installed game whose splash title must show as text pixels.
#
# Then, on a throw-away copy (an overlay) of a cached Debian 12 root (scripts/debian12_root.sh),
# both packages are installed with apt from the packages alone, the game opens its window on a
# virtual display there, and the packages' own autopkgtests (debian/tests) run. Last, that root is
# booted in a container (systemd-nspawn, its own network namespace) where the server is
# installed, enabled with credentials, upgraded, reloaded with a renewed certificate, removed and
# purged (tests/package/booted_check.sh). Each of these two is skipped with one line where it
# cannot run (no root, no Debian mirror, no systemd-nspawn).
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

# --- a fresh Debian 12 with the packages installed by apt ---------------------------------------
base_status=0
base="$("$root/scripts/debian12_root.sh")" || base_status=$?
if [ "$base_status" -eq 3 ]; then
  echo "Debian 12 install test skipped (the line above says why)"
  exit 0
elif [ "$base_status" -ne 0 ]; then
  exit "$base_status"
fi
cache="$(dirname "$base")"
mkdir -p "$cache/apt-archives" "$work/upper" "$work/overlay" "$work/merged"
# The same packages with a higher version, for the upgrade.
upgrade="$work/upgrade"
mkdir -p "$upgrade/tree"
dpkg-deb -R "$out/package"/driftace-server_"$version"_*.deb "$upgrade/tree"
sed -i "s/^Version: .*/Version: $version+upgrade1/" "$upgrade/tree/DEBIAN/control"
dpkg-deb -b "$upgrade/tree" "$upgrade/driftace-server_${version}+upgrade1_amd64.deb" > /dev/null
# Settings, an app secret and two certificates from two authorities, for the booted check.
setup="$work/setup"
mkdir -p "$setup"
for n in first second; do
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$n test CA" \
    -keyout "$setup/$n-ca.key" -out "$setup/$n-ca.pem" 2> /dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$setup/$n.key" -out "$setup/$n.csr" 2> /dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' > "$setup/ext"
  openssl x509 -req -in "$setup/$n.csr" -CA "$setup/$n-ca.pem" -CAkey "$setup/$n-ca.key" -CAcreateserial -days 2 \
    -extfile "$setup/ext" -out "$setup/$n.crt" 2> /dev/null
done
printf 'package-test-secret\n' > "$setup/app1.secret"
cat > "$setup/server.toml" <<TOML
[server]
host = "127.0.0.1"
message_port = 17444
score_port = 17445
admin_port = 17446
cert_file = "tls.crt"
key_file = "tls.key"
access_log = "/var/log/driftace-server/access.log"
[[app]]
api_key = "packagetest01"
secret_file = "app1.secret"
pass_phrase = "fourteen-chars"
salt = "8-chars!"
init_vector = "sixteen-chars-iv"
shared_key = "sixteen-char-key"
games = [5]
TOML

# Everything below runs in a mount namespace of its own: the overlay goes with it.
stage="$(cat <<'STAGE'
set -eu
base="$1" work="$2" cache="$3" out="$4" version="$5" root="$6"
m="$work/merged"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/upper,workdir=$work/overlay" "$m"
mount -t proc proc "$m/proc"
mount --rbind /dev "$m/dev"
mount --bind "$cache/apt-archives" "$m/var/cache/apt/archives"
cp /etc/resolv.conf "$m/etc/resolv.conf"
mkdir -p "$m/root/debs/upgrade" "$m/root/setup" "$m/root/tests"
cp "$out/package"/driftace_"$version"_*.deb "$out/package"/driftace-server_"$version"_*.deb "$m/root/debs/"
cp "$work/upgrade"/*.deb "$m/root/debs/upgrade/"
cp "$work/setup"/* "$m/root/setup/"
cp "$root/debian/tests"/* "$m/root/tests/"
in_root() { chroot "$m" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin:/usr/games HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }
if ! in_root sh -c 'cd /root/debs && apt-get install -y -qq ./driftace_*.deb ./driftace-server_*.deb' \
    > "$work/apt.log" 2>&1; then
  # Lists older than the mirror's packages: read them again once.
  in_root apt-get update -qq > /dev/null
  in_root sh -c 'cd /root/debs && apt-get install -y -qq ./driftace_*.deb ./driftace-server_*.deb' \
    > "$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log"; exit 1; }
fi
echo "apt installed both packages and what they depend on into a fresh Debian 12"
in_root sh -c 'xvfb-run -a -s "-screen 0 1280x1024x24" driftace --frames 25 --screenshot 20:/root/window.png' \
  > "$work/window.log" 2>&1 || { cat "$work/window.log"; exit 1; }
cp "$m/root/window.png" "$work/window.png"
for t in headless-game server-round-trip; do
  in_root env AUTOPKGTEST_TMP=/tmp/autopkgtest-$t sh -c "mkdir -p /tmp/autopkgtest-$t && /root/tests/$t" \
    > "$work/$t.log" 2>&1 || { cat "$work/$t.log"; exit 1; }
  echo "autopkgtest $t passed"
done
# The booted check installs the server again itself (its dependencies stay, so no network is needed).
in_root apt-get remove -y -qq driftace-server > /dev/null
cp "$root/tests/package/booted_check.sh" "$m/root/booted_check.sh"
cp "$root/tests/package/driftace-check.service" "$m/etc/systemd/system/"
ln -sf /etc/systemd/system/driftace-check.service "$m/etc/systemd/system/multi-user.target.wants/driftace-check.service"
umount "$m/var/cache/apt/archives"
umount -R "$m/dev" "$m/proc" 2> /dev/null || true
if ! command -v systemd-nspawn > /dev/null; then
  echo "booted-systemd check skipped: systemd-nspawn is not installed (systemd-container)"
  exit 0
fi
# Without a systemd on the host: no machine registration and no scope unit of its own, and its
# propagation folder on a tmpfs (nspawn refuses to clean one up on a disk file system).
mkdir -p /run/systemd/nspawn
mount -t tmpfs tmpfs /run/systemd/nspawn
status=0
timeout --signal=TERM 300 systemd-nspawn --quiet --boot --register=no --keep-unit --private-network \
  --machine=driftace-package-test -D "$m" > "$work/boot.log" 2>&1 < /dev/null || status=$?
if [ ! -f "$m/root/check.result" ]; then
  if grep -qiE "cgroup|Operation not permitted|not supported" "$work/boot.log"; then
    echo "booted-systemd check skipped: this machine cannot boot a container ($(grep -iE -m1 'cgroup|not permitted|not supported' "$work/boot.log"))"
    exit 0
  fi
  tail -n 30 "$work/boot.log"
  echo "the booted container gave no result (systemd-nspawn status $status)"
  exit 1
fi
cat "$m/root/check.log"
[ "$(cat "$m/root/check.result")" = ok ]
echo "booted systemd: install disabled, enable with credentials, upgrade kept it up, reload renewed the certificate, remove stopped it, purge"
STAGE
)"
unshare --mount --propagation private -- /bin/bash -c "$stage" stage "$base" "$work" "$cache" "$out" "$version" "$root"
python3 "$root/scripts/check_text_pixels.py" "$work/window.png"
cp "$work/window.png" "$out/package/debian12-window.png"
echo "the game's window opened in the fresh Debian 12 (screenshot: $out/package/debian12-window.png)"
