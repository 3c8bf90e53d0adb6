#!/usr/bin/env bash
# Whole-run timing of fecascade on perfect bcc crystals written by
# fecascade-setup (300 K, time step 1e-16 s, knock-on atom at the centre):
# 200 steps, analysis off, 1 and 2 threads. Prints a table and writes it to
# $OUT. Threads are bound to cores (OMP_PROC_BIND=true unless set), as
# mpirun binds the ranks of an MPI program.
#   bench/run.sh [BUILD_DIR]      (default: build)
# Environment: SIZES (cells per edge, default "10 20 30 36"), THREADS
# (default "1 2"), STEPS (default 200), REPS (repeats, median taken;
# default 1), OUT (default BUILD_DIR/bench-results.txt). The last column
# lists every run's time.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
bin=$build/fecascade
setup=$build/tools/fecascade-setup
export OMP_PROC_BIND=${OMP_PROC_BIND:-true}
SIZES=${SIZES:-"10 20 30 36"}
THREADS=${THREADS:-"1 2"}
STEPS=${STEPS:-200}
REPS=${REPS:-1}
OUT=${OUT:-$build/bench-results.txt}
[ -x "$bin" ] && [ -x "$setup" ] || { echo "no programs in $build; build first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

{
  printf '# fecascade whole runs, %s steps, analysis off; %s; nproc %s\n' "$STEPS" "$(date -u +%FT%TZ)" "$(nproc)"
  printf '%8s %7s %9s %13s %18s %12s  %s\n' atoms threads seconds us/atom-step atom-steps/s peak_MB "all runs (s)"
} | tee "$OUT"
# Repeats go round all sizes and thread counts in turn, so that a slow spell
# of the machine falls on every configuration alike.
declare -A secs mem
for ((r = 0; r < REPS; r++)); do
  for cells in $SIZES; do
    for t in $THREADS; do
      dir=$work/c$cells-t$t-r$r
      "$setup" --cells "$cells" --steps "$STEPS" --dir "$dir" > /dev/null
      (cd "$dir" && OMP_NUM_THREADS=$t /usr/bin/time -v "$bin" > stdout.txt 2> time.txt)
      secs[$cells,$t]+="$(awk -F': ' '/Elapsed \(wall clock\)/ {n=split($2,p,":"); s=0; for(i=1;i<=n;i++) s=s*60+p[i]; print s}' "$dir/time.txt") "
      mem[$cells,$t]+="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$dir/time.txt") "
      rm -rf "$dir"
    done
  done
done
for cells in $SIZES; do
  atoms=$((2 * cells * cells * cells))
  for t in $THREADS; do
    s=$(printf '%s\n' ${secs[$cells,$t]} | median)
    kb=$(printf '%s\n' ${mem[$cells,$t]} | median)
    awk -v a="$atoms" -v t="$t" -v s="$s" -v kb="$kb" -v n="$STEPS" -v all="${secs[$cells,$t]% }" 'BEGIN {
      printf "%8d %7d %9.2f %13.3f %18.0f %12.1f  %s\n", a, t, s, s * 1e6 / (a * n), a * n / s, kb / 1024, all }' | tee -a "$OUT"
  done
done
echo "written to $OUT"
