#!/usr/bin/env bash
# Writes a demo cascade into a new folder runs/<date-time>[-n] and runs it there.
# Usage: tools/run-demo.sh BUILD_DIR     (what `make run` calls)
set -euo pipefail

# Demo size: bcc cells along each box edge, 2*CELLS^3 atoms. 36 cells (93312
# atoms): on a small two-core machine the run takes under a minute and writes
# about 400 MB.
CELLS=${DEMO_CELLS:-36}   # DEMO_CELLS=8 make run: a quick small demo
STEPS=620          # thermal restarts after steps 300 and 600
ANALYSE_FROM=521   # the last 100 steps carry the displacement and structure analysis
TEMP=300           # K
DT=1e-16           # s

die() {
  echo "run-demo: $*" >&2
  exit 1
}

[ $# -eq 1 ] || die "usage: $0 BUILD_DIR"
[ -d "$1" ] || die "build directory $1 not found"
build_dir=$(cd "$1" && pwd)
setup="$build_dir/tools/fecascade-setup"
program="$build_dir/fecascade"
[ -x "$setup" ] || die "$setup not built"
[ -x "$program" ] || die "$program not built"

repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$repo/runs"

# A fresh folder every time: mkdir fails on an existing name, so a folder of an
# earlier run is never reused, even by two demos started in the same second.
stamp=$(date +%Y-%m-%d-%H%M%S)
run_dir="$repo/runs/$stamp"
n=1
until mkdir "$run_dir" 2>/dev/null; do
  [ -e "$run_dir" ] || die "cannot create $run_dir"
  n=$((n + 1))
  run_dir="$repo/runs/$stamp-$n"
done

"$setup" --dir "$run_dir" --cells "$CELLS" --steps "$STEPS" --start "$ANALYSE_FROM" --temp "$TEMP" --dt "$DT"

echo "running fecascade in $run_dir (console output goes to console.log)"
started=$(date +%s)
# Ctrl-C reaches fecascade too: it ends at the end of a step with a
# checkpoint, and this script says how to go on from it.
trap : INT TERM
# Standard error stays on the terminal: fecascade draws its progress line and
# reports errors there.
if (cd "$run_dir" && exec "$program" --console console.log); then
  status=0
else
  status=$?
fi
trap - INT TERM
elapsed=$(($(date +%s) - started))

if [ "$status" -ne 0 ]; then
  echo "run-demo: fecascade stopped with status $status after $elapsed s; the files so far are in $run_dir" >&2
  if [ -f "$run_dir/fecascade.chk" ]; then
    echo "run-demo: to continue this run from its checkpoint:" >&2
    printf '  cd %q && %q --resume --console console.log\n' "$run_dir" "$program" >&2
  fi
  exit "$status"
fi

# Records end in CR LF; the energy log holds "step energy" per line, the
# snapshot log "step vx vy vz displaced-0.3-0.7 displaced-0.25-0.75".
first_energy=$(head -n 1 "$run_dir/fort.66" | tr -d '\r' | awk '{print $2}')
last_energy=$(tail -n 1 "$run_dir/fort.66" | tr -d '\r' | awk '{print $1 ": " $2}')
displaced=$(tail -n 1 "$run_dir/fort.99" | tr -d '\r' | awk '{print "step " $1 ": " $5 " atoms (" $6 " with the wider band)"}')
snapshots=$(find "$run_dir" -maxdepth 1 -name 'ST[0-9]*.DAT' | wc -l)
atoms=$((2 * CELLS * CELLS * CELLS))

echo "fecascade finished in $elapsed s: $atoms atoms, $STEPS steps of $DT s at $TEMP K"
echo "  potential energy (eV)      step 0: $first_energy   step $last_energy"
echo "  atoms off their sites      $displaced"
echo "  snapshots                  $snapshots files ST001.DAT ..., one every 20 steps"
echo "  analysis                   steps $ANALYSE_FROM to $STEPS: fort.8, fort.11, fort.33, fort.34"
echo "results: $run_dir"

# Trajectory (cascade.extxyz), defects and their clusters per snapshot
# (defects.csv), the clusters at the end (clusters.csv) and the report page
# with pictures of the cascade, written into the run folder.
analyze="$build_dir/tools/fecascade-analyze"
[ -x "$analyze" ] || die "$analyze not built"
"$analyze" "$run_dir"
echo "report: $run_dir/report.html"
