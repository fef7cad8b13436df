#!/usr/bin/env bash
# A Debian 12 root for the package test, made once with debootstrap and kept in the cache folder
# outside the clone (like the browser build's chroot), with what the test itself needs beside the
# packages under test: a virtual display, curl, and systemd to boot it in a container. Prints its
# path. Exit status 3 with one line of why where it cannot be had (not root, no debootstrap, no
# Debian mirror); the package test skips its install checks then.
set -euo pipefail
cache="${DRIFTACE_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/driftace}/package"
mirror="${DRIFTACE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${DRIFTACE_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
# Bumped when what goes into the root changes.
recipe=1
dir="$cache/bookworm-$recipe"
packages=(systemd systemd-sysv dbus xvfb xauth curl ca-certificates)

unavailable() { echo "Debian 12 root unavailable: $*" >&2; exit 3; }
[ "$(id -u)" -eq 0 ] || unavailable "needs root (debootstrap and chroot)"
command -v debootstrap > /dev/null || unavailable "debootstrap is not installed"
mkdir -p "$cache"
exec 9> "$cache/lock"
flock 9
if [ -f "$dir/.complete" ]; then
  echo "$dir"
  exit 0
fi
tmp="$cache/tmp.root.$$"
rm -rf "$cache"/tmp.root.*
mkdir -p "$tmp"
echo "debian12_root: debootstrap minbase bookworm from $mirror (once; cached in $cache)" >&2
debootstrap --variant=minbase bookworm "$tmp" "$mirror" > "$cache/debootstrap.log" 2>&1 ||
  { rm -rf "$tmp"; unavailable "debootstrap of Debian 12 failed (log: $cache/debootstrap.log)"; }
cat > "$tmp/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb $security_mirror bookworm-security main
SOURCES
printf 'APT::Install-Recommends "false";\nAPT::Install-Suggests "false";\n' > "$tmp/etc/apt/apt.conf.d/90driftace"
# In a mount namespace of its own, so /proc and /dev go when the command ends.
unshare --mount --propagation private -- /bin/sh -c '
  mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
  chroot "$1" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive /bin/sh -c \
    "apt-get update -qq && apt-get install -y -qq $2 && apt-get clean"' sh "$tmp" "${packages[*]}" \
  > "$cache/apt.log" 2>&1 || { tail -n 5 "$cache/apt.log" >&2; rm -rf "$tmp"; unavailable "apt-get in the root failed (log: $cache/apt.log)"; }
echo "debian12-package-test" > "$tmp/etc/hostname"
touch "$tmp/.complete"
rm -rf "$dir"
mv "$tmp" "$dir"
echo "$dir"
