#!/usr/bin/env python3
"""The local stand-in of Velmora Cloud, everything on loopback:

- the identity provider (oidc-provider, tests/login/idp.js) with a client
  secret and cookie key generated at start;
- the cloud REST API (tests/standin/cloudapi), which checks tokens at the
  provider's userinfo endpoint and signs certificates with a CA generated
  at start; one organization;
- the relay (tests/standin/relay): the WorkerService, a go-libp2p relay
  peer, the Postgres relay and the Kubernetes relay, both with TLS that
  takes client certificates of the organization's CA;
- a PostgreSQL server with a small database, and a Kubernetes API stand-in
  (tests/kube/apiserver) — the targets a worker offers.

From Python (tests):

    sys.path.insert(0, "<repo>/tests/standin/service")
    from standin_service import StandinService
    with StandinService(directory) as svc:
        svc.env()          # VX_API_URL, VX_AUTH_URL, VX_RELAY_URL, VX_OAUTH_CLIENT_SECRET
        svc.info           # everything else (ports, files, connection strings)

By hand:

    python3 tests/standin/service/standin_service.py --dir /tmp/vx-standin
    # prints READY <dir>/service.json and runs until interrupted;
    # <dir>/env.sh holds the variables to source for vx.
"""

import argparse
import json
import os
import secrets
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(TESTS, "standin", "cloudapi"))
sys.path.insert(0, os.path.join(TESTS, "kube"))
from postgres import Postgres  # noqa: E402
from standin import CloudAPI  # noqa: E402
import kube_peers  # noqa: E402

IDP_DIR = os.path.join(TESTS, "login")
RELAY_BIN = os.path.join(TESTS, "standin", "relay", "bin", "relay")
KUBE_DOMAIN = "kube.vx.test"
ORG = {"id": "org_demo", "name": "Demo Org", "slug": "demo"}
DATABASE = "shop"
CLUSTER = "demo-cluster"
NAMESPACES = ["default", "kube-system", "shop"]


def missing_pieces():
    """What the stand-in needs and this machine lacks (empty when all is there)."""
    need = []
    if not os.path.isdir(os.path.join(IDP_DIR, "node_modules", "oidc-provider")):
        need.append("oidc-provider (run scripts/setup-peers.sh)")
    for b in (RELAY_BIN, kube_peers.APISERVER_BIN):
        if not os.path.exists(b):
            need.append(os.path.relpath(b, TESTS) + " (run scripts/setup-peers.sh)")
    from postgres import pg_bindir, unprivileged_user
    if pg_bindir() is None:
        need.append("PostgreSQL server binaries")
    elif os.geteuid() == 0 and unprivileged_user() is None:
        need.append("an unprivileged user to run PostgreSQL as (running as root)")
    for prog in ("node", "openssl"):
        if not any(os.access(os.path.join(d, prog), os.X_OK) for d in os.environ.get("PATH", "").split(":")):
            need.append(prog)
    return need


def _drain(stream, path):
    with open(path, "a") as log:
        for line in stream:
            log.write(line)
            log.flush()


