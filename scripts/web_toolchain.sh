#!/usr/bin/env bash
# The browser build's toolchain: a Debian 13 chroot with its emscripten, and the libraries the
# client links, built from Debian 13's source packages with that emscripten, kept in a cache
# folder outside the clone (reused while the libraries' versions match).
#
#   web_toolchain.sh [ensure]   make whatever is missing; prints the library folder
#   web_toolchain.sh run CMD…   run CMD inside the chroot, in this folder, the clone and the
#                               cache visible at the same paths as outside
#   web_toolchain.sh status     what is there, without building anything
#
# Exit status 3, with one line on stderr saying why, where the toolchain cannot be had here
# (no debootstrap, not root, no Debian mirror); callers skip the browser build then.
# Only Debian's mirror is used. Runs that only use what is there share a lock (flock), one that
# makes something holds it alone; an interrupted run leaves nothing half-made behind (every
# stage is built in a temporary folder and renamed into place when complete, and the next run
# that makes something clears what an interrupted one left); mounts live in a private mount
# namespace, so they vanish with the command however it ends.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="${DRIFTACE_CACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/driftace}/web"
mirror="${DRIFTACE_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${DRIFTACE_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
jobs="${DRIFTACE_JOBS:-$(nproc)}"
# Bumped when what goes into the chroot changes.
chroot_recipe=1
chroot_dir="$cache/trixie-$chroot_recipe"
chroot_packages=(emscripten cmake make ninja-build dpkg-dev python3 nodejs binaryen wabt
  xz-utils bzip2 gzip patch ca-certificates ccache pkgconf perl tcl gcc libc6-dev
  fonts-dejavu-core)

say() { echo "web_toolchain: $*" >&2; }
unavailable() { echo "web build unavailable: $*" >&2; exit 3; }

preflight() {
  [ "$(id -u)" -eq 0 ] || unavailable "needs root (debootstrap and chroot)"
  command -v debootstrap > /dev/null || unavailable "debootstrap is not installed (apt-get install debootstrap)"
  command -v unshare > /dev/null || unavailable "unshare (util-linux) is missing"
}

# Runs "$@" inside the chroot in a private mount namespace: /proc, /dev and the bind mounts of
# the clone and the cache are dropped by the kernel when the command ends, however it ends.
in_chroot() {
  local dir="$1"; shift
  local cwd; cwd="$(pwd)"
  # In a session of its own, so that a signal to this script ends the whole command (see forward).
  setsid --wait unshare --mount --propagation private -- /bin/bash -c '
    set -e
    dir="$1" root="$2" cache="$3" cwd="$4"; shift 4
    mount -t proc proc "$dir/proc"
    mount --rbind /dev "$dir/dev"
    for p in "$root" "$cache"; do
      mkdir -p "$dir$p"
      mount --bind "$p" "$dir$p"
    done
    case "$cwd" in "$root"*|"$cache"*) ;; *) cwd=/ ;; esac
    cd "$dir$cwd" 2>/dev/null || cd "$dir"
    # A clean environment: the host'"'"'s paths mean nothing in there. The project'"'"'s own
    # variables (DRIFTACE_*, CCACHE_*, CI) go through.
    keep=()
    while IFS= read -r name; do
      case "$name" in DRIFTACE_*|CCACHE_*|CI) keep+=("$name=${!name}") ;; esac
    done < <(compgen -e)
    exec chroot "$dir" /usr/bin/env -i HOME=/root PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
      LANG=C.UTF-8 TERM="${TERM:-dumb}" "${keep[@]}" /bin/bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
  ' in_chroot "$dir" "$root" "$cache" "$cwd" "$@" <&0 &
  child=$!
  local status=0
  wait "$child" || status=$?
  # A trapped signal interrupts wait; wait again for the command's own end.
  while kill -0 "$child" 2> /dev/null; do wait "$child" || status=$?; done
  child=""
  return "$status"
}
child=""
# Ends the command running in the chroot with the signal this script got: the command is its
# session's leader, so the session's process group is the command and everything it started.
forward() {
  if [ -n "$child" ]; then
    kill "-$1" -- "-$child" 2> /dev/null || true
    wait "$child" 2> /dev/null || true
  fi
  exit "$2"
}

