#!/usr/bin/env bash
# libp2p host throughput on loopback (vx host pair, plain TLS ceiling,
# go-libp2p reference when tests/p2p/gopeer is built), small-message
# ping-pong round trips (vx and go-libp2p), idle-stream memory, and the
# worker's way out: one stream over /ws against TCP, and a small round trip
# over /ws through tinyproxy (HTTP CONNECT) against the same without it.
#   P2P_BENCH_CPUS   cores of the benchmark and the peers it starts (default 0-3)
#   P2P_PROXY_CPU    core of tinyproxy (default 4)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VX_BUILD_DIR:-build}
BIN="$BUILD_DIR/bin/p2p_bench"
if [ ! -x "$BIN" ]; then
  cmake --build "$BUILD_DIR" --target p2p_bench >/dev/null
fi
GO_PEER=tests/p2p/gopeer/bin/gopeer
[ -x "$GO_PEER" ] || GO_PEER=""
echo "load: $(uptime)"

proxy_pid=""
cleanup() { [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null; rm -rf "${proxy_dir:-}"; }
trap cleanup EXIT
if command -v tinyproxy >/dev/null && [ -n "$GO_PEER" ]; then
  proxy_dir=$(mktemp -d)
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf 'Port %s\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 600\nLogLevel Error\nMaxClients 100\n' "$port" \
    > "$proxy_dir/tinyproxy.conf"
  taskset -c "${P2P_PROXY_CPU:-4}" tinyproxy -d -c "$proxy_dir/tinyproxy.conf" >"$proxy_dir/log" 2>&1 &
  proxy_pid=$!
  for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
  export VX_BENCH_PROXY_PORT=$port
fi
taskset -c "${P2P_BENCH_CPUS:-0-3}" "$BIN" "${P2P_BENCH_MIB:-1024}" $GO_PEER
