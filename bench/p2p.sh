#!/usr/bin/env bash
# libp2p host throughput on loopback (vx host pair, plain TLS ceiling,
# go-libp2p reference when tests/p2p/gopeer is built), small-message
# ping-pong round trips (vx and go-libp2p) and idle-stream memory.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VX_BUILD_DIR:-build}
BIN="$BUILD_DIR/bin/p2p_bench"
if [ ! -x "$BIN" ]; then
  cmake --build "$BUILD_DIR" --target p2p_bench >/dev/null
fi
GO_PEER=tests/p2p/gopeer/bin/gopeer
[ -x "$GO_PEER" ] || GO_PEER=""
"$BIN" "${P2P_BENCH_MIB:-1024}" $GO_PEER
