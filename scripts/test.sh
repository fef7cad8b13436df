#!/usr/bin/env bash
# Builds DriftAce twice (release, and AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# every test in both, under a virtual display so that window and screenshot tests run too; then
# the browser build (scripts/web_build.sh) and its wire, engine and game suites under node, which
# is skipped with one line where its toolchain cannot be had on this machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" --browser-test
jobs="${DRIFTACE_JOBS:-$(nproc)}"

# The PostgreSQL storage tests run against a throw-away cluster, removed whatever happens.
source "$root/scripts/pg_cluster.sh"
trap pg_cluster_stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
pg_cluster_start

# Recompiles only what changed since the last run on this machine, whichever folder the clone is in.
launcher=()
if command -v ccache > /dev/null; then
  export CCACHE_BASEDIR="$root"
  # Debug info names the build folder; a clone elsewhere still reuses what an earlier one compiled.
  export CCACHE_NOHASHDIR=true
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

run_ctest() {
  local dir="$1"
  # One virtual display for the whole run; tests that need none ignore it.
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== release build"
# No debug information here (the sanitizer build below has line tables for its reports): it is
# a quarter of the release build's compile time, and on two cores the whole run must stay short.
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  "${launcher[@]}" > /dev/null
cmake --build "$root/build/release" -j "$jobs"
run_ctest "$root/build/release"

echo "== cluster fault test (servers behind HAProxy on a failing-over PostgreSQL cluster)"
# Bounded: its own waits are, and this is the backstop (the script cleans up on SIGTERM too).
timeout --signal=TERM 600 "$root/scripts/cluster_test.sh" "$root/build/release"

echo "== sanitizer build (ASan + UBSan)"
# A unity build: the release build above already compiles every file on its own, and this one
# compiles several times faster.
# Line tables only (-g1): the sanitizers' reports still name file and line, for less compile time.
cmake -S "$root" -B "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DDRIFTACE_SANITIZE=ON \
  -DDRIFTACE_BENCH=OFF -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=8 "${launcher[@]}" > /dev/null
cmake --build "$root/build/sanitize" -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest "$root/build/sanitize"

echo "== browser build (emscripten; the wire, engine and game suites under node)"
web_status=0
"$root/scripts/web_build.sh" --test || web_status=$?
if [ "$web_status" -eq 3 ]; then
  echo "Browser build skipped: its toolchain cannot be had on this machine (the line above says why)."
elif [ "$web_status" -ne 0 ]; then
  exit "$web_status"
else
  echo "== the browser game in headless Chromium, against the release build's server"
  "$root/scripts/web_browser_test.sh" "$root/build/release"
fi
echo "All tests passed in both builds."
