#!/usr/bin/env bash
# Frame cost, side by side in one run, the game against a bare SDL2 + GL clear-and-swap window
# (bench/bare_window) under the same virtual display:
#   - a headless 90 s autopilot run: wall time, frames a second, multiple of real time, peak memory;
#   - a windowed frame at 540x960 and 1080x1920, unpaced (graphics.max_fps = 0, no vsync) and
#     paced (the default: the display's rate, 60 Hz under Xvfb): wall and CPU time per frame, from
#     the intervals between the program's own swaps in one run, read by a preloaded probe
#     (bench/first_frame_probe.cpp) that stamps the monotonic clock and the process's CPU time
#     (all threads, the software rasteriser's too) at every return of SDL_GL_SwapWindow; the
#     first SKIP frames (start-up, first-use shader compiles) are left out; and the run's peak
#     memory;
#   - the time to the first shown frame, warm (a filled Mesa shader cache) and cold (the cache
#     disabled, as at a player's first launch): from just before the program is started to the
#     return of its first swap, so shut-down does not count.
# Runs are interleaved (game, bare, game, bare ...) and every figure is the median of RUNS runs,
# with its range beside the ratios; the paced rows add the share of frame intervals over 25 ms
# (a missed 60 Hz refresh) and the game's picture quality level at the end of each run (the last
# "Picture quality" line of its log; 1 is the full picture).
#
# Usage: bench/frame_cost.sh [BUILD_DIR]   (default build/release; RUNS=5, SKIP=30 by default)
#        PIN="taskset -c 0-5" runs every program under that prefix (the same cores for both).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
game="$build/src/driftace"
bare="$build/bench/bare_window"
probe="$build/bench/libfirst_frame_probe.so"
runs="${RUNS:-5}"
skip="${SKIP:-30}"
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
# The game's own settings, paced (the default) and unpaced.
sed -E 's/^max_fps *=.*/max_fps = -1/' "$root/config/driftace.toml" > "$work/paced.toml"
sed -E 's/^max_fps *=.*/max_fps = 0/' "$root/config/driftace.toml" > "$work/unpaced.toml"
grep -q '^max_fps = 0' "$work/unpaced.toml" || { echo "config/driftace.toml has no max_fps" >&2; exit 2; }
# A shader cache of this run's own, filled by the first runs ("warm"), or none at all ("cold").
export MESA_SHADER_CACHE_DIR="$work/shader-cache"

pin=()
[[ -n "${PIN:-}" ]] && read -r -a pin <<< "$PIN"

