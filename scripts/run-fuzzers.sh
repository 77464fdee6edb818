#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-fuzz}
SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}
# clang 14 cannot destroy libstdc++ 12's std::expected; prefer a newer clang.
FUZZ_CC=clang FUZZ_CXX=clang++
for v in 16 15; do
  if command -v "clang++-$v" >/dev/null; then FUZZ_CC="clang-$v" FUZZ_CXX="clang++-$v"; break; fi
done
if ! command -v "$FUZZ_CXX" >/dev/null; then echo "clang++ missing: fuzz targets skipped"; exit 0; fi
CC=$FUZZ_CC CXX=$FUZZ_CXX cmake -S . -B "$BUILD" -G Ninja -DVX_FUZZ=ON -DVX_UNIT_ONLY=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target fuzz_targets
shopt -s nullglob
for t in "$BUILD"/bin/fuzz_*; do
  name=$(basename "$t")
  corpus="fuzz/corpus/${name#fuzz_}"
  mkdir -p "$BUILD/corpus/$name"
  echo "fuzzing $name for ${SECONDS_PER_TARGET}s"
  "$t" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=0 "$BUILD/corpus/$name" $( [ -d "$corpus" ] && echo "$corpus" ) 2>&1 | tail -2
done