class StandinService:
    def __init__(self, directory=None, cert_lifetime=None):
        """cert_lifetime: seconds that the client certificates it signs are
        valid (default a day)."""
        self.cert_lifetime = cert_lifetime
        self.dir = directory or tempfile.mkdtemp(prefix="vx-standin-")
        os.makedirs(self.dir, exist_ok=True)
        os.chmod(self.dir, 0o700)
        self.logs = os.path.join(self.dir, "logs")
        os.makedirs(self.logs, exist_ok=True)
        self._procs = []
        self.api = self.kube = self.pg = None
        self.info = {}

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, name, args, cwd=None):
        """Starts a process and returns its first line of output; the rest
        and its standard error go to logs/<name>.log."""
        err = open(os.path.join(self.logs, name + ".log"), "w")
        p = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=err, text=True)
        err.close()
        self._procs.append(p)
        return p

    # --- pieces -------------------------------------------------------------

    def _start_idp(self):
        self.client_secret = secrets.token_urlsafe(24)
        p = self._spawn("idp", ["node", os.path.join(IDP_DIR, "idp.js"), "--port", "0", "--secret", self.client_secret,
                                "--cookie-key", secrets.token_urlsafe(24)], cwd=IDP_DIR)
        line = ""
        while not line.startswith("LISTENING "):
            line = p.stdout.readline()
            if not line:
                raise RuntimeError("identity provider did not start; see " + self.logs + "/idp.log")
        threading.Thread(target=_drain, args=(p.stdout, os.path.join(self.logs, "idp.log")), daemon=True).start()
        self.issuer = line.split()[1]
        with urllib.request.urlopen(self.issuer + ".well-known/openid-configuration", timeout=10) as r:
            self.userinfo = json.load(r)["userinfo_endpoint"]

    def _start_api(self):
        self.ca_dir = os.path.join(self.dir, "ca")
        self.api = CloudAPI(userinfo=self.userinfo, ca_dir=self.ca_dir)
        st = self.api.state()
        st["organizations"] = [ORG]
        st["orgs"] = {ORG["slug"]: dict(next(iter(st["orgs"].values())))}
        st["certificateLifetimeSeconds"] = self.cert_lifetime
        self.api.put_state(st)

    def _relay_certificate(self):
        """A serving certificate of the organization's CA for both relay fronts."""
        key, csr, cert = (os.path.join(self.dir, n) for n in ("relay.key", "relay.csr", "relay.crt"))
        subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", csr, "-subj", "/CN=relay"], check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(self.ca_dir, "ca.pem"), "-CAkey",
                        os.path.join(self.ca_dir, "ca.key"), "-set_serial", str(secrets.randbits(63)), "-days", "1",
                        "-out", cert, "-extfile", "/dev/stdin"],
                       input=(f"subjectAltName=DNS:*.{KUBE_DOMAIN},DNS:localhost,IP:127.0.0.1\n"
                              "extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n").encode(),
                       check=True, capture_output=True)
        os.remove(csr)
        os.chmod(key, 0o600)
        return cert, key

    def _start_relay(self):
        cert, key = self._relay_certificate()
        p = self._spawn("relay", [RELAY_BIN, "-cloudapi", self.api.url, "-cert", cert, "-key", key,
                                  "-client-ca", os.path.join(self.ca_dir, "ca.pem"), "-kube-domain", KUBE_DOMAIN])
        line = p.stdout.readline()
        if not line:
            raise RuntimeError("relay did not start; see " + self.logs + "/relay.log")
        self.relay_ports = json.loads(line)

    def _start_postgres(self):
        # Its own directory: the server's user cannot enter the private state directory.
        # Room for a few hundred sessions through the worker at once.
        self.pg = Postgres(extra_conf="max_connections = 400\n").start()
        self.pg.psql("postgres", f"CREATE DATABASE {DATABASE}")
        self.pg.psql(DATABASE, "CREATE TABLE products (name text PRIMARY KEY, stock int NOT NULL);"
                               "INSERT INTO products VALUES ('kettle', 12), ('teapot', 3), ('mug', 40);")

    def _start_kube(self):
        self.kube = kube_peers.StandIn(os.path.join(self.dir, "kube"), namespaces=NAMESPACES)
        path = os.path.join(self.dir, "worker-kubeconfig")
        with open(path, "w") as f:
            f.write(f"""apiVersion: v1
kind: Config
clusters:
- name: {CLUSTER}
  cluster:
    server: {self.kube.url}
    certificate-authority: {self.kube.ca_file}
users:
- name: {CLUSTER}-admin
  user:
    client-certificate: {self.kube.client_cert}
    client-key: {self.kube.client_key}
contexts:
- name: {CLUSTER}
  context: {{cluster: {CLUSTER}, user: {CLUSTER}-admin}}
current-context: {CLUSTER}
""")
        os.chmod(path, 0o600)
        return path

    # --- whole --------------------------------------------------------------

    def start(self):
        self._start_idp()
        self._start_api()
        self._start_relay()
        self._start_postgres()
        worker_kubeconfig = self._start_kube()
        rp = self.relay_ports
        self.info = {
            "dir": self.dir,
            "org": ORG["slug"],
            "api_url": self.api.url,
            "auth_url": self.issuer,
            "relay_url": f"http://127.0.0.1:{rp['connect']}",
            "relay_state_url": f"http://127.0.0.1:{rp['control']}/state",
            "pg_relay_host": "127.0.0.1",
            "pg_relay_port": rp["pg"],
            "kube_relay_proxy": f"http://127.0.0.1:{rp['kube']}",
            "kube_server_address": f"{KUBE_DOMAIN}:8443",
            "ca_file": os.path.join(self.ca_dir, "ca.pem"),
            # What the worker offers: the database and the cluster.
            "database": DATABASE,
            "postgres_connection_string": self.pg.conninfo(dbname=DATABASE),
            "cluster": CLUSTER,
            "worker_kubeconfig": worker_kubeconfig,
            "kube_apiserver": self.kube.url,
            "logs": self.logs,
        }
        info_file = os.path.join(self.dir, "service.json")
        fd = os.open(info_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(self.info, f, indent=2)
        fd = os.open(os.path.join(self.dir, "env.sh"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            for k, v in self.env().items():
                f.write(f"export {k}={shlex.quote(v)}\n")
        return self

    def env(self):
        """The variables that point vx at this stand-in."""
        return {"VX_API_URL": self.info["api_url"], "VX_AUTH_URL": self.info["auth_url"],
                "VX_RELAY_URL": self.info["relay_url"], "VX_OAUTH_CLIENT_SECRET": self.client_secret}

    def relay_state(self):
        with urllib.request.urlopen(self.info["relay_state_url"], timeout=10) as r:
            return json.load(r)

    def stop(self):
        for p in reversed(self._procs):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self._procs):
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        self._procs = []
        if self.kube:
            self.kube.close()
            self.kube = None
        if self.api:
            self.api.close()
            self.api = None
        if self.pg:
            self.pg.cleanup()
            self.pg = None


def main():
    ap = argparse.ArgumentParser(description="Runs the local stand-in of Velmora Cloud until interrupted.")
    ap.add_argument("--dir", help="state directory (default: a new temporary directory)")
    ap.add_argument("--cert-lifetime", type=int, help="seconds that signed client certificates are valid (default a day)")
    args = ap.parse_args()
    missing = missing_pieces()
    if missing:
        print("missing: " + ", ".join(missing), file=sys.stderr)
        return 2
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: stop.set())
    svc = StandinService(args.dir, cert_lifetime=args.cert_lifetime)
    try:
        svc.start()
        print("READY " + os.path.join(svc.dir, "service.json"), flush=True)
        while not stop.wait(1):
            pass
    finally:
        svc.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
