"""Fixtures for `vx pg proxy` end to end: the local stand-in service (its
relay's real TLS Postgres front, client certificates of the organization's
CA), a real worker offering the database "shop", and a user whose login is in
the kernel key ring. No sign-in through the browser: the token is put in the
key ring and in the cloud API's accepted tokens."""
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import uuid

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin", "service"))
import standin_service  # noqa: E402
from procs import LineLog, keyctl_usable, until  # noqa: E402

DB = standin_service.DATABASE


@pytest.fixture(scope="session")
def vx_bin():
    path = os.environ.get("VX_BIN")
    if not path or not os.path.exists(path):
        pytest.skip("VX_BIN not set: run through ctest")
    return path


@pytest.fixture(scope="session")
def svc(tmp_path_factory):
    missing = standin_service.missing_pieces()
    missing += [p for p in ("psql", "pgbench") if shutil.which(p) is None]
    if not keyctl_usable("vx-pgproxy-probe"):
        missing.append("a usable kernel key ring (keyctl @u)")
    if missing:
        pytest.skip("the proxy tests need: " + ", ".join(missing))
    with standin_service.StandinService(str(tmp_path_factory.mktemp("standin"))) as s:
        yield s


class User:
    """One workstation: home directory, environment, the login in the key ring."""

    def __init__(self, vx, svc, home, env):
        self.vx, self.svc, self.home, self.env = vx, svc, home, env

    def relay_flags(self):
        return ["--server-host", self.svc.info["pg_relay_host"], "--server-port", str(self.svc.info["pg_relay_port"])]

    def run(self, *args, check=True, timeout=60, env=None):
        r = subprocess.run([self.vx, *args], env=dict(self.env, **(env or {})), capture_output=True, text=True,
                           timeout=timeout, stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise AssertionError("vx %s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
        return r

    def proxy(self, *args, env=None):
        """Starts `vx pg proxy --port 0` with debug logs; returns a Proxy once it listens."""
        p = subprocess.Popen([self.vx, "--verbose", "pg", *self.relay_flags(), "proxy", "--database", DB, "--port", "0",
                              *args], env=dict(self.env, **(env or {})), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        return Proxy(p)


class Proxy:
    START = re.compile(r'^\[i\] Listening on 127\.0\.0\.1:(\d+) for database "shop": '
                       r'psql "host=127\.0\.0\.1 port=(\d+) dbname=shop user=(\S+)"$')

    def __init__(self, proc):
        self.proc = proc
        self.log = LineLog(proc)
        line = until(lambda: next((l for l in self.log.lines if self.START.match(l)), None) or
                     (proc.poll() is not None and "ended"), "the proxy to listen", timeout=60)
        if line == "ended":
            raise AssertionError("the proxy ended: " + "\n".join(self.log.lines))
        m = self.START.match(line)
        assert m.group(1) == m.group(2), line
        self.port = int(m.group(1))
        self.user = m.group(3)
        self.start_line = line

    def dsn(self, **extra):
        parts = {"host": "127.0.0.1", "port": str(self.port), "dbname": DB, "connect_timeout": "20"}
        parts.update(extra)
        return " ".join("%s=%s" % kv for kv in parts.items())

    def text(self):
        return "\n".join(self.log.lines)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


@pytest.fixture(scope="session")
def worker(vx_bin, svc, tmp_path_factory):
    st = svc.api.state()
    st["orgs"]["demo"]["workerTokens"] = [{"id": "wt_proxy", "name": "proxy tests", "token": "proxy-worker-token"}]
    svc.api.put_state(st)
    log_path = str(tmp_path_factory.mktemp("worker") / "worker.log")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA"))}
    env.update(svc.env(), NO_COLOR="1")
    with open(log_path, "w") as log:
        p = subprocess.Popen([vx_bin, "worker", "up", "--worker-token", "proxy-worker-token", "--postgres",
                              DB + "=" + svc.info["postgres_connection_string"]], env=env, stdin=subprocess.DEVNULL,
                             stdout=log, stderr=subprocess.STDOUT)
    until(lambda: "started serving requests" in open(log_path).read() or p.poll() is not None, "the worker", 90)
    assert p.poll() is None, open(log_path).read()
    until(lambda: any(DB in r["databases"] for r in svc.relay_state()["registrations"]), "the registration", 30)
    yield p
    p.terminate()
    p.wait(timeout=30)


@pytest.fixture(scope="session")
def user(vx_bin, svc, worker):
    token = "proxy-user-" + uuid.uuid4().hex
    st = svc.api.state()
    st["tokens"] = list(st.get("tokens", [])) + [token]
    svc.api.put_state(st)
    name = "vx-pgproxy-" + uuid.uuid4().hex[:12]
    token_json = json.dumps({"access_token": token, "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
    key_id = subprocess.run(["keyctl", "add", "user", name + ":authtoken", token_json, "@u"], check=True,
                            capture_output=True, text=True).stdout.strip()
    home = tempfile.mkdtemp(prefix="vx-pgproxy-home-")
    os.makedirs(os.path.join(home, ".velmora-cloud"))
    with open(os.path.join(home, ".velmora-cloud", "config"), "w") as f:
        f.write('current_context = "demo"\n\n[context]\n  [context.demo]\n    org = "demo"\n')
    env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "PG"))}
    env.update(svc.env(), HOME=home, NO_COLOR="1", VELMORA_CLOUD_KEYRING_ALLOWED_BACKENDS="keyctl",
               VELMORA_CLOUD_KEYRING_NAME=name)
    try:
        yield User(vx_bin, svc, home, env)
    finally:
        subprocess.run(["keyctl", "unlink", key_id, "@u"], capture_output=True)
        shutil.rmtree(home, ignore_errors=True)


@pytest.fixture()
def proxy(user):
    p = user.proxy()
    yield p
    p.stop()


# --- a minimal frontend, for what psql cannot be made to send -----------------

def packet(code, body=b""):
    return struct.pack("!II", 8 + len(body), code) + body


SSL_REQUEST = packet(80877103)
GSSENC_REQUEST = packet(80877104)


def startup(**params):
    body = b"".join(k.encode() + b"\0" + v.encode() + b"\0" for k, v in params.items()) + b"\0"
    return packet(196608, body)


def read_message(sock):
    head = recv_exactly(sock, 5)
    kind, n = head[:1], struct.unpack("!I", head[1:])[0]
    return kind, recv_exactly(sock, n - 4)


def recv_exactly(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError("closed after %r" % out)
        out += chunk
    return out


def until_ready(sock):
    """The messages up to ReadyForQuery (or the first ErrorResponse)."""
    got = []
    while True:
        kind, body = read_message(sock)
        got.append((kind, body))
        if kind in (b"Z", b"E"):
            return got


def query(sock, sql):
    sock.sendall(b"Q" + struct.pack("!I", 4 + len(sql) + 1) + sql.encode() + b"\0")
    rows = []
    for kind, body in until_ready(sock):
        if kind == b"D":
            n = struct.unpack("!i", body[2:6])[0]
            rows.append(body[6:6 + n].decode())
        if kind == b"E":
            raise AssertionError("query failed: %r" % body)
    return rows


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s
