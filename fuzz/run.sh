#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz, replays each target's
# seed corpus (a regression run: any crash fails the script), then fuzzes each
# target for the given number of seconds (default 20).
#   fuzz/run.sh [seconds]
set -euo pipefail

seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
corpus="$root/tests/fuzz_corpus"
targets=(listread params structure knockon setfl)

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
  -DFECASCADE_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

for t in "${targets[@]}"; do
  echo "== $t: replaying $(ls "$corpus/$t" | wc -l) seed files"
  "$build/fuzz/fuzz_$t" "$corpus/$t"/* 2>"$build/replay-$t.log" || {
    cat "$build/replay-$t.log"
    echo "== $t: a seed file crashes the reader" >&2
    exit 1
  }
done

for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  echo "== $t: fuzzing for $seconds s"
  # New inputs go to the work corpus; the seed corpus stays as committed.
  "$build/fuzz/fuzz_$t" "$work" "$corpus/$t" -dict="$root/fuzz/$t.dict" \
    -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    2>"$build/fuzz-$t.log" || {
    tail -n 40 "$build/fuzz-$t.log"
    echo "== $t: crash; the input is in $artifacts" >&2
    exit 1
  }
  grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$build/fuzz-$t.log" || true
done
