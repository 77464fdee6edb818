#!/usr/bin/env bash
# Request rates of the HTTP client (lib/http) against Node's HTTP/2 server
# and the local HTTP/1.1 server.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${VX_BUILD_DIR:-build}/bin/vx_http_bench"
[ -x "$BIN" ] || { echo "vx_http_bench not built: skipped"; exit 0; }
command -v node >/dev/null || { echo "node missing: skipped"; exit 0; }
dir=$(mktemp -d)
trap 'kill "$peer" 2>/dev/null || true; rm -rf "$dir"' EXIT
ec="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
openssl req -x509 $ec -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 1 -subj /CN=bench-ca 2>/dev/null
openssl req $ec -keyout "$dir/s.key" -out "$dir/s.csr" -subj /CN=localhost 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1' >"$dir/san"
openssl x509 -req -in "$dir/s.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -set_serial 2 -days 1 \
  -extfile "$dir/san" -out "$dir/s.pem" 2>/dev/null
node tests/http/h2peer.mjs "$dir/s.pem" "$dir/s.key" "$dir/ca.pem" >"$dir/out" &
peer=$!
for _ in $(seq 100); do grep -q LISTENING "$dir/out" 2>/dev/null && break; sleep 0.05; done
read -r _ h2c tls <"$dir/out"
"$BIN" "http://127.0.0.1:$h2c" "https://127.0.0.1:$tls" "$dir/ca.pem"
