"""Soak of one kubeconfig with two writers: `vx kube config update` in
several threads beside the real kubectl's `config set-context`, round after
round, against the cloud API stand-in. After each round it counts the
kubectl contexts and vx entries that are missing. Prints the counts over
time; asserts nothing.

  VX_BIN=build/bin/vx python3 bench/kubeconfig_writers.py [seconds]
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "standin", "cloudapi"))
KUBECTL = "/usr/bin/kubectl"
ORG = "soak-org"
VX_ENTRIES = {"vx:prod:ReadOnly", "vx:prod:Admin", "vx:dev:ReadOnly", "vx:dev:Admin"}


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30
    vx = os.environ.get("VX_BIN") or os.path.join(ROOT, "build", "bin", "vx")
    missing = [n for n, ok in (("vx", os.path.exists(vx)), ("kubectl", os.path.exists(KUBECTL)),
                               ("keyctl", shutil.which("keyctl"))) if not ok]
    if missing:
        print("kubeconfig writers soak skipped: missing " + ", ".join(missing))
        return
    from standin import CloudAPI

    work = tempfile.mkdtemp(prefix="vx-soak-kubeconfig-")
    token = "soak-" + uuid.uuid4().hex
    service = "vx-soak-" + uuid.uuid4().hex[:8]
    item = json.dumps({"access_token": token, "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
    r = subprocess.run(["keyctl", "add", "user", service + ":authtoken", item, "@u"], capture_output=True, text=True)
    if r.returncode != 0:
        print("kubeconfig writers soak skipped: the kernel key ring is not usable")
        shutil.rmtree(work, ignore_errors=True)
        return
    key_id = r.stdout.strip()
    api = CloudAPI(tokens=[token], ca_dir=os.path.join(work, "ca"))
    try:
        api.patch(organizations=[{"id": "o1", "name": ORG, "slug": ORG}])
        api.set_org(ORG, clusters=[{"id": "id-" + s, "slug": s, "namespaces": [], "status": "online"}
                                   for s in ("prod", "dev")])
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".velmora-cloud"))
        with open(os.path.join(home, ".velmora-cloud", "config"), "w") as f:
            f.write('current_context = "%s"\n\n[context]\n  [context.%s]\n    org = "%s"\n' % (ORG, ORG, ORG))
        kubeconfig = os.path.join(home, ".kube", "config")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "KUBECONFIG"))}
        env.update({"HOME": home, "NO_COLOR": "1", "VX_API_URL": api.url, "KUBECONFIG": kubeconfig,
                    "VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS": "keyctl", "VELMORA_CLOUD_KEYRING_NAME": service})

        def run(cmd):
            return subprocess.run(cmd, env=env, capture_output=True, text=True, stdin=subprocess.DEVNULL)

        written, counts = [], {"vx": 0, "vx_failed": 0, "kubectl": 0, "kubectl_retries": 0}
        lock = threading.Lock()
        start = time.monotonic()
        print("kubeconfig writers soak, %.0f s: 3 vx threads beside kubectl set-context in sequence" % seconds)
        rnd = 0
        while time.monotonic() - start < seconds:
            rnd += 1
            stop = threading.Event()

            def vx_loop():
                while not stop.is_set():
                    ok = run([vx, "kube", "config", "update"]).returncode == 0
                    with lock:
                        counts["vx" if ok else "vx_failed"] += 1

            threads = [threading.Thread(target=vx_loop) for _ in range(3)]
            for t in threads:
                t.start()
            for i in range(10):
                name = "r%03d-k%02d" % (rnd, i)
                while run([KUBECTL, "config", "set-context", name, "--cluster=c", "--user=u"]).returncode != 0:
                    counts["kubectl_retries"] += 1  # the lock was held: kubectl gives up at once
                    time.sleep(0.01)
                counts["kubectl"] += 1
                written.append(name)
            stop.set()
            for t in threads:
                t.join()
            run([vx, "kube", "config", "update"])  # the last writer, so kubectl's own drops do not count
            seen = set(run([KUBECTL, "config", "get-contexts", "-o", "name"]).stdout.split())
            lost = [n for n in written if n not in seen]
            print("  t=%5.1f s round %d: vx updates %d (failed %d), kubectl writes %d (reruns %d), "
                  "kubectl contexts lost %d, vx entries missing %d"
                  % (time.monotonic() - start, rnd, counts["vx"], counts["vx_failed"], counts["kubectl"],
                     counts["kubectl_retries"], len(lost), len(VX_ENTRIES - seen)))
        print("  total: %d kubectl contexts written, %d lost" % (len(written), len([n for n in written if n not in seen])))
    finally:
        api.close()
        subprocess.run(["keyctl", "unlink", key_id, "@u"], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
