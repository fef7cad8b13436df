#!/usr/bin/env bash
# Builds the browser client (build/web: driftace.html, .js, .wasm, .data) with the toolchain of
# scripts/web_toolchain.sh, and with --test also the wire, engine and game test programs, which
# it then runs under node (ctest). Other arguments are build targets (default: all).
# Exit status 3, after one line saying why, where the toolchain cannot be had on this machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
toolchain="$root/scripts/web_toolchain.sh"
jobs="${DRIFTACE_JOBS:-$(nproc)}"
export DRIFTACE_JOBS="$jobs"

run_tests=0
targets=()
for arg in "$@"; do
  case "$arg" in
    --test) run_tests=1 ;;
    *) targets+=(--target "$arg") ;;
  esac
done

status=0
libs="$("$toolchain" ensure)" || status=$?
[ "$status" -eq 0 ] || exit "$status"

build="$root/build/web"
mkdir -p "$build"
# A new library folder (new versions) needs a fresh configure: pkg-config results are cached.
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -qx "DRIFTACE_WEB_LIBS:PATH=$libs" "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
"$toolchain" run cmake --preset web "${fresh[@]}" -DCMAKE_C_COMPILER_LAUNCHER=ccache \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache > "$root/build/web-configure.log" 2>&1 ||
  { tail -n 30 "$root/build/web-configure.log" >&2; exit 1; }
"$toolchain" run cmake --build "$build" -j "$jobs" "${targets[@]}"
if [ "$run_tests" -eq 1 ]; then
  status=0
  "$toolchain" run ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?
  echo "Not run in the browser build, and why:"
  sed 's/^/  /' "$build/tests/web/skipped.txt"
  exit "$status"
fi
