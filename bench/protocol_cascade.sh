#!/usr/bin/env bash
# The time to a cascade by the cascade protocol, fecascade beside LAMMPS: one
# cascade at 300 K in a crystal of CELLS^3 bcc cells (default 40: 128000
# atoms), knocked on with ENERGY eV in a random direction, 2 ps of Langevin on
# every atom before the launch, TIME ps after it with the Langevin border (6 A,
# damping 0.1 ps), the adaptive step (max-move 0.05 A, max-energy 30 eV,
# max-dt 2 fs), no electronic stopping, then the FIRE quench (1e-3 eV/A, at
# most 5000 steps), run by
#   builtin  fecascade with its built-in potential,
#   table    fecascade with the same potential as a setfl table
#            (fecascade-setup --write-potential),
#   lammps   LAMMPS (validation/lammps/cascade.in) with that table, on the
#            same crystal (make_data.py), the same knock-on atom and the
#            direction of fecascade's PKA.DAT,
# fecascade on t threads against LAMMPS on t ranks (mpirun above one), for
# each t of THREADS. Prints a table and writes it to $OUT.
#   bench/protocol_cascade.sh [BUILD_DIR]      (default: build)
# Environment: THREADS (default "1 2"), CELLS (40), ENERGY (eV, 5000), TIME
# (ps after the launch, 10), EQUILIBRATE (ps, 2), SEED (fecascade-setup's
# --seed, 0 to 1048575, default 1: the direction and the thermal start;
# LAMMPS gets SEED+1), A0 (A, default 2.958, the built-in potential's lattice
# constant at 300 K), CODES (any of "builtin table lammps", default all), REPS
# (repeats, round all configurations in turn, median taken; default 1), OUT
# (default BUILD_DIR/bench-protocol-cascade.txt), LMP (default lmp),
# OMP_PROC_BIND (default true), CPUS (a list of cores such as 6,7: every run
# on those cores, fecascade under taskset, LAMMPS's ranks bound to them in
# order, so that several of these scripts can run side by side; default:
# fecascade's threads and mpirun's ranks bound from core 0 on). QUICK=1: 10^3 cells, 500 eV, 0.3 ps, 0.1 ps
# of equilibration (under a minute; it checks the plumbing, not the speed),
# unless CELLS, ENERGY, TIME or EQUILIBRATE are given too.
#
# Columns: seconds, the whole command's wall time (fecascade from its start
# to its exit: inputs, equilibration, cascade, final files, quench; LAMMPS
# the same under mpirun); steps, the MD steps from the first equilibration
# step to the end of the cascade (fecascade: the last row of snapshots.csv,
# one snapshot being taken at the end; LAMMPS: its step counter after the
# cascade); quench, the FIRE steps (fecascade's quench.csv, LAMMPS's
# minimisation iterations); pairs, the vacant sites after the quench (the
# validation's Wigner-Seitz count of both codes' quenched structures). The
# thermal noise differs between the codes (and between LAMMPS on 1 and 2
# ranks), so steps, quench and pairs agree only in size, not exactly.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${QUICK:-0}" = 1 ]; then
  CELLS=${CELLS:-10} ENERGY=${ENERGY:-500} TIME=${TIME:-0.3} EQUILIBRATE=${EQUILIBRATE:-0.1}
fi
THREADS=${THREADS:-"1 2"}
CELLS=${CELLS:-40}
ENERGY=${ENERGY:-5000}
TIME=${TIME:-10}
EQUILIBRATE=${EQUILIBRATE:-2}
SEED=${SEED:-1}
A0=${A0:-2.958}
CODES=${CODES:-"builtin table lammps"}
REPS=${REPS:-1}
LMP=${LMP:-lmp}
source "$here/protocol_common.sh"
OUT=${OUT:-$build/bench-protocol-cascade.txt}
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
for code in $CODES; do
  case $code in
    builtin | table) ;;
    lammps) command -v "$LMP" > /dev/null || { echo "CODES has lammps but there is no $LMP (apt-get install lammps)" >&2; exit 1; } ;;
    *) echo "CODES: $code is none of builtin, table, lammps" >&2; exit 1 ;;
  esac
