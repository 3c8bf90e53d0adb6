#!/usr/bin/env bash
# The golden test: runs tests/golden/scenarios.sh with the given thread count
# and fails, listing the files that differ, unless every hash is the one kept
# in tests/golden/hashes.txt.
#
# Usage: tests/golden/check.sh BUILD_DIR THREADS [FECASCADE_BINARY]
# To accept changed outputs on purpose (and say why in the commit):
#   tests/golden/scenarios.sh build /tmp/golden > tests/golden/hashes.txt
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR THREADS [FECASCADE_BINARY]" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/golden.XXXXXX")
trap 'rm -rf "$work"' EXIT
OMP_NUM_THREADS=$2 "$here/scenarios.sh" "$1" "$work/runs" ${3:+"$3"} >"$work/hashes.txt"
if ! diff -u "$here/hashes.txt" "$work/hashes.txt"; then
  echo "golden outputs changed at $2 thread(s) (lines with - are the kept hashes, + this build's)" >&2
  exit 1
fi
echo "all $(wc -l <"$work/hashes.txt") output files identical to the kept hashes at $2 thread(s)"
