#!/usr/bin/env bash
# Figures of the AWS layer (lib/aws): signing and decoding rates, and request
# rate and S3 throughput against moto's server on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN="${VX_BUILD_DIR:-build}/bin/vx_aws_bench"
[ -x "$BIN" ] || { echo "vx_aws_bench not built: skipped"; exit 0; }
if ! python3 -c "import moto, boto3" 2>/dev/null; then "$BIN"; echo "moto missing: round trips skipped"; exit 0; fi
port=$(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])")
python3 -m moto.server -H 127.0.0.1 -p "$port" >/dev/null 2>&1 &
moto=$!
trap 'kill "$moto" 2>/dev/null || true' EXIT
for _ in $(seq 200); do curl -s "http://127.0.0.1:$port/moto-api/" >/dev/null && break; sleep 0.05; done
export AWS_ACCESS_KEY_ID=bench AWS_SECRET_ACCESS_KEY=bench AWS_REGION=us-east-1 AWS_EC2_METADATA_DISABLED=true
python3 -c "import boto3; boto3.client('s3', endpoint_url='http://127.0.0.1:$port').create_bucket(Bucket='vx-bench')"
"$BIN" "http://127.0.0.1:$port"
