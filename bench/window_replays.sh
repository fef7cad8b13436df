#!/usr/bin/env bash
# Windowed autopilot runs under Xvfb at several window sizes and frame rates (graphics.max_fps),
# each recorded with --record, then each record replayed headless with --replay: every line must
# say "same" (the replay's score and tick of death are the window's).
#
# Usage: bench/window_replays.sh EXE [FIRST_SEED LAST_SEED]   (default seeds 1-10)
#        SIZES="540x960 1080x1920" RATES="30 60 144" AUTOPILOT=20 JOBS=6 KEEP=DIR
set -euo pipefail
exe="${1:?usage: window_replays.sh EXE [FIRST LAST]}"
first="${2:-1}" last="${3:-10}"
sizes="${SIZES:-540x960 1080x1920}" rates="${RATES:-30 60 144}"
autopilot="${AUTOPILOT:-20}" jobs="${JOBS:-6}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${KEEP:-$(mktemp -d)}"
mkdir -p "$work"
[[ -n "${KEEP:-}" ]] || trap 'rm -rf "$work"' EXIT
for fps in $rates; do
  sed -E "s/^max_fps *=.*/max_fps = $fps/" "$root/config/driftace.toml" > "$work/fps$fps.toml"
done

one() {
  local exe="$1" seed="$2" size="$3" fps="$4" dir="$5"
  rm -rf "$dir" && mkdir -p "$dir"
  local w="${size%x*}" h="${size#*x}"
  # The run stops at its death plus a little: a death ends the autopilot's run within seconds.
  xvfb-run -a -s "-screen 0 ${w}x${h}x24" "$exe" --settings "$work/fps$fps.toml" --screen "$size" \
    --seed "$seed" --autopilot "$AUTOPILOT" --frames $(( (AUTOPILOT + 40) * 60 )) --data-dir "$dir/data" \
    --record "$dir/record" --log "$dir/log" > "$dir/window.out" 2>&1 || { echo "window run failed" > "$dir/result"; return 0; }
  "$exe" --headless --replay "$dir/record" --data-dir "$dir/replay-data" > "$dir/replay.out" 2>&1 || true
  local claimed replayed
  claimed=$(grep -o '"score":[0-9-]*,"death_tick":[0-9]*' "$dir/replay.out" | head -1 || true)
  if grep -q '"reason":"ok"' "$dir/replay.out"; then
    echo "same ($claimed)" > "$dir/result"
  else
    echo "DIFFERENT: $(grep -o '{"accepted".*' "$dir/replay.out" | head -1)" > "$dir/result"
  fi
  rm -rf "$dir/data" "$dir/replay-data"
}
export -f one
export AUTOPILOT="$autopilot" work
for size in $sizes; do for fps in $rates; do for ((s = first; s <= last; ++s)); do
  echo "$exe $s $size $fps $work/$size-$fps-$s"
done; done; done | xargs -P "$jobs" -L 1 bash -c 'one "$0" "$1" "$2" "$3" "$4"'

differ=0
for size in $sizes; do for fps in $rates; do for ((s = first; s <= last; ++s)); do
  r=$(cat "$work/$size-$fps-$s/result")
  echo "$size at $fps fps, seed $s: $r"
  [[ "$r" == same* ]] || differ=1
done; done; done
exit "$differ"
