#!/usr/bin/env bash
# Whole-run timing of fecascade on perfect bcc crystals written by
# fecascade-setup (300 K, time step 1e-16 s, knock-on atom at the centre):
# 200 steps, analysis off, 1 and 2 threads. Prints a table and writes it to
# $OUT. Threads are bound to cores (OMP_PROC_BIND=true unless set), as
# mpirun binds the ranks of an MPI program.
#   bench/run.sh [BUILD_DIR]      (default: build)
# Environment: SIZES (cells per edge, default "10 20 30 36"; SIZES=80 times a
# crystal of 1,024,000 atoms, about 0.8 GB of memory and, at 200 steps,
# 1.4 GB of snapshots in the scratch folder), THREADS
# (default "1 2"), STEPS (default 200), SHORT (steps of the short run,
# default 2), REPS (repeats, median taken; default 1), OUT (default
# BUILD_DIR/bench-results.txt). The last column lists every run's time.
#
# Each configuration also runs SHORT steps. The difference of the two,
# over STEPS - SHORT steps, is the time of a step with the run's start-up
# (reading the inputs, the first touch of the memory, the start's
# checkpoint, the first list) and its final files left out, as the loop
# time LAMMPS reports leaves out its set-up: the "per step" column.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/fecascade
setup=$build/tools/fecascade-setup
export OMP_PROC_BIND=${OMP_PROC_BIND:-true}
SIZES=${SIZES:-"10 20 30 36"}
THREADS=${THREADS:-"1 2"}
STEPS=${STEPS:-200}
SHORT=${SHORT:-2}
REPS=${REPS:-1}
OUT=${OUT:-$build/bench-results.txt}
[ -x "$bin" ] && [ -x "$setup" ] || { echo "no programs in $build; build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
((SHORT >= 1 && SHORT < STEPS)) || { echo "SHORT must be at least 1 and below STEPS" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# Runs fecascade in a fresh copy of the inputs in $1 on $2 threads; prints
# the wall time in seconds and the peak resident memory in kB.
timed_run() {
  local inputs=$1 threads=$2 dir=$work/run start end
  rm -rf "$dir"
  cp -r "$inputs" "$dir"
  start=$EPOCHREALTIME
  (cd "$dir" && OMP_NUM_THREADS=$threads /usr/bin/time -f '%M' -o "$work/rss" "$bin" > /dev/null)
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $(cat "$work/rss")"
}

{
  printf '# fecascade whole runs, %s steps, analysis off; %s; nproc %s\n' "$STEPS" "$(date -u +%FT%TZ)" "$(nproc)"
  printf '%8s %7s %9s %13s %18s %12s %9s  %s\n' atoms threads seconds us/atom-step atom-steps/s peak_MB \
    "per step" "all runs (s)"
} | tee "$OUT"
for cells in $SIZES; do
  "$setup" --cells "$cells" --steps "$STEPS" --dir "$work/in$cells-long" > /dev/null
  "$setup" --cells "$cells" --steps "$SHORT" --dir "$work/in$cells-short" > /dev/null
done
# Repeats go round all sizes and thread counts in turn, so that a slow spell
# of the machine falls on every configuration alike.
declare -A secs mem short
for ((r = 0; r < REPS; r++)); do
  for cells in $SIZES; do
    for t in $THREADS; do
      read -r s kb <<< "$(timed_run "$work/in$cells-long" "$t")"
      secs[$cells,$t]+="$s "
      mem[$cells,$t]+="$kb "
      read -r s kb <<< "$(timed_run "$work/in$cells-short" "$t")"
      short[$cells,$t]+="$s "
    done
  done
done
for cells in $SIZES; do
  atoms=$((2 * cells * cells * cells))
  for t in $THREADS; do
    s=$(printf '%s\n' ${secs[$cells,$t]} | median)
    kb=$(printf '%s\n' ${mem[$cells,$t]} | median)
    s0=$(printf '%s\n' ${short[$cells,$t]} | median)
    awk -v a="$atoms" -v t="$t" -v s="$s" -v s0="$s0" -v kb="$kb" -v n="$STEPS" -v n0="$SHORT" \
      -v all="${secs[$cells,$t]% }" 'BEGIN {
      printf "%8d %7d %9.2f %13.3f %18.0f %12.1f %9.3f  %s\n", a, t, s, s * 1e6 / (a * n), a * n / s, kb / 1024,
        (s - s0) * 1e6 / (a * (n - n0)), all }' | tee -a "$OUT"
  done
done
echo "written to $OUT"