# Runs a command (a fresh data folder for the game) with the probe preloaded; prints
# "wall_us_per_frame cpu_us_per_frame peak_kib late_permille level" over the frames after the
# first SKIP (late: intervals over 25 ms; level: the game's last quality level, 0 for the bare).
per_frame() {
  local kind="$1"; shift
  local swaps="$work/swaps" data=() level=0
  rm -f "$swaps" "$work/game.log"
  if [[ "$kind" == game ]]; then
    data=(--data-dir "$work/data.$RANDOM$RANDOM" --log "$work/game.log")
  fi
  LD_PRELOAD="$probe" SWAP_PROBE_FILE="$swaps" /usr/bin/time -f "%M" -o "$work/rss" "${pin[@]}" "$@" "${data[@]}" \
    > /dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  rm -rf "${data[1]:-}"
  if [[ "$kind" == game ]]; then
    level=$(grep -o 'Picture quality [0-9]*' "$work/game.log" | tail -1 | grep -o '[0-9]*$' || true)
    level="${level:-1}"
  fi
  awk -v skip="$skip" -v kib="$(cat "$work/rss")" -v level="$level" '
    NR == skip + 1 { w0 = $1; c0 = $2 }
    NR > skip + 1 { late += ($1 - w) > 25e6 }
    NR > skip { w = $1; c = $2; n = NR - skip - 1 }
    END {
      if (n < 1) { print "too few frames" > "/dev/stderr"; exit 1 }
      printf "%.0f %.0f %s %.0f %s\n", (w - w0) / n / 1000, (c - c0) / n / 1000, kib, 1000 * late / n, level }' "$swaps"
}
# Runs a command with a fresh data folder; prints "wall_us peak_kib".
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
# Runs a one-frame command with the probe preloaded; prints "first_frame_us". The start is read
# by the shell that then execs the program, so no fork sits between the two.
first_frame() {
  local kind="$1"; shift
  local stamp="$work/first.stamp" start="$work/first.start" data=()
  rm -f "$stamp"
  [[ "$kind" == game ]] && data=(--data-dir "$work/data.$RANDOM$RANDOM")
  (
    export LD_PRELOAD="$probe" FIRST_FRAME_PROBE_FILE="$stamp"
    echo "${EPOCHREALTIME//[!0-9]/}" > "$start"
    exec "${pin[@]}" "$@" "${data[@]}" > /dev/null 2>&1
  ) || { echo "failed: $*" >&2; exit 1; }
  rm -rf "${data[@]:1}"
  [[ -s "$stamp" ]] || { echo "no frame shown: $*" >&2; exit 1; }
  echo "$(( $(cat "$stamp") / 1000 - $(cat "$start") ))"
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

game_run=(--seed 7 --autopilot 60)
headless_frames=5400
declare -A frames=([540x960]=240 [1080x1920]=120)
sizes=(540x960 1080x1920)
modes=(unpaced paced)

: > "$work/headless"
for ((i = 1; i <= runs; ++i)); do
  echo "run $i of $runs" >&2
  timed "${pin[@]}" "$game" --headless "${game_run[@]}" --frames "$headless_frames" >> "$work/headless"
  for size in "${sizes[@]}"; do
    w="${size%x*}" h="${size#*x}" n="${frames[$size]}"
    for mode in "${modes[@]}"; do
      fps=0; [[ "$mode" == paced ]] && fps=60
      per_frame game "$game" "${game_run[@]}" --settings "$work/$mode.toml" --screen "$size" --frames "$n" \
        >> "$work/game.$size.$mode"
      per_frame bare "$bare" "$w" "$h" "$n" "$fps" >> "$work/bare.$size.$mode"
    done
  done
  for cache in warm cold; do
    cold=(); [[ "$cache" == cold ]] && cold=(env MESA_SHADER_CACHE_DISABLE=true)
    first_frame game "${cold[@]}" "$game" "${game_run[@]}" --settings "$work/paced.toml" --screen 540x960 --frames 1 \
      >> "$work/first.game.$cache"
    first_frame bare "${cold[@]}" "$bare" 540 960 1 >> "$work/first.bare.$cache"
  done
done

col() { cut -d' ' -f"$1" "$2" | median; }
range() {
  cut -d' ' -f"$1" "$2" | sort -n | awk -v d="$3" '{ v[NR] = $1 / d } END { printf "%.1f-%.1f", v[1], v[NR] }'
}
echo
echo "Frame cost (medians of $runs interleaved runs; machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v us="$(col 1 "$work/headless")" -v kib="$(col 2 "$work/headless")" -v frames="$headless_frames" 'BEGIN {
  s = us / 1e6
  printf "headless 90 s run          wall %.3f s   %.0f frames/s   %.0f x real time   peak %.0f MiB\n",
         s, frames / s, frames / 60 / s, kib / 1024 }'
printf "%-26s %21s %21s %19s  %s\n" "windowed frame" "wall ms: game/bare" "CPU ms: game/bare" "peak MiB: game/bare" \
  "game: CPU ms range, late %, levels"
for size in "${sizes[@]}"; do
  for mode in "${modes[@]}"; do
    g="$work/game.$size.$mode" b="$work/bare.$size.$mode"
    awk -v label="$size $mode" -v gw="$(col 1 "$g")" -v bw="$(col 1 "$b")" -v gc="$(col 2 "$g")" -v bc="$(col 2 "$b")" \
        -v gm="$(col 3 "$g")" -v bm="$(col 3 "$b")" -v crange="$(range 2 "$g" 1000)" -v late="$(col 4 "$g")" \
        -v lrange="$(range 4 "$g" 10)" -v levels="$(cut -d' ' -f5 "$g" | tr '\n' ' ')" 'BEGIN {
      printf "  %-24s %6.2f / %5.2f (%4.1fx) %6.2f / %5.2f (%4.1fx) %5.0f / %4.0f (%3.1fx)  %s, %.1f (%s), %s\n", label,
             gw / 1e3, bw / 1e3, (bw > 0 ? gw / bw : 0), gc / 1e3, bc / 1e3, (bc > 0 ? gc / bc : 0),
             gm / 1024, bm / 1024, (bm > 0 ? gm / bm : 0), crange, late / 10, lrange, levels }'
  done
done
for cache in warm cold; do
  g=$(median < "$work/first.game.$cache"); b=$(median < "$work/first.bare.$cache")
  awk -v g="$g" -v b="$b" -v cache="$cache" 'BEGIN {
    printf "first shown frame, %-5s  game %6.3f s   bare %6.3f s   ratio %.2f\n", cache, g / 1e6, b / 1e6, g / b }'
done
