#!/usr/bin/env python3
"""Wall time of one cloud command end to end: `vx worker list` against the
cloud API stand-in (token in the kernel key ring), 20 runs."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "standin", "cloudapi"))
from standin import CloudAPI  # noqa: E402


def main():
    vx = os.environ.get("VX_BIN", "build/bin/vx")
    if not os.path.exists(vx) or not shutil.which("keyctl"):
        print("vx or keyctl missing: skipped")
        return
    service = "vx-bench-" + uuid.uuid4().hex[:8]
    token = "bench-" + uuid.uuid4().hex
    added = subprocess.run(["keyctl", "add", "user", service + ":authtoken",
                            json.dumps({"access_token": token, "expiry": "0001-01-01T00:00:00Z"}), "@u"],
                           capture_output=True, text=True)
    if added.returncode != 0:
        print("the kernel key ring is not usable here: skipped")
        return
    home = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(home, ".velmora-cloud"))
        with open(os.path.join(home, ".velmora-cloud", "config"), "w") as f:
            f.write('current_context = "acme"\n\n[context]\n  [context.acme]\n    org = "acme"\n')
        with CloudAPI(tokens=[token]) as api:
            api.set_org("acme", workers=[{"id": f"w{i}", "name": f"worker-{i}", "hostname": "h",
                                          "postgresDatabases": ["db"], "kubernetesClusters": []} for i in range(50)])
            env = dict(os.environ, HOME=home, VX_API_URL=api.url, VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="keyctl",
                       VELMORA_CLOUD_KEYRING_NAME=service, NO_COLOR="1")
            times = []
            for _ in range(20):
                start = time.perf_counter()
                subprocess.run([vx, "worker", "list"], env=env, check=True, capture_output=True)
                times.append((time.perf_counter() - start) * 1000)
        print(f"vx worker list (50 workers): median {statistics.median(times):.1f} ms, "
              f"min {min(times):.1f} ms, max {max(times):.1f} ms over {len(times)} runs")
    finally:
        subprocess.run(["keyctl", "unlink", added.stdout.strip(), "@u"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
