"""A real Kubernetes control plane on loopback for the tests: etcd v3.6.5 and
kube-apiserver v1.37.2, both built from their modules by
scripts/setup-peers.sh (etcd/ and kube-apiserver/). No kubelet: nothing runs
pods, but everything the API server decides itself (validation, admission,
RBAC, impersonation, watches) is the real thing.

    c = RealCluster(workdir)
    c.url, c.ca_file, c.kubeconfig          # admin (system:masters)
    c.kubectl("get", "ns")                  # CompletedProcess
    c.token_for("ns", "serviceaccount")     # a service account's token
    c.close()
"""

import os
import shutil
import socket
import ssl
import subprocess
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ETCD_BIN = os.path.join(HERE, "etcd", "bin", "etcd")
APISERVER_BIN = os.path.join(HERE, "kube-apiserver", "bin", "kube-apiserver")
KUBECTL = shutil.which("kubectl")
ADMIN_TOKEN = "admin-token-for-tests"


def available():
    return os.path.exists(ETCD_BIN) and os.path.exists(APISERVER_BIN) and KUBECTL is not None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_pki(d):
    """A CA, the API server's certificate (for 127.0.0.1 and the in-cluster
    name) and the service-account signing key pair."""
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", "/CN=test-ca", "-keyout", "ca.key", "-out", "ca.crt", cwd=d)
    with open(os.path.join(d, "san.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:kubernetes,DNS:kubernetes.default,"
                "DNS:kubernetes.default.svc\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=kube-apiserver",
            "-keyout", "apiserver.key", "-out", "apiserver.csr", cwd=d)
    openssl("x509", "-req", "-in", "apiserver.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.cnf", "-out", "apiserver.crt", cwd=d)
    openssl("genrsa", "-out", "sa.key", "2048", cwd=d)
    openssl("rsa", "-in", "sa.key", "-pubout", "-out", "sa.pub", cwd=d)
    with open(os.path.join(d, "tokens.csv"), "w") as f:
        f.write(f"{ADMIN_TOKEN},admin,admin-uid,system:masters\n")


class RealCluster:
    def __init__(self, workdir):
        self.dir = workdir
        os.makedirs(workdir, exist_ok=True)
        make_pki(workdir)
        self.procs = []
        self.logs = []
        client, peer = free_port(), free_port()
        self._start("etcd", [ETCD_BIN, "--data-dir", os.path.join(workdir, "etcd"), "--name", "default",
                             "--listen-client-urls", f"http://127.0.0.1:{client}",
                             "--advertise-client-urls", f"http://127.0.0.1:{client}",
                             "--listen-peer-urls", f"http://127.0.0.1:{peer}",
                             "--initial-advertise-peer-urls", f"http://127.0.0.1:{peer}",
                             "--initial-cluster", f"default=http://127.0.0.1:{peer}",
                             "--listen-metrics-urls", "", "--log-level", "warn"])
        self.port = free_port()
        p = lambda name: os.path.join(workdir, name)
        self._start("kube-apiserver", [
            APISERVER_BIN, "--etcd-servers", f"http://127.0.0.1:{client}",
            "--bind-address", "127.0.0.1", "--advertise-address", "127.0.0.1", "--secure-port", str(self.port),
            "--cert-dir", p("certs"), "--tls-cert-file", p("apiserver.crt"), "--tls-private-key-file", p("apiserver.key"),
            "--client-ca-file", p("ca.crt"), "--token-auth-file", p("tokens.csv"),
            "--service-account-key-file", p("sa.pub"), "--service-account-signing-key-file", p("sa.key"),
            "--service-account-issuer", "https://kubernetes.default.svc", "--api-audiences", "https://kubernetes.default.svc",
            "--authorization-mode", "RBAC", "--service-cluster-ip-range", "10.96.0.0/16",
            "--endpoint-reconciler-type", "none", "--enable-priority-and-fairness=false", "--profiling=false"])
        self.url = f"https://127.0.0.1:{self.port}"
        self.ca_file = p("ca.crt")
        self.kubeconfig = p("admin.kubeconfig")
        with open(self.kubeconfig, "w") as f:
            f.write(self.kubeconfig_text(ADMIN_TOKEN, "admin"))
        self._wait_ready()

    def _start(self, name, args):
        log = open(os.path.join(self.dir, name + ".log"), "w+")
        self.logs.append(log)
        self.procs.append(subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, cwd=self.dir))

    def log(self):
        out = ""
        for f in self.logs:
            f.seek(0)
            out += f.read()[-5000:]
        return out

    def _wait_ready(self, timeout=120):
        ctx = ssl.create_default_context(cafile=self.ca_file)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(p.poll() is not None for p in self.procs):
                break
            try:
                req = urllib.request.Request(self.url + "/readyz", headers={"Authorization": "Bearer " + ADMIN_TOKEN})
                with urllib.request.urlopen(req, context=ctx, timeout=5) as r:
                    if r.status == 200:
                        # The namespaces the API server makes for itself come shortly after.
                        if self.kubectl("get", "ns", "default").returncode == 0:
                            return
            except OSError:
                pass
            time.sleep(0.3)
        why = self.log()
        self.close()
        raise RuntimeError("the API server did not become ready:\n" + why)

    def kubeconfig_text(self, token, user):
        return f"""apiVersion: v1
kind: Config
clusters:
- name: real
  cluster: {{server: "{self.url}", certificate-authority: "{self.ca_file}"}}
users:
- name: {user}
  user: {{token: "{token}"}}
contexts:
- name: real
  context: {{cluster: real, user: {user}}}
current-context: real
"""

    def kubectl(self, *args, kubeconfig=None, input=None, timeout=60):
        return subprocess.run([KUBECTL, "--kubeconfig", kubeconfig or self.kubeconfig, *args], capture_output=True,
                              text=True, input=input, timeout=timeout)

    def must(self, *args, **kw):
        r = self.kubectl(*args, **kw)
        assert r.returncode == 0, f"kubectl {' '.join(args)}: {r.stdout}{r.stderr}"
        return r.stdout

    def token_for(self, namespace, account):
        return self.must("-n", namespace, "create", "token", account).strip()

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for f in self.logs:
            f.close()
