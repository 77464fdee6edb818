#!/usr/bin/env python3
"""The adaptive retry mode against a service that allows RATE calls a second
(a token bucket of RATE tokens, refilled continuously; over the rate it
answers 400 Throttling): THREADS threads x CALLS DescribeStacks calls from
vx_aws_adaptive_bench, then the same burst from botocore's adaptive mode, in
the same run. Prints each one's seconds, throttled answers and failures, and
their ratio to the floor the rate sets ((calls - burst) / rate).

    python3 bench/aws_adaptive.py [--threads 8] [--calls 5] [--rate 5] [--runs 3]
"""
import argparse
import http.server
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(os.environ.get("VX_BUILD_DIR", os.path.join(ROOT, "build")), "bin", "vx_aws_adaptive_bench")

STACKS = (b"<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>bench</StackName>"
          b"<StackStatus>CREATE_COMPLETE</StackStatus></member></Stacks></DescribeStacksResult>"
          b"<ResponseMetadata><RequestId>r</RequestId></ResponseMetadata></DescribeStacksResponse>")
THROTTLED = (b"<ErrorResponse><Error><Type>Sender</Type><Code>Throttling</Code><Message>Rate exceeded</Message>"
             b"</Error><RequestId>r</RequestId></ErrorResponse>")


class Bucket:
    def __init__(self, rate):
        self.rate, self.tokens, self.last = rate, float(rate), time.monotonic()
        self.lock = threading.Lock()
        self.ok = self.throttled = 0

    def take(self):
        with self.lock:
            now = time.monotonic()
            self.tokens = min(self.rate, self.tokens + (now - self.last) * self.rate)
            self.last = now
            if self.tokens >= 1:
                self.tokens -= 1
                self.ok += 1
                return True
            self.throttled += 1
            return False


def serve(bucket):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            ok = bucket[0].take()
            body = STACKS if ok else THROTTLED
            self.send_response(200 if ok else 400)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *_):
            pass

    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    return srv


def run_botocore(url, threads, calls):
    import botocore.config
    import botocore.session
    client = botocore.session.Session().create_client(
        "cloudformation", region_name="us-east-1", endpoint_url=url, aws_access_key_id="bench",
        aws_secret_access_key="bench",
        config=botocore.config.Config(retries={"mode": "adaptive", "max_attempts": 3},
                                      max_pool_connections=threads))
    failed = [0]

    def work():
        for _ in range(calls):
            try:
                client.describe_stacks(StackName="bench")
            except Exception:  # throttled past the attempts
                failed[0] += 1

    t0 = time.monotonic()
    pool = [threading.Thread(target=work) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return time.monotonic() - t0, failed[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--calls", type=int, default=5)
    ap.add_argument("--rate", type=float, default=5)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--botocore-child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--url", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if a.botocore_child:
        secs, failed = run_botocore(a.url, a.threads, a.calls)
        print(f"{secs:.2f} {failed}")
        return
    if not os.path.exists(BIN):
        sys.exit(f"{BIN} not built")
    bucket = [Bucket(a.rate)]
    srv = serve(bucket)
    url = f"http://127.0.0.1:{srv.server_address[1]}"
    env = dict(os.environ, AWS_ACCESS_KEY_ID="bench", AWS_SECRET_ACCESS_KEY="bench", AWS_REGION="us-east-1",
               AWS_EC2_METADATA_DISABLED="true")
    cores = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cores[0]})  # the service on its own core, the client on others
    client_cores = ",".join(str(c) for c in cores[1:5]) or str(cores[0])
    calls = a.threads * a.calls
    floor = max(calls - a.rate, 0) / a.rate
    print(f"{a.threads} threads x {a.calls} calls against {a.rate:g}/s; floor {floor:.1f} s; "
          f"load {os.getloadavg()[0]:.1f}")
    results = {"vx": [], "botocore": []}
    for _ in range(a.runs):
        for who in results:
            bucket[0] = Bucket(a.rate)
            time.sleep(1.5)  # the bucket refills between bursts
            if who == "vx":
                argv = [BIN, url, str(a.threads), str(a.calls)]
            else:
                argv = [sys.executable, __file__, "--botocore-child", "--url", url, "--threads", str(a.threads),
                        "--calls", str(a.calls)]
            out = subprocess.run(["taskset", "-c", client_cores, *argv], env=env, capture_output=True, text=True,
                                 timeout=300)
            if out.returncode != 0:
                sys.exit(f"{who}: {out.stderr}")
            secs, failed = out.stdout.split()
            results[who].append((float(secs), int(failed), bucket[0].throttled))
    for who, runs in results.items():
        med = statistics.median(r[0] for r in runs)
        print(f"{who:9} median {med:6.2f} s ({med / floor:.2f} x floor); runs "
              + ", ".join(f"{s:.2f} s/{t} throttled/{f} failed" for s, f, t in runs))
    vx, bc = (statistics.median(r[0] for r in results[w]) for w in ("vx", "botocore"))
    print(f"vx / botocore: {vx / bc:.2f}")
    srv.shutdown()


if __name__ == "__main__":
    main()
