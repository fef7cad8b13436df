#!/usr/bin/env bash
# Installs the Debian packages that DriftAce needs and that are missing (apt-get; sudo when not
# root). Sourced by play.sh and test.sh; safe to run again. With --fuzz also clang and its
# fuzzer runtime (scripts/fuzz.sh); with --web also the browser build's toolchain and libraries
# (scripts/web_toolchain.sh, built once into the cache folder).
set -euo pipefail

DRIFTACE_PACKAGES=(
  build-essential cmake pkg-config python3 ccache
  libsdl2-dev libsdl2-ttf-dev libsdl2-mixer-dev libbullet-dev libgl-dev
  libcurl4-openssl-dev libssl-dev libsqlite3-dev
  postgresql libpq-dev
  postgresql-15-auto-failover pg-auto-failover-cli haproxy nftables iproute2 openssl
  nlohmann-json3-dev libtomlplusplus-dev libcpp-httplib-dev zlib1g-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev libboost1.81-dev
  libfontconfig-dev libfribidi-dev
  fonts-dejavu-core fonts-noto-cjk fonts-noto-color-emoji xvfb xauth xdg-utils
  desktop-file-utils appstream debhelper dpkg-dev fakeroot lintian devscripts
  debootstrap  # the browser build's Debian 13 chroot (scripts/web_toolchain.sh), the package test's Debian 12
  systemd-container  # systemd-nspawn: the package test boots its Debian 12 root
  chromium nodejs  # the browser test (tests/browser: playwright-core drives Debian's chromium)
  systemd  # systemd-analyze verify of the server's unit
  unicode-data  # the name rules' table is checked against it (scripts/unicode_tables.py)
  clang-format-14  # the formatting figure that tests/docs/architecture_test.py holds
  clang-tools-14  # clang-query: the check that no game state is process-wide (scripts/check_statics.py)
)
# Debian's npm, unless node came with its own (NodeSource's nodejs holds npm and conflicts with it).
if ! command -v npm > /dev/null; then DRIFTACE_PACKAGES+=(npm); fi
if [ "${1:-}" = "--fuzz" ]; then
  DRIFTACE_PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for pkg in "${DRIFTACE_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

# The browser test's one npm package (playwright-core, exactly as locked; it downloads no browser),
# for the test command and the browser game only: playing on the desktop needs no npm registry.
browser_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/browser"
if { [ "${1:-}" = "--web" ] || [ "${1:-}" = "--browser-test" ]; } &&
   [ -f "$browser_tests/package-lock.json" ] &&
   { [ ! -f "$browser_tests/node_modules/.package-lock.json" ] ||
     [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; }; then
  npm ci --prefix "$browser_tests" --no-audit --no-fund --loglevel=error > /dev/null
fi

if [ "${1:-}" = "--web" ]; then
  # Exit status 3 with one line of why where the toolchain cannot be had here.
  "$(dirname "${BASH_SOURCE[0]}")/web_toolchain.sh" ensure > /dev/null
fi
