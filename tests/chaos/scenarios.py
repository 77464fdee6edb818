"""The chaos scenarios, each a running worker with its peers and a cycle()
that does one round of harm and checks that the worker still serves.
cycle() returns the worker's counts after the round and what failed on the
client side; the tests here run a few cycles, bench/soak.py runs them for
minutes. Only processes started here are stopped or killed, by their PIDs."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
for d in ("worker", "kube", os.path.join("standin", "service")):
    sys.path.insert(0, os.path.join(TESTS, d))
import egress_peers  # noqa: E402
import harness  # noqa: E402
import kube_peers  # noqa: E402
from counts import counts  # noqa: E402
from pgserver import PgServer, pg_bindir  # noqa: E402
from procs import until  # noqa: E402

KUBECTL = shutil.which("kubectl")
TINYPROXY = egress_peers.TINYPROXY


def missing():
    """What these scenarios need and this machine lacks."""
    need = []
    if harness.worker_command() is None:
        need.append("the worker binary (VX_BIN or VX_WORKER_DRIVER)")
    for b in (harness.RELAY_BIN, kube_peers.RELAY_BIN, kube_peers.APISERVER_BIN):
        if not os.path.exists(b):
            need.append(os.path.relpath(b, TESTS) + " (scripts/setup-peers.sh)")
    if pg_bindir() is None:
        need.append("PostgreSQL server binaries")
    for prog in ("psql", "pgbench"):
        if shutil.which(prog) is None:
            need.append(prog)
    return need


def relay_dsn(port):
    return f"host=127.0.0.1 port={port} user=anyone dbname=any sslmode=disable"


def sessions_settled(worker):
    """Every Postgres stream the worker took has ended: closed, or refused
    because the database could not be reached."""
    ended = worker.count("postgres connection closed") + worker.count("failed to connect to postgres server")
    return worker.count("new postgres connection started") == ended


class PgWorker:
    """The worker offering one database through the Postgres test relay."""

    def __init__(self, pg, relay=None, worker_env=None):
        self.pg = pg
        self.relay = relay or harness.Relay()
        self.worker = harness.Worker(["--worker-token", harness.TOKEN, "--relay-url", self.relay.connect_url,
                                      "--postgres", "a=" + pg.conninfo()], env=worker_env)
        self.serving = 1
        self.worker.wait_for("started serving requests")
        self.pid = self.worker.proc.pid

    def alive(self):
        return self.worker.proc.poll() is None

    def query(self, sql, **kw):
        return harness.psql(self.relay.pg_port, sql, **kw)

    def settle(self):
        until(lambda: sessions_settled(self.worker), "the worker to close its Postgres sessions", 30)

    def close(self):
        if self.worker.proc.poll() is None:
            self.worker.stop(signal.SIGKILL)
        self.relay.close()


class ProxyStopsUnderSessions(PgWorker):
    """The worker reaches a WebSocket relay only through tinyproxy, which is
    killed while sessions run and started again on the same port a moment
    later: the sessions it cut end, and the worker is back through it."""

    SLEEP = "select pg_sleep(10)"

    def __init__(self, pg):
        self.dir = tempfile.mkdtemp(prefix="vx-chaos-proxy-")
        relay = harness.Relay(env=egress_peers.relay_env("ws"))
        self.proxy = egress_peers.Tinyproxy(self.dir, [relay.ports["relayPort"]])
        super().__init__(pg, relay, egress_peers.proxy_env(self.proxy.url()))

    def cycle(self, rng):
        sessions = [subprocess.Popen(["psql", "-X", "-q", relay_dsn(self.relay.pg_port), "-c", self.SLEEP],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(3)]
        try:
            until(lambda: self.pg.psql("postgres", "select count(*) from pg_stat_activity "
                                                   f"where query = '{self.SLEEP}'") == "3", "three sessions", 30)
            time.sleep(rng.uniform(0, 0.5))
            self.proxy.stop()
            cut = sum(1 for s in sessions if s.wait(timeout=20) != 0)
            time.sleep(rng.uniform(0.1, 1.0))
            self.proxy.start()
            self.serving += 1
            self.worker.wait_for("started serving requests", count=self.serving, timeout=40)
        finally:
            for s in sessions:
                if s.poll() is None:
                    s.kill()
                    s.wait()
        assert self.query("select 'through the proxy again'").stdout.strip() == "through the proxy again"
        self.settle()
        return counts(self.pid), {"sessions cut": cut}

    def close(self):
        super().close()
        self.proxy.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class RelayRestartsUnderPgbench(PgWorker):
    """The relay peer stopped and started again at a random moment of a
    pgbench run (TPC-B, so a transaction cut in half would show in the
    balances)."""

    def __init__(self, pg):
        subprocess.run(["pgbench", "-i", "-q", "-s", "1", pg.conninfo()], check=True, capture_output=True)
        super().__init__(pg)

    def cycle(self, rng):
        bench = subprocess.Popen(["pgbench", "-n", "-c", "2", "-T", "3", relay_dsn(self.relay.pg_port)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(rng.uniform(0.3, 1.5))
            self.relay.stop_relay()
            time.sleep(rng.uniform(0.05, 0.5))
            self.relay.start_relay()
            self.serving += 1
            self.worker.wait_for("started serving requests", count=self.serving, timeout=40)
            bench_failed = bench.wait(timeout=30) != 0
        finally:
            if bench.poll() is None:
                bench.kill()
                bench.wait()
        assert self.query("select 'after restart'").stdout.strip() == "after restart"
        self.settle()
        return counts(self.pid), {"pgbench cut": int(bench_failed)}

    def balances(self):
        return self.pg.psql("postgres", "select (select sum(abalance) from pgbench_accounts), "
                                        "(select sum(bbalance) from pgbench_branches), "
                                        "(select sum(tbalance) from pgbench_tellers)").split("|")


class DatabaseRestartsUnderSessions(PgWorker):
    """The database stopped (immediate) while sessions run through the
    worker, a session tried while it is down, then the database started again."""

    SLEEP = "select pg_sleep(20)"

    def cycle(self, rng):
        sessions = [subprocess.Popen(["psql", "-X", "-q", relay_dsn(self.relay.pg_port), "-c", self.SLEEP],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(5)]
        try:
            until(lambda: self.pg.psql("postgres", "select count(*) from pg_stat_activity "
                                                   f"where query = '{self.SLEEP}'") == "5", "five sessions", 30)
            time.sleep(rng.uniform(0, 0.5))
            self.pg.stop()
            cut = sum(1 for s in sessions if s.wait(timeout=20) != 0)
            down = self.query("select 1", check=False).returncode != 0
        finally:
            for s in sessions:
                if s.poll() is None:
                    s.kill()
                    s.wait()
            if not self.pg.started:
                self.pg.start_again()
        assert cut == 5 and down
        assert self.query("select 'back'").stdout.strip() == "back"
        self.settle()
        return counts(self.pid), {}


def pg_message(kind, body):
    return kind + struct.pack("!I", len(body) + 4) + body


class ClientDropsMidResult(PgWorker):
    """Clients that leave in the middle of a result: psql killed while the
    database pauses half-way through its rows, and a client that stops
    reading a large result (so the worker waits for window) and then leaves."""

    PAUSED = ("select case when i = 500 then pg_sleep(30)::text else repeat('x', 2000) end "
              "from generate_series(1, 1000) i")
    BIG = "select repeat('x', 8000) from generate_series(1, 2000000)"

    def backends(self, query, where=""):
        literal = "'" + query.replace("'", "''") + "'"
        return int(self.pg.psql("postgres", f"select count(*) from pg_stat_activity where query = {literal} {where}"))

    def _killed_psql(self):
        p = subprocess.Popen(["psql", "-X", "-q", relay_dsn(self.relay.pg_port), "-c", self.PAUSED],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            until(lambda: self.backends(self.PAUSED, "and wait_event = 'PgSleep'") == 1, "the paused result", 30)
        finally:
            p.kill()
            p.wait()
        until(lambda: self.backends(self.PAUSED) == 0, "the backend of the killed psql to end", 20)

    def _stopped_reader(self):
        c = socket.socket()
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        try:
            c.connect(("127.0.0.1", self.relay.pg_port))
            params = b"user\0anyone\0database\0any\0\0"
            c.sendall(struct.pack("!II", len(params) + 8, 196608) + params)
            c.sendall(pg_message(b"Q", self.BIG.encode() + b"\0"))
            until(lambda: self.backends(self.BIG, "and wait_event = 'ClientWrite'") == 1, "a full pipe", 30)
        finally:
            c.close()
        until(lambda: self.backends(self.BIG) == 0, "the backend of the gone reader to end", 20)

    def cycle(self, rng):
        self._killed_psql()
        self._stopped_reader()
        self.settle()
        return counts(self.pid), {}


class KubeWorker:
    """The worker offering a cluster (the API server stand-in) through the
    Kubernetes test relay."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="vx-chaos-kube-")
        self.standin = kube_peers.StandIn(os.path.join(self.dir, "apiserver"), namespaces=["default", "team-a"],
                                          records=False)
        self.relay = kube_peers.KubeRelay()
        home = os.path.join(self.dir, "home")
        self.standin.write_kubeconfig(home)
        self.kubeconfig = self.relay.kubeconfig(os.path.join(self.dir, "relay.kubeconfig"))
        self.worker = kube_peers.Worker(self.relay, ["--k8s-cluster-name", "c1", "--k8s-runtime", "development"],
                                        env={"HOME": home})
        self.serving = 1
        self.worker.wait_for("started serving requests")
        self.worker.wait_for("starting Kubernetes protocol HTTP listener")
        self.pid = self.worker.proc.pid

    def alive(self):
        return self.worker.proc.poll() is None

    def get(self, path):
        """One plain request in one stream; the status line of the answer."""
        with socket.create_connection(("127.0.0.1", self.relay.ports["rawHttp"]), timeout=20) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: kubernetes\r\nConnection: close\r\n\r\n".encode())
            return s.makefile("rb").readline().decode(errors="replace").strip()

    def close(self):
        self.worker.stop()
        self.relay.close()
        self.standin.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class RelayRestartsUnderWatch(KubeWorker):
    """The relay's connections to the worker cut at a random moment of a
    `kubectl get ns --watch`; the worker reconnects and kubectl is served."""

    def cycle(self, rng):
        watch = subprocess.Popen([KUBECTL, "--kubeconfig", self.kubeconfig, "get", "ns", "--watch", "-o", "name"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        guard = threading.Timer(30, watch.kill)
        guard.start()
        try:
            lines = [watch.stdout.readline().strip() for _ in range(3)]
            time.sleep(rng.uniform(0, 0.5))
            self.relay.disconnect()
            self.serving += 1
            self.worker.wait_for("started serving requests", count=self.serving, timeout=40)
        finally:
            guard.cancel()
            watch.kill()
            watch.wait()
        assert lines == ["namespace/default", "namespace/team-a", "namespace/default"], lines
        out = subprocess.run([KUBECTL, "--kubeconfig", self.kubeconfig, "get", "ns", "-o", "name"],
                             capture_output=True, text=True, timeout=60)
        assert out.returncode == 0 and out.stdout.split() == ["namespace/default", "namespace/team-a"], out.stderr
        return counts(self.pid), {}


class StreamFlood(KubeWorker):
    """From the relay side: streams that never send a byte, streams whose
    request head never ends (just under the head limit), and streams with a
    head far past it; then all of them gone. Returns the peak besides."""

    IDLE, UNFINISHED, OVERSIZED = 300, 300, 50
    HEAD = b"GET /api/v1/namespaces HTTP/1.1\r\nHost: kubernetes\r\nX-Pad: "

    def cycle(self, rng):
        port = self.relay.ports["rawHttp"]
        conns, oversized, peak = [], [], counts(self.pid)
        try:
            for i in range(self.IDLE + self.UNFINISHED + self.OVERSIZED):
                c = socket.create_connection(("127.0.0.1", port), timeout=20)
                conns.append(c)
                if i >= self.IDLE + self.UNFINISHED:
                    c.setblocking(False)
                    try:
                        c.send(self.HEAD + b"a" * (1 << 20))
                    except BlockingIOError:
                        pass
                    oversized.append(c)
                elif i >= self.IDLE:
                    c.sendall(self.HEAD + b"a" * (60 << 10))
            # Everything reached the worker once the oversized heads are answered.
            refused = 0
            for c in oversized:
                c.settimeout(20)
                try:
                    refused += c.makefile("rb").readline().startswith(b"HTTP/1.1 431")
                except OSError:
                    pass
                now = counts(self.pid)
                if now.rss_kb > peak.rss_kb:
                    peak = now
            assert self.get("/api/v1/namespaces/default").startswith("HTTP/1.1 200"), "served during the flood"
        finally:
            for c in conns:
                c.close()
        assert refused == self.OVERSIZED, f"{refused} of {self.OVERSIZED} oversized heads refused with 431"
        time.sleep(0.5)
        assert self.get("/api/v1/namespaces/default").startswith("HTTP/1.1 200")
        self.peak = peak
        return counts(self.pid), {"peak rss MB": round(peak.rss_kb / 1024, 1)}
