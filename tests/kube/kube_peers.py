"""Processes for the Kubernetes relay tests, reusable by other areas:

- StandIn: the stand-in API server (apiserver/), TLS with a CA of its own;
  checks bearer tokens or client certificates, records every request.
      s = StandIn(tmpdir, tokens=["t1"], client_ca="/path/ca.pem")
      s.url, s.ca_file, s.client_cert, s.client_key, s.records()
      s.write_kubeconfig(home)   # ~/.kube/config, context "minikube"
- KubeRelay: the go-libp2p test relay (relay/) with its WorkerService; its
  "http" port takes kubectl, "rawHttp"/"rawSpdy" splice TCP into streams.
- Worker: `vx worker up` (or the worker test driver) with collected log lines.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
import ssl
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
from procs import LineLog  # noqa: E402
APISERVER_BIN = os.path.join(HERE, "apiserver", "bin", "apiserver")
RELAY_BIN = os.path.join(HERE, "relay", "bin", "relay")
TOKEN = "test-worker-token"


class StandIn:
    def __init__(self, workdir, tokens=(), client_ca=None, namespaces=None, forbid_list=False, listen="127.0.0.1:0",
                 require_client_cert=False, records=True):
        self.dir = workdir
        os.makedirs(workdir, exist_ok=True)
        addr_file = os.path.join(workdir, "addr")
        if os.path.exists(addr_file):
            os.remove(addr_file)
        args = [APISERVER_BIN, "-dir", workdir, "-listen", listen, "-tokens", ",".join(tokens)]
        if client_ca:
            args += ["-client-ca", client_ca]
        if namespaces is not None:
            args += ["-namespaces", ",".join(namespaces)]
        if forbid_list:
            args.append("-forbid-list")
        if require_client_cert:
            args.append("-require-client-cert")
        if not records:
            args.append("-records=false")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 20
        while not os.path.exists(addr_file):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("stand-in API server did not start")
            time.sleep(0.05)
        self.addr = open(addr_file).read().strip()
        self.port = int(self.addr.rsplit(":", 1)[1])
        self.url = "https://" + self.addr
        self.ca_file = os.path.join(workdir, "ca.crt")
        self.client_cert = os.path.join(workdir, "client.crt")
        self.client_key = os.path.join(workdir, "client.key")
        self._ctx = ssl.create_default_context(cafile=self.ca_file)

    def write_kubeconfig(self, home):
        """<home>/.kube/config with one context, "minikube", at this server
        with its client certificate."""
        os.makedirs(os.path.join(home, ".kube"), exist_ok=True)
        with open(os.path.join(home, ".kube", "config"), "w") as f:
            f.write(f"""apiVersion: v1
kind: Config
current-context: minikube
clusters:
- name: standin
  cluster: {{server: "{self.url}", certificate-authority: "{self.ca_file}"}}
users:
- name: cert-user
  user: {{client-certificate: "{self.client_cert}", client-key: "{self.client_key}"}}
contexts:
- name: minikube
  context: {{cluster: standin, user: cert-user}}
""")

    def _call(self, method):
        req = urllib.request.Request(self.url + "/__records", method=method)
        with urllib.request.urlopen(req, context=self._ctx, timeout=10) as r:
            return r.read()

    def records(self):
        return json.loads(self._call("GET"))

    def clear(self):
        self._call("DELETE")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


class KubeRelay:
    def __init__(self, inject=(), env=None):
        args = [RELAY_BIN, "-token", TOKEN]
        for h in inject:
            args += ["-inject", h]
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.stderr, text=True,
                                     env=dict(os.environ, **(env or {})))
        self.ports = json.loads(self.proc.stdout.readline())
        self.connect_url = f"http://127.0.0.1:{self.ports['connect']}/"

    def _call(self, path, method="GET"):
        req = urllib.request.Request(f"http://127.0.0.1:{self.ports['control']}{path}", method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.read()

    def state(self):
        return json.loads(self._call("/state"))

    def disconnect(self):
        self._call("/disconnect", method="POST")

    def kubeconfig(self, path):
        with open(path, "w") as f:
            f.write(f"""apiVersion: v1
kind: Config
clusters:
- name: relay
  cluster:
    server: http://127.0.0.1:{self.ports['http']}
contexts:
- name: relay
  context: {{cluster: relay}}
current-context: relay
""")
        return path

    def log(self):
        self.stderr.seek(0)
        return self.stderr.read()

    def close(self):
        self.proc.kill()
        self.proc.wait()


def can_unshare():
    """Whether this process may make mount namespaces (root, unshare)."""
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


def in_cluster_prefix(sa_dir):
    """Runs the worker in a mount namespace where the service-account directory is sa_dir."""
    script = ("mount -t tmpfs tmpfs /run && mkdir -p /run/secrets/kubernetes.io/serviceaccount && "
              f"mount --bind {sa_dir} /run/secrets/kubernetes.io/serviceaccount && exec \"$@\"")
    return ["unshare", "-m", "sh", "-c", script, "sh"]


def worker_command():
    """`vx worker up` of the binary under test; the worker test driver only
    when no binary is given (a quiet fall-back would test something else)."""
    vx = os.environ.get("VX_BIN")
    if vx and os.path.exists(vx):
        return [vx, "worker", "up"]
    drv = os.environ.get("VX_WORKER_DRIVER")
    if drv and os.path.exists(drv):
        return [drv]
    return None


class Worker(LineLog):
    def __init__(self, relay, args, env=None, prefix=()):
        full_env = {k: v for k, v in os.environ.items()
                    if k not in ("WORKER_TOKEN", "KUBERNETES_RUNTIME", "KUBERNETES_CLUSTER_NAME", "RUNTIME",
                                 "POSTGRES_CONNECTION_STRING", "KUBECONFIG", "KUBERNETES_SERVICE_HOST",
                                 "KUBERNETES_SERVICE_PORT")}
        full_env.update(NO_COLOR="1", **(env or {}))
        cmd = list(prefix) + worker_command() + ["--worker-token", TOKEN, "--relay-url", relay.connect_url] + args
        super().__init__(subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                          env=full_env))

    def stop(self, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.drain()
