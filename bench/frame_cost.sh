#!/usr/bin/env bash
# Frame cost, side by side in one run:
#   - a headless 90 s autopilot run (wall, frames a second, multiple of real time, peak memory);
#   - a windowed frame at 540x960 and 1080x1920 against a bare SDL2 + GL clear-and-swap window
#     (bench/bare_window) at the same size, under a virtual display;
#   - the time to the first shown frame against the bare window: from just before the program is
#     started to the return of its first SDL_GL_SwapWindow, read by a preloaded probe
#     (bench/first_frame_probe.cpp), so shut-down does not count; the whole run's wall time of
#     the same one-frame runs is shown below it.
# Runs are interleaved (game, bare, game, bare ...) and every figure is the median of RUNS runs.
# A windowed frame is the difference of two runs of different lengths divided by the extra
# frames, so start-up and shut-down drop out.
#
# Usage: bench/frame_cost.sh [BUILD_DIR]   (default build/release; RUNS=5 by default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
game="$build/src/driftace"
bare="$build/bench/bare_window"
probe="$build/bench/libfirst_frame_probe.so"
runs="${RUNS:-5}"
for exe in "$game" "$bare"; do
  [[ -x "$exe" ]] || { echo "missing $exe: build the release first" >&2; exit 2; }
done
[[ -f "$probe" ]] || { echo "missing $probe: build the release first" >&2; exit 2; }

# One virtual display large enough for the portrait 1080x1920 window, for the whole run.
if [[ -z "${FRAME_COST_DISPLAY:-}" ]]; then
  exec env FRAME_COST_DISPLAY=1 xvfb-run -a -s "-screen 0 1200x2000x24" "$0" "$build"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Runs a command with a fresh data folder; prints "wall_seconds peak_kib".
timed() {
  local data="$work/data.$RANDOM$RANDOM"
  mkdir -p "$data"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" --data-dir "$data" > /dev/null 2>&1 || {
    echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  rm -rf "$data"
  echo "$(( (end - start) / 1000 )) $(cat "$work/rss")"
}
# The bare window takes no data folder.
timed_bare() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 ))"
}
# Runs a one-frame command with the probe preloaded; prints "first_frame_us whole_run_us". The
# start is read by the shell that then execs the program, so no fork sits between the two.
first_frame() {
  local stamp="$work/first.stamp" start="$work/first.start" end
  rm -f "$stamp"
  (
    export LD_PRELOAD="$probe" FIRST_FRAME_PROBE_FILE="$stamp"
    echo "${EPOCHREALTIME//[!0-9]/}" > "$start"
    exec "$@" > /dev/null 2>&1
  ) || { echo "failed: $*" >&2; exit 1; }
  end="${EPOCHREALTIME//[!0-9]/}"
  [[ -s "$stamp" ]] || { echo "no frame shown: $*" >&2; exit 1; }
  local s f
  s=$(cat "$start"); f=$(cat "$stamp")
  echo "$(( f / 1000 - s )) $(( end - s ))"
}
first_frame_game() {
  local data="$work/data.$RANDOM$RANDOM"
  mkdir -p "$data"
  first_frame "$@" --data-dir "$data"
  rm -rf "$data"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

game_run=(--seed 7 --autopilot 60)
headless_frames=5400
declare -A short=([540x960]=20 [1080x1920]=10) long=([540x960]=120 [1080x1920]=60)
sizes=(540x960 1080x1920)

: > "$work/headless"
for size in "${sizes[@]}"; do : > "$work/game.$size"; : > "$work/bare.$size"; done
: > "$work/first.game"; : > "$work/first.bare"

for ((i = 1; i <= runs; ++i)); do
  echo "run $i of $runs" >&2
  timed "$game" --headless "${game_run[@]}" --frames "$headless_frames" >> "$work/headless"
  for size in "${sizes[@]}"; do
    w="${size%x*}" h="${size#*x}" s="${short[$size]}" l="${long[$size]}"
    a=$(timed "$game" "${game_run[@]}" --screen "$size" --frames "$s" | cut -d' ' -f1)
    b=$(timed "$game" "${game_run[@]}" --screen "$size" --frames "$l" | cut -d' ' -f1)
    echo $(( (b - a) / (l - s) )) >> "$work/game.$size"
    a=$(timed_bare "$bare" "$w" "$h" "$s")
    b=$(timed_bare "$bare" "$w" "$h" "$l")
    echo $(( (b - a) / (l - s) )) >> "$work/bare.$size"
  done
  first_frame_game "$game" "${game_run[@]}" --screen 540x960 --frames 1 >> "$work/first.game"
  first_frame "$bare" 540 960 1 >> "$work/first.bare"
done

wall_us=$(cut -d' ' -f1 "$work/headless" | median)
rss_kib=$(cut -d' ' -f2 "$work/headless" | median)
echo
echo "Frame cost (medians of $runs interleaved runs)"
awk -v us="$wall_us" -v kib="$rss_kib" -v frames="$headless_frames" 'BEGIN {
  s = us / 1e6
  printf "headless 90 s run      wall %.2f s   %.0f frames/s   %.1f x real time   peak %.0f MiB\n",
         s, frames / s, frames / 60 / s, kib / 1024 }'
for size in "${sizes[@]}"; do
  g=$(median < "$work/game.$size"); b=$(median < "$work/bare.$size")
  awk -v g="$g" -v b="$b" -v size="$size" 'BEGIN {
    printf "windowed frame %-9s game %7.2f ms   bare %6.2f ms   ratio %.2f\n", size, g / 1e3, b / 1e3, (b > 0 ? g / b : 0) }'
done
g=$(cut -d' ' -f1 "$work/first.game" | median); b=$(cut -d' ' -f1 "$work/first.bare" | median)
awk -v g="$g" -v b="$b" 'BEGIN {
  printf "first shown frame      game %7.3f s    bare %6.3f s    ratio %.2f\n", g / 1e6, b / 1e6, g / b }'
g=$(cut -d' ' -f2 "$work/first.game" | median); b=$(cut -d' ' -f2 "$work/first.bare" | median)
awk -v g="$g" -v b="$b" 'BEGIN {
  printf "one-frame run, whole   game %7.3f s    bare %6.3f s    ratio %.2f\n", g / 1e6, b / 1e6, g / b }'
