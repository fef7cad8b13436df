#!/usr/bin/env bash
# Seeded autopilot runs of two builds, compared: for each seed, the debug log, the GUI trace, the
# audio trace and the stored preferences (best score, counters) of a headless 90 s run. A change
# that is meant to leave the game as it was (a faster physics step, a cached lookup) must print
# "same" for every seed.
#
# Usage: bench/seed_runs.sh BEFORE_EXE AFTER_EXE [FIRST_SEED LAST_SEED]   (default seeds 1-40)
#        KEEP=DIR keeps the runs' files in DIR.
set -euo pipefail
before="${1:?usage: seed_runs.sh BEFORE_EXE AFTER_EXE [FIRST LAST]}"
after="${2:?usage: seed_runs.sh BEFORE_EXE AFTER_EXE [FIRST LAST]}"
first="${3:-1}" last="${4:-40}"
frames="${FRAMES:-5400}"
work="${KEEP:-$(mktemp -d)}"
mkdir -p "$work"
[[ -n "${KEEP:-}" ]] || trap 'rm -rf "$work"' EXIT

# One run into DIR: log, traces and a dump of the preference store.
run() {
  local exe="$1" seed="$2" dir="$3"
  rm -rf "$dir" && mkdir -p "$dir/data"
  "$exe" --headless --seed "$seed" --autopilot 60 --frames "$frames" --data-dir "$dir/data" \
    --log "$dir/log" --gui-trace "$dir/gui" --audio-trace "$dir/audio" > "$dir/stdout" 2>&1 || {
    echo "seed $seed: $exe failed" >&2; return 1; }
  if command -v sqlite3 > /dev/null; then
    # Wall-clock stamps (records, queued scores) differ between any two runs; rows are sorted.
    sqlite3 "$dir/data/prefs.sqlite3" .dump 2>/dev/null | sed -E 's/1[0-9]{9}\.[0-9]+/<time>/g' | sort > "$dir/prefs" || true
  fi
  rm -rf "$dir/data"
}

jobs="${SEED_JOBS:-4}"
export -f run
export frames
for ((s = first; s <= last; ++s)); do
  echo "$before $s $work/before/$s"
  echo "$after $s $work/after/$s"
done | xargs -P "$jobs" -L 1 bash -c 'run "$0" "$1" "$2"'

differ=0
for ((s = first; s <= last; ++s)); do
  score=$(grep -o ',v=[0-9-]*' "$work/after/$s/log" | tail -1 || true)
  if diff -r "$work/before/$s" "$work/after/$s" > "$work/diff.$s"; then
    echo "seed $s: same (score ${score#,v=}, $(wc -l < "$work/after/$s/gui") GUI lines, $(wc -l < "$work/after/$s/audio") audio lines)"
    rm -f "$work/diff.$s"
  else
    echo "seed $s: DIFFERENT (see $work/diff.$s)"
    differ=1
  fi
done
exit "$differ"
