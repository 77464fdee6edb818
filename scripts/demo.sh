#!/usr/bin/env bash
# The demo: for now the command tree and the settings.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
VX="$BUILD/bin/vx"
echo "\$ vx --help"; "$VX" --help
echo "\$ vx settings list"; "$VX" settings list
