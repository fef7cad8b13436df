#!/usr/bin/env bash
# Builds the fuzz targets with clang 14, AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# each for SECONDS (default 60). Seeds come from fuzz/corpus/<target>/; what the fuzzer learns goes
# to build/fuzz/corpus/<target>/, and an input that finds a fault to build/fuzz/findings/<target>/
# (copy it into fuzz/corpus/<target>/ once fixed, so the test command replays it for ever).
#   FUZZ_TARGETS="script_input settings"  only these targets
#   FUZZ_PARALLEL=N                        run up to N targets at once (default 1)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
parallel="${FUZZ_PARALLEL:-1}"
build="$root/build/fuzz"
"$root/scripts/setup.sh" --fuzz

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DDRIFTACE_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  $(command -v ccache > /dev/null && echo -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache) > /dev/null
targets="${FUZZ_TARGETS:-$(ls "$root/fuzz" | sed -n 's/_fuzz\.cpp$//p' | tr '\n' ' ')}"
cmake --build "$build" -j "$(nproc)" --target $(for t in $targets; do printf 'fuzz_%s ' "$t"; done)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_one() {
  local t="$1" work="$build/corpus/$1" findings="$build/findings/$1"
  mkdir -p "$work" "$findings"
  # -rss_limit_mb and -max_len keep one target from crowding a shared machine.
  "$build/fuzz/fuzz_$t" "$work" "$root/fuzz/corpus/$t" -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" \
    > "$build/fuzz_$t.log" 2>&1 && echo "ok" > "$build/fuzz_$t.status" || echo "FAILED" > "$build/fuzz_$t.status"
}

running=0
for t in $targets; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

status=0
for t in $targets; do
  result="$(cat "$build/fuzz_$t.status")"
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/fuzz_$t.log" | tail -1)"
  rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/fuzz_$t.log" | tail -1)"
  printf '%-14s %-6s %12s runs %8s/s  log %s\n' "$t" "$result" "${execs:-?}" "${rate:-?}" "$build/fuzz_$t.log"
  [ "$result" = ok ] || status=1
done
exit "$status"