make_chroot() {
  [ -x "$chroot_dir/usr/bin/emcc" ] && [ -f "$chroot_dir/.complete" ] && return 0
  local tmp="$cache/tmp.chroot.$$"
  rm -rf "$tmp"
  mkdir -p "$tmp"
  say "making the Debian 13 chroot (debootstrap minbase trixie from $mirror)"
  local t0=$SECONDS
  if ! debootstrap --variant=minbase trixie "$tmp" "$mirror" > "$cache/debootstrap.log" 2>&1; then
    rm -rf "$tmp"
    unavailable "debootstrap of Debian 13 from $mirror failed (log: $cache/debootstrap.log)"
  fi
  cat > "$tmp/etc/apt/sources.list" <<SOURCES
deb $mirror trixie main
deb $mirror trixie-updates main
deb $security_mirror trixie-security main
deb-src $mirror trixie main
deb-src $mirror trixie-updates main
deb-src $security_mirror trixie-security main
SOURCES
  rm -f "$tmp/etc/apt/sources.list.d/"*
  printf 'APT::Install-Recommends "false";\nAPT::Install-Suggests "false";\n' > "$tmp/etc/apt/apt.conf.d/90driftace"
  say "chroot made in $((SECONDS - t0)) s; installing emscripten in it"
  t0=$SECONDS
  if ! in_chroot "$tmp" /bin/bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"' \
      apt "${chroot_packages[@]}" > "$cache/chroot-apt.log" 2>&1; then
    tail -n 5 "$cache/chroot-apt.log" >&2 || true
    rm -rf "$tmp"
    unavailable "installing emscripten in the chroot failed (log: $cache/chroot-apt.log)"
  fi
  date +%s > "$tmp/.apt-updated"
  touch "$tmp/.complete"
  say "emscripten installed in $((SECONDS - t0)) s"
  rm -rf "$chroot_dir"
  mv "$tmp" "$chroot_dir"
}

missing_packages() {
  local p
  for p in "${chroot_packages[@]}"; do
    chroot "$chroot_dir" dpkg-query -W -f='${Status}\n' "$p" 2> /dev/null | grep -q "install ok installed" || echo "$p"
  done
}
chroot_has_packages() { [ -z "$(missing_packages)" ]; }

# Installs what the package list above gained since the chroot was made.
complete_chroot() {
  local missing=()
  mapfile -t missing < <(missing_packages)
  [ "${#missing[@]}" -eq 0 ] && return 0
  say "installing ${missing[*]} in the chroot"
  in_chroot "$chroot_dir" /bin/bash -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@"' apt "${missing[@]}" \
    > "$cache/chroot-apt.log" 2>&1 || { tail -n 5 "$cache/chroot-apt.log" >&2; unavailable "apt-get in the chroot failed"; }
}

# The package lists are refreshed once a day, so that a new upload of a library (a security fix)
# changes the versions and with them the library folder. Without the mirror, the old lists stay.
lists_fresh() {
  local stamp="$chroot_dir/.apt-updated"
  [ -f "$stamp" ] && [ $(($(date +%s) - $(cat "$stamp"))) -lt 86400 ]
}
refresh_lists() {
  local stamp="$chroot_dir/.apt-updated" now; now="$(date +%s)"
  lists_fresh && return 0
  if in_chroot "$chroot_dir" apt-get update -qq > "$cache/chroot-apt.log" 2>&1; then
    echo "$now" > "$stamp"
  else
    say "could not refresh the chroot's package lists (using the old ones)"
  fi
}

# The libraries' folder is named after a hash of their versions (and the recipes' and
# emscripten's): a folder that exists is complete and current.
libs_dir() {
  local versions
  # Not "unavailable": with a chroot in place this is a fault to look into, not a machine without it.
  versions="$(in_chroot "$chroot_dir" "$root/scripts/web_libs.sh" versions)" ||
    { echo "web_toolchain: cannot read the library versions in the chroot $chroot_dir" >&2; exit 1; }
  echo "$cache/libs-$(printf '%s\n' "$versions" | sha256sum | cut -c1-16)"
}