done
# The inputs of one code's cascade in $work/in-$1.
setup_inputs() {
  local code=$1 potential=()
  [ "$code" = table ] && potential=(--potential "$work/Fe_builtin.eam.fs" --elements Fe)
  "$setup" --protocol cascade --cells "$CELLS" --temp 300 --pka-energy "$ENERGY" --pka-dir random --seed "$SEED" \
    --a0 "$A0" --equilibrate "$EQUILIBRATE" --time "$TIME" --snapshot "$TIME" --electronic-stopping off \
    "${potential[@]}" --dir "$work/in-$code" > /dev/null
}

# Runs fecascade in a fresh copy of the inputs of code $1 on $2 threads;
# prints seconds, steps, quench steps and Frenkel pairs.
fecascade_run() {
  local code=$1 threads=$2 dir=$work/run start end
  rm -rf "$dir"
  cp -r "$work/in-$code" "$dir"
  start=$EPOCHREALTIME
  (cd "$dir" && OMP_NUM_THREADS=$threads "${pin[@]}" "$bin" > console.log 2> stderr.log) ||
    { cat "$dir/stderr.log" >&2; echo "fecascade failed in $dir" >&2; exit 1; }
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}') $("$python" "$support" fecascade "$dir" "$TIME" --count)"
}

# Runs LAMMPS on $1 ranks; prints seconds, steps, quench steps and Frenkel pairs.
lammps_run() {
  local ranks=$1
  rm -rf "$work/lammps"
  "$python" "$support" lammps --lmp "$LMP" --work "$work/lammps" --data "$work/bcc.data" \
    --potential "$work/Fe_builtin.eam.fs" --a0 "$A0" --energy "$ENERGY" --direction="$direction" --temp 300 \
    --equilibrate "$EQUILIBRATE" --time "$TIME" --seed $((SEED + 1)) --ranks "$ranks" --cpus "${CPUS:-}"
}

"$setup" --write-potential "$work/Fe_builtin.eam.fs" > /dev/null
for code in $CODES; do
  [ "$code" = lammps ] || setup_inputs "$code"
done
# the codes' cascades must be the same cascade: one knock-on direction and thermal start
if [ -d "$work/in-builtin" ] && [ -d "$work/in-table" ] && ! cmp -s "$work/in-builtin/PKA.DAT" "$work/in-table/PKA.DAT"; then
  echo "the built-in and the table runs got different PKA.DAT files" >&2
  exit 1
fi
if [[ " $CODES " == *" lammps "* ]]; then
  [ -d "$work/in-builtin" ] || setup_inputs builtin
  direction=$("$python" "$support" direction "$work/in-builtin")
  "$python" "$support" data "$CELLS" "$A0" "$work/bcc.data"
fi

{
  printf '# one %s eV cascade, %s^3 cells (%d atoms), 300 K, %s ps of equilibration, %s ps, seed %s, a0 %s A; %s; nproc %s\n' \
    "$ENERGY" "$CELLS" $((2 * CELLS * CELLS * CELLS)) "$EQUILIBRATE" "$TIME" "$SEED" "$A0" "$(date -u +%FT%TZ)" "$(nproc)"
  [ -n "${direction:-}" ] && printf '# knock-on direction (PKA.DAT) %s\n' "$direction"
  printf '%-8s %7s %9s %8s %7s %6s  %s\n' code threads seconds steps quench pairs "all runs (s)"
} | tee "$OUT"
# Repeats go round all codes and thread counts in turn, so that a slow spell
# of the machine falls on every configuration alike.
declare -A secs result
for ((r = 0; r < REPS; r++)); do
  for t in $THREADS; do
    for code in $CODES; do
      if [ "$code" = lammps ]; then line=$(lammps_run "$t"); else line=$(fecascade_run "$code" "$t"); fi
      read -r s steps quench pairs <<< "$line"
      secs[$code,$t]+="$s "
      [ -n "${result[$code,$t]:-}" ] || result[$code,$t]="$steps $quench $pairs"
    done
  done
done
for t in $THREADS; do
  for code in $CODES; do
    read -r steps quench pairs <<< "${result[$code,$t]}"
    s=$(printf '%s\n' ${secs[$code,$t]} | median)
    printf '%-8s %7s %9.2f %8s %7s %6s  %s\n' "$code" "$t" "$s" "$steps" "$quench" "$pairs" "${secs[$code,$t]% }" |
      tee -a "$OUT"
  done
done
echo "written to $OUT"
