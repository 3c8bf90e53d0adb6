#!/usr/bin/env bash
# Runs a fixed set of small cascades with the setup tool and fecascade and
# prints the SHA-256 of every file they write (console included), one line per
# file: "<hash>  <scenario>/<file>". tests/golden/hashes.txt holds what this
# printed when the outputs were last changed on purpose; the golden test
# compares the two at one and at two threads.
#
# Usage: tests/golden/scenarios.sh BUILD_DIR WORK_DIR [FECASCADE_BINARY]
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR WORK_DIR [FECASCADE_BINARY]" >&2; exit 1; }
build=$(cd "$1" && pwd)
setup="$build/tools/fecascade-setup"
program=${3:-$build/fecascade}
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# name, then the setup tool's options
scenario() {
  local name=$1
  shift
  "$setup" --dir "$work/$name" "$@" >"$work/$name.setup.out" 2>&1
  (cd "$work/$name" && "$program" --console console.log >stdout.txt 2>stderr.txt)
}

# The plain run through two thermal restarts, with an analysis window.
scenario plain --cells 6 --steps 650 --start 590
# A knock-on file, interstitial helium near the knock-on atom's path.
scenario helium --cells 6 --steps 200 --start 121 --he 4 --he-site tetra --he-near 0.25,1.5,1.5 \
  --pka 0.25,0.25,0.25 --pka-energy 2000 --pka-dir 0,1,1 --seed 7 --dt 7e-17
# Fixed and boundary layers under a free surface, substitutional helium, random direction.
scenario layers --cells 6,6,8 --fixed-layers 2 --boundary-layers 2 --vacuum 5 --he 3 --he-site subst \
  --steps 320 --start 281 --pka-energy 1000 --pka-dir random --seed 11 --temp 600
# Large enough for the program to use threads of its own accord; octahedral helium.
scenario threads --cells 13 --steps 60 --start 41 --he 5 --he-site octa --seed 3 --temp 100

cd "$work"
find . -type f ! -name '*.setup.out' ! -name 'fecascade.lock' | LC_ALL=C sort | sed 's|^\./||' | xargs sha256sum
