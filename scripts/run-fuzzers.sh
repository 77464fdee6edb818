#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs each briefly,
# JOBS targets at a time (one per core). Fails when any target finds a crash.
#   FUZZ_SECONDS  time per target (default 20; 10 under CI)
#   JOBS          targets run at once (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-fuzz}
if [ "${CI:-}" = true ]; then SECONDS_PER_TARGET=${FUZZ_SECONDS:-10}; else SECONDS_PER_TARGET=${FUZZ_SECONDS:-20}; fi
JOBS=${JOBS:-$(nproc)}
# clang 14 cannot destroy libstdc++ 12's std::expected; prefer a newer clang.
FUZZ_CC=clang FUZZ_CXX=clang++
for v in 16 15; do
  if command -v "clang++-$v" >/dev/null; then FUZZ_CC="clang-$v" FUZZ_CXX="clang++-$v"; break; fi
done
if ! command -v "$FUZZ_CXX" >/dev/null; then echo "clang++ missing: fuzz targets skipped"; exit 0; fi
# -O1 with line tables only: builds faster than RelWithDebInfo, reports still name lines.
CC=$FUZZ_CC CXX=$FUZZ_CXX cmake -S . -B "$BUILD" -G Ninja -DVX_FUZZ=ON -DVX_UNIT_ONLY=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -gline-tables-only" \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -gline-tables-only" >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target fuzz_targets

# One target: its own corpus copy, crash artifacts and log inside the build tree.
fuzz_one() {
  local t=$1 name corpus log
  name=$(basename "$t")
  corpus="fuzz/corpus/${name#fuzz_}"
  log="$BUILD/logs/$name.log"
  mkdir -p "$BUILD/corpus/$name" "$BUILD/artifacts/$name"
  # -timeout: an input that hangs is a finding, and must not eat the budget.
  if "$t" -max_total_time="$SECONDS_PER_TARGET" -timeout=30 -print_final_stats=0 \
      -artifact_prefix="$BUILD/artifacts/$name/" \
      "$BUILD/corpus/$name" $( [ -d "$corpus" ] && echo "$corpus" ) >"$log" 2>&1; then
    echo "fuzzed $name for ${SECONDS_PER_TARGET}s: $(grep -E '^#[0-9]+' "$log" | tail -1 | cut -c1-100)"
  else
    echo "FAILED $name (artifacts in $BUILD/artifacts/$name):"
    tail -40 "$log"
    return 1
  fi
}
export -f fuzz_one
export BUILD SECONDS_PER_TARGET
mkdir -p "$BUILD/logs"

shopt -s nullglob
targets=("$BUILD"/bin/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then echo "no fuzz targets built"; exit 1; fi
echo "fuzzing ${#targets[@]} targets, ${SECONDS_PER_TARGET}s each, $JOBS at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$JOBS" -I{} bash -c 'fuzz_one "$1"' _ {}
echo "all ${#targets[@]} fuzz targets ran without a crash"
