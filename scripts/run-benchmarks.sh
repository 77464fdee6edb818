#!/usr/bin/env bash
# Runs every benchmark under bench/ and prints its figures; the lines that
# compare with a ceiling ("ratio …") are repeated at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export VX_BIN="$PWD/$BUILD/bin/vx" VX_BUILD_DIR="$PWD/$BUILD"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for b in bench/*.sh bench/*.py; do
  [ -e "$b" ] || continue
  echo "== $b"
  case "$b" in *.py) python3 "$b" ;; *) bash "$b" ;; esac | tee -a "$out"
done
echo "== ratios"
grep -E '^\s*ratio' "$out" || echo "(none)"
