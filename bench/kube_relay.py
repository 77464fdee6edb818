"""Small GET requests per second through the worker's Kubernetes relay
versus directly against the stand-in API server, 16 concurrent clients.

Path through the worker: load generator -> test relay (HTTP front, go-libp2p)
-> "/libp2p-http" stream -> worker -> TLS (client certificate) -> stand-in.
A second relayed figure splices each client's TCP connection into one stream
(no HTTP proxy in the relay), which leaves more of the cost to the worker.
Needs the peers built by scripts/setup-peers.sh and the worker binary
($VX_BUILD_DIR/bin/vx with `worker up`, or vx_worker_driver beside it)."""

import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "kube"))
from kube_peers import APISERVER_BIN, RELAY_BIN, KubeRelay, StandIn, Worker, worker_command  # noqa: E402

LOADGEN = os.path.join(ROOT, "bench", "kubeload", "bin", "kubeload")
CLIENTS = 16
DURATION = os.environ.get("KUBE_BENCH_DURATION", "5s")


def loadgen(url, *extra):
    out = subprocess.run([LOADGEN, "-url", url, "-c", str(CLIENTS), "-d", DURATION, *extra], capture_output=True,
                         text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return json.loads(out.stdout)


def main():
    build = os.environ.get("VX_BUILD_DIR", os.path.join(ROOT, "build"))
    os.environ.setdefault("VX_BIN", os.path.join(build, "bin", "vx"))
    os.environ.setdefault("VX_WORKER_DRIVER", os.path.join(build, "bin", "vx_worker_driver"))
    missing = [p for p in (APISERVER_BIN, RELAY_BIN, LOADGEN) if not os.path.exists(p)]
    if missing or worker_command() is None:
        print(f"kube relay benchmark skipped: missing {missing or 'worker binary'} (run scripts/setup-peers.sh)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        standin = StandIn(os.path.join(tmp, "apiserver"), namespaces=["default"], records=False)
        relay = KubeRelay()
        home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(home, ".kube"))
        with open(os.path.join(home, ".kube", "config"), "w") as f:
            f.write(f"""apiVersion: v1
kind: Config
current-context: minikube
clusters:
- name: standin
  cluster: {{server: "{standin.url}", certificate-authority: "{standin.ca_file}"}}
users:
- name: cert-user
  user: {{client-certificate: "{standin.client_cert}", client-key: "{standin.client_key}"}}
contexts:
- name: minikube
  context: {{cluster: standin, user: cert-user}}
""")
        worker = Worker(relay, ["--k8s-cluster-name", "bench", "--k8s-runtime", "development"],
                        env={"HOME": home})
        try:
            worker.wait_for("starting Kubernetes protocol HTTP listener")
            path = "/api/v1/namespaces/default"
            direct = loadgen(standin.url + path, "-cacert", standin.ca_file, "-cert", standin.client_cert,
                             "-key", standin.client_key)
            relayed = loadgen(f"http://127.0.0.1:{relay.ports['http']}{path}")
            spliced = loadgen(f"http://127.0.0.1:{relay.ports['rawHttp']}{path}")
        finally:
            worker.stop()
            relay.close()
            standin.close()
    print(f"kube relay: small GET {path}, {CLIENTS} concurrent keep-alive clients, {DURATION} each")
    rows = (("direct to the stand-in API server", direct),
            ("relay HTTP front + stream + worker", relayed),
            ("one spliced stream per client + worker", spliced))
    for name, r in rows:
        print(f"  {name:40s} {r['rps']:9.0f} req/s  p50 {r['p50ms']:.2f} ms  p99 {r['p99ms']:.2f} ms"
              f"  ({r['requests']} requests, {r['errors']} errors)")
    if direct["rps"]:
        print(f"  through the worker / direct: {relayed['rps'] / direct['rps']:.2f} (relay front), "
              f"{spliced['rps'] / direct['rps']:.2f} (spliced streams)")


if __name__ == "__main__":
    main()
