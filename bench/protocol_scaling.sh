#!/usr/bin/env bash
# The cost of a step of the cascade protocol against the size of the crystal:
# a thermal bcc crystal at 300 K, no knock-on, no equilibration, no quench
# (fecascade-setup --protocol cascade --launch no --equilibrate 0 --quench no),
# the Langevin border and the adaptive step at the protocol's defaults, one
# energy-log row and one defect snapshot at the end; with the built-in
# potential and with the same potential as a setfl table, on each thread
# count of THREADS. Prints a table and writes it to $OUT.
#   bench/protocol_scaling.sh [BUILD_DIR]      (default: build)
# Environment: SIZES (cells per edge, default "20 36 50 64 80": 16000, 93312,
# 250000, 524288 and 1024000 atoms; the largest needs about 1 GB of memory
# and writes about 180 MB of final files, removed once the run is timed),
# THREADS (default "1 2"), CODES (any of "builtin table", default both), LONG
# and SHORT (ps of the two runs of each configuration, default 0.4 and
# 0.004: about 200 and 2 steps), A0 (A, default 2.958), SEED (default 1),
# REPS (repeats, round all configurations in turn, median taken; default 1),
# OUT (default BUILD_DIR/bench-protocol-scaling.txt), OMP_PROC_BIND (default
# true). QUICK=1: SIZES "6 8", LONG 0.02 (a few seconds; it checks the
# plumbing, not the speed), unless SIZES or LONG are given too.
#
# Every configuration runs LONG and SHORT ps. The steps are counted from what
# each run writes (the last row of snapshots.csv, a snapshot being taken at
# the end), not assumed from the longest step. "whole" is the long run's wall
# time over its atom-steps; "per step" the difference of the two runs' times
# over the difference of their steps: the time of a step with the start-up
# (reading the inputs and the table, the first lists, the thermal draw, the
# checkpoint at the start) and the final files left out.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${QUICK:-0}" = 1 ]; then
  SIZES=${SIZES:-"6 8"} LONG=${LONG:-0.02}
fi
SIZES=${SIZES:-"20 36 50 64 80"}
THREADS=${THREADS:-"1 2"}
CODES=${CODES:-"builtin table"}
LONG=${LONG:-0.4}
SHORT=${SHORT:-0.004}
A0=${A0:-2.958}
SEED=${SEED:-1}
REPS=${REPS:-1}
source "$here/protocol_common.sh"
OUT=${OUT:-$build/bench-protocol-scaling.txt}
awk -v l="$LONG" -v s="$SHORT" 'BEGIN {exit !(s > 0 && l > s)}' || { echo "need 0 < SHORT < LONG" >&2; exit 1; }
for code in $CODES; do
  case $code in
    builtin | table) ;;
    *) echo "CODES: $code is neither builtin nor table" >&2; exit 1 ;;
  esac
done
# The inputs of code $2 at $1 cells, run time $3 ps, into $4.
setup_inputs() {
  local cells=$1 code=$2 time=$3 dir=$4 potential=()
  [ "$code" = table ] && potential=(--potential "$work/Fe_builtin.eam.fs" --elements Fe)
  "$setup" --protocol cascade --cells "$cells" --temp 300 --seed "$SEED" --a0 "$A0" --launch no --equilibrate 0 \
    --quench no --time "$time" --output "$time" --snapshot "$time" --snapshot-form defects \
    --electronic-stopping off "${potential[@]}" --dir "$dir" > /dev/null
}

# One folder of inputs per size and code; the long and the short run differ
# only in PROTOCOL.DAT, kept beside it per code.
"$setup" --write-potential "$work/Fe_builtin.eam.fs" > /dev/null
for code in $CODES; do
  for kind in long short; do
    time=$LONG
    [ "$kind" = short ] && time=$SHORT
    setup_inputs 4 "$code" "$time" "$work/protocol"
    mv "$work/protocol/PROTOCOL.DAT" "$work/PROTOCOL-$code-$kind.DAT"
    rm -rf "$work/protocol"
  done
  for cells in $SIZES; do
    setup_inputs "$cells" "$code" "$LONG" "$work/in$cells-$code"
  done
done

# Runs fecascade on $3 threads in a fresh copy of the inputs of size $1 and
# code $2 with the $4 (long, short) run time of $5 ps; prints the wall time
# in seconds, the steps and the peak resident memory in kB. The folder goes
# as soon as the run is timed and counted.
timed_run() {
  local cells=$1 code=$2 threads=$3 kind=$4 time=$5 dir=$work/run start end steps
  rm -rf "$dir"
  cp -r "$work/in$cells-$code" "$dir"
  cp "$work/PROTOCOL-$code-$kind.DAT" "$dir/PROTOCOL.DAT"
  start=$EPOCHREALTIME
  (cd "$dir" && OMP_NUM_THREADS=$threads /usr/bin/time -f '%M' -o "$work/rss" "$bin" > console.log 2> stderr.log) ||
    { cat "$dir/stderr.log" >&2; echo "fecascade failed in $dir" >&2; exit 1; }
  end=$EPOCHREALTIME
  read -r steps _ <<< "$("$python" "$support" fecascade "$dir" "$time")"
  rm -rf "$dir"
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $steps $(tail -n 1 "$work/rss")"
}

{
  printf '# protocol steps of a thermal crystal at 300 K (no knock-on), %s and %s ps, a0 %s A; %s; nproc %s\n' \
    "$LONG" "$SHORT" "$A0" "$(date -u +%FT%TZ)" "$(nproc)"
  printf '%8s %7s %-8s %9s %6s %13s %9s %9s  %s\n' atoms threads code seconds steps "us/atom-step" "per step" \
    peak_MB "all runs (s)"
} | tee "$OUT"
# Repeats go round all sizes, codes and thread counts in turn, so that a slow
# spell of the machine falls on every configuration alike.
declare -A secs short steps steps0 mem
for ((r = 0; r < REPS; r++)); do
  for cells in $SIZES; do
    for code in $CODES; do
      for t in $THREADS; do
        line=$(timed_run "$cells" "$code" "$t" long "$LONG")
        read -r s n kb <<< "$line"
        secs[$cells,$code,$t]+="$s "
        mem[$cells,$code,$t]+="$kb "
        steps[$cells,$code,$t]=$n
        line=$(timed_run "$cells" "$code" "$t" short "$SHORT")
        read -r s n _ <<< "$line"
        short[$cells,$code,$t]+="$s "
        steps0[$cells,$code,$t]=$n
      done
    done
  done
done
for cells in $SIZES; do
  atoms=$((2 * cells * cells * cells))
  for code in $CODES; do
    for t in $THREADS; do
      key=$cells,$code,$t
      s=$(printf '%s\n' ${secs[$key]} | median)
      s0=$(printf '%s\n' ${short[$key]} | median)
      kb=$(printf '%s\n' ${mem[$key]} | median)
      awk -v a="$atoms" -v t="$t" -v c="$code" -v s="$s" -v s0="$s0" -v n="${steps[$key]}" -v n0="${steps0[$key]}" \
        -v kb="$kb" -v all="${secs[$key]% }" 'BEGIN {
        per = n > n0 ? sprintf("%.3f", (s - s0) * 1e6 / (a * (n - n0))) : "-"
        printf "%8d %7d %-8s %9.3f %6d %13.3f %9s %9.1f  %s\n", a, t, c, s, n, s * 1e6 / (a * n), per, kb / 1024,
          all }' | tee -a "$OUT"
    done
  done
done
echo "written to $OUT"