build_libs() {
  local dir="$1"
  [ -f "$dir/versions.txt" ] && return 0
  local tmp="$cache/tmp.libs.$$"
  rm -rf "$tmp"
  mkdir -p "$tmp/stage" "$tmp/work"
  say "building the libraries with emscripten ($jobs jobs) into $dir"
  local t0=$SECONDS
  # A copy runs: bash reads a script as it goes, and a checkout during the build must not change it.
  cp "$root/scripts/web_libs.sh" "$tmp/web_libs.sh"
  if ! in_chroot "$chroot_dir" "$tmp/web_libs.sh" build "$dir" "$tmp/stage" "$tmp/work"; then
    rm -rf "$tmp"
    echo "web_toolchain: the library build failed" >&2
    exit 1
  fi
  in_chroot "$chroot_dir" "$tmp/web_libs.sh" versions > "$tmp/stage$dir/versions.txt"
  rm -rf "$dir"
  mv "$tmp/stage$dir" "$dir"
  rm -rf "$tmp"
  say "libraries built in $((SECONDS - t0)) s"
}

# A folder of other versions may still serve another clone (another branch's recipes): folders
# go once unused for 30 days.
prune_libs() {
  local keep="$1" old
  touch "$keep/versions.txt"
  for old in "$cache"/libs-*; do
    [ "$old" = "$keep" ] && continue
    if [ -z "$(find "$old/versions.txt" -mtime -30 2> /dev/null)" ]; then
      rm -rf "$old"
    fi
  done
}

tmp_cleanup() { rm -rf "$cache"/tmp.*."$$"; }

main() {
  local cmd="${1:-ensure}"
  [ "$#" -gt 0 ] && shift
  if [ "$cmd" = status ]; then
    echo "cache: $cache"
    [ -f "$chroot_dir/.complete" ] && echo "chroot: $chroot_dir (emscripten $(chroot "$chroot_dir" dpkg-query -W -f='${Version}' emscripten))" || echo "chroot: none"
    local d; for d in "$cache"/libs-*; do [ -f "$d/versions.txt" ] && { echo "libraries: $d"; sed 's/^/  /' "$d/versions.txt"; }; done
    return 0
  fi
  preflight
  mkdir -p "$cache"
  export CCACHE_DIR="$cache/ccache" DRIFTACE_JOBS="$jobs"
  mkdir -p "$CCACHE_DIR"
  trap tmp_cleanup EXIT
  trap 'forward INT 130' INT
  trap 'forward TERM 143' TERM
  # Runs that only use the toolchain share the lock, so that builds of several clones go side by
  # side; a run that has to make or change something takes it alone, and waits for them.
  exec 9> "$cache/lock"
  flock -s 9
  local libs=""
  if [ -f "$chroot_dir/.complete" ] && chroot_has_packages && lists_fresh; then
    libs="$(libs_dir)"
    [ -f "$libs/versions.txt" ] || libs=""
  fi
  if [ -z "$libs" ]; then
    flock -u 9
    if ! flock -n 9; then
      say "waiting for other runs that hold $cache/lock"
      flock 9
    fi
    # Alone here: whatever temporary folders there are were left by an interrupted run.
    rm -rf "$cache"/tmp.*
    make_chroot
    complete_chroot
    refresh_lists
    libs="$(libs_dir)"
    build_libs "$libs"
    prune_libs "$libs"
    flock -s 9
  fi
  touch "$libs/versions.txt"
  case "$cmd" in
    ensure) echo "$libs" ;;
    run)
      export DRIFTACE_WEB_LIBS="$libs"
      export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
      in_chroot "$chroot_dir" "$@"
      ;;
    *) echo "usage: web_toolchain.sh [ensure | run CMD… | status]" >&2; exit 2 ;;
  esac
}
main "$@"
