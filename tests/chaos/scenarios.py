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
from counts import Counts, counts  # noqa: E402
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


# What the worker buffers of unfinished request heads over all streams.
MAX_BUFFERED_HEADS = 8 << 20
# How long the worker waits for a request head.
READ_HEADER_TIMEOUT = 10


def answered(conn, prefix, timeout=0.05):
    """Whether the worker has answered on conn with a line starting with prefix."""
    conn.settimeout(timeout)
    try:
        return conn.recv(len(prefix), socket.MSG_PEEK) == prefix
    except OSError:
        return False


class SlowHeads(KubeWorker):
    """From the relay side: streams that send nothing and streams that send
    half a request head and stop; the worker ends them at its read-header
    deadline, and serves others meanwhile."""

    SILENT, HALF = 20, 20

    def cycle(self, rng):
        port = self.relay.ports["rawHttp"]
        conns = []
        try:
            for i in range(self.SILENT + self.HALF):
                c = socket.create_connection(("127.0.0.1", port), timeout=20)
                if i >= self.SILENT:
                    c.sendall(b"GET /api/v1/namespaces HTTP/1.1\r\nHost: kube")
                conns.append(c)
            assert self.get("/api/v1/namespaces/default").startswith("HTTP/1.1 200"), "served meanwhile"
            deadline = time.monotonic() + READ_HEADER_TIMEOUT + 15
            for c in conns:
                c.settimeout(max(0.1, deadline - time.monotonic()))
                try:
                    assert c.recv(1) == b"", "the worker answered a head it never got"
                except (ConnectionResetError, BrokenPipeError):
                    pass
                except socket.timeout:
                    raise AssertionError("a stream without a whole head outlived the read-header deadline")
        finally:
            for c in conns:
                c.close()
        assert self.get("/api/v1/namespaces/default").startswith("HTTP/1.1 200")
        return counts(self.pid), {}


class HostileRelayAnswers(PgWorker):
    """The relay service's answers to the worker's peer lookup turn hostile
    while the worker reconnects: an answer that never ends, one of 200 MB, an
    error whose body never ends, one that trickles. The worker refuses each
    without holding it, logs no more than a short excerpt, and is back once
    the service answers properly again. Returns the peak besides."""

    KINDS = ("endless", "huge", "error", "trickle")

    def __init__(self, pg):
        super().__init__(pg, worker_env={"VX_REQUEST_TIMEOUT": "3"})  # the trickle ends at the call deadline
        self.failures = 0
        self.peak = counts(self.pid)

    def _watch_peak(self, until_pred, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end and not until_pred():
            now = counts(self.pid)
            if now.rss_kb > self.peak.rss_kb:
                self.peak = now
            time.sleep(0.05)
        return until_pred()

    def cycle(self, rng):
        for kind in rng.sample(self.KINDS, len(self.KINDS)):
            self.relay.hostile(kind)
            self.relay.stop_relay()
            self.relay.start_relay()
            self.failures += 1
            seen = self._watch_peak(lambda: self.worker.count("failed to reconnect due to the following error")
                                    >= self.failures, 60)
            assert seen, f"the worker took the {kind} answer:\n" + self.worker.log()[-2000:]
        self.relay.hostile("")
        self.serving += 1
        self.worker.wait_for("started serving requests", count=self.serving, timeout=60)
        assert self.query("select 'after hostile answers'").stdout.strip() == "after hostile answers"
        longest = max(len(line) for line in self.worker.log().splitlines())
        assert longest < 4096, f"a log line of {longest} bytes"
        return counts(self.pid), {"peak rss MB": round(self.peak.rss_kb / 1024, 1)}


class DrainWithTwoWorkers:
    """Two workers offer the database; the newer one gets a signal while a
    transaction runs through it. A session opened during its drain lands on
    the other worker, the running transaction commits, and the drained
    worker stops cleanly. The other worker's counts are the scenario's."""

    def __init__(self, pg):
        self.pg = pg
        self.relay = harness.Relay()
        self.worker = self._start()
        self.pid = self.worker.proc.pid
        self.round = 0

    def _start(self):
        w = harness.Worker(["--worker-token", harness.TOKEN, "--relay-url", self.relay.connect_url,
                            "--postgres", "a=" + self.pg.conninfo(), "--shutdown-timeout", "30s"])
        w.wait_for("started serving requests")
        return w

    def alive(self):
        return self.worker.proc.poll() is None

    def cycle(self, rng):
        self.round += 1
        value = f"drain-{self.round}"
        self.pg.psql("postgres", "create table if not exists chaos_drained (v text)")
        connected = len([e for e in self.relay.state()["events"] if e.startswith("connected ")])
        draining = self._start()
        try:
            # The relay sends new sessions to the latest worker it is connected to: this one.
            until(lambda: len([e for e in self.relay.state()["events"] if e.startswith("connected ")]) > connected,
                  "the relay to see the second worker", 30)
            tx = subprocess.Popen(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", relay_dsn(self.relay.pg_port)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            tx.stdin.write(f"begin; insert into chaos_drained values ('{value}');\n")
            tx.stdin.flush()
            until(lambda: self.pg.psql("postgres", "select count(*) from pg_stat_activity "
                                                   "where state = 'idle in transaction'") == "1", "the open transaction", 30)
            time.sleep(rng.uniform(0, 0.3))
            draining.proc.send_signal(signal.SIGTERM)
            draining.wait_for("waiting up to 30s for 1 running sessions to finish")
            landed = harness.psql(self.relay.pg_port, "select 'landed'", check=False)
            tx.stdin.write("commit;\n")
            tx.stdin.flush()
            _, err = tx.communicate(timeout=30)
            assert tx.returncode == 0, err
            assert landed.returncode == 0 and landed.stdout.strip() == "landed", landed.stderr
            # It ends on its own once the transaction is over (another signal now could
            # meet it after it gave its handlers back).
            until(lambda: draining.proc.poll() is not None, "the drained worker to stop", 30)
            rc = draining.stop()
            assert rc == 0, f"status {rc}: " + draining.log()[-1000:]
            assert draining.count("sessions at stop: 1 drained, 0 cut") == 1, draining.log()[-1000:]
        finally:
            if draining.proc.poll() is None:
                draining.stop(signal.SIGKILL)
        assert self.pg.psql("postgres", f"select count(*) from chaos_drained where v = '{value}'") == "1", value
        until(lambda: sessions_settled(self.worker), "the worker to close its Postgres sessions", 30)
        return counts(self.pid), {}

    def close(self):
        if self.worker.proc.poll() is None:
            self.worker.stop(signal.SIGKILL)
        self.relay.close()


class HostileAPI:
    """vx oss against a deployment API that answers badly: an answer that
    never ends, one of 200 MB, 8 MB of nested arrays, one that trickles, an
    error body of 4 MB. Each command ends with an error, within the request
    deadline, without holding the answer, and prints no more than an excerpt.
    Its peak RSS is what cycle() reports."""

    KINDS = ("endless", "huge", "deep", "trickle", "error")
    TIMEOUT = 3  # VX_REQUEST_TIMEOUT of the commands

    def __init__(self):
        import http.server
        import json
        import uuid
        self.kind = "endless"
        scenario = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                kind, end = scenario.kind, time.monotonic() + 60
                status = 500 if kind == "error" else 200
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                size = {"huge": 200 << 20, "deep": 8 << 20, "error": 4 << 20}.get(kind)
                if size:
                    self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b"[" * 65536 if kind == "deep" else b"x" * 65536
                sent = 0
                try:
                    while time.monotonic() < end and (size is None or sent < size):
                        if kind == "trickle":
                            self.wfile.write(b" ")
                            self.wfile.flush()
                            time.sleep(1)
                            continue
                        part = chunk if size is None else chunk[:size - sent]
                        self.wfile.write(part)
                        sent += len(part)
                except OSError:
                    pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.dir = tempfile.mkdtemp(prefix="vx-chaos-api-")
        self.service = "vx-chaos-" + uuid.uuid4().hex[:12]
        os.makedirs(os.path.join(self.dir, ".velmora"))
        with open(os.path.join(self.dir, ".velmora", "config"), "w") as f:
            f.write(f'current_context = "default"\n[context.default]\ndashboard_url = "{url}"\napi_url = "{url}"\n')
        token = json.dumps({"access_token": "t", "token_type": "Bearer", "expiry": "0001-01-01T00:00:00Z"})
        subprocess.run(["keyctl", "add", "user", self.service + ":authtoken_default", token, "@u"], check=True,
                       capture_output=True)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("VX_", "VELMORA", "AWS_"))}
        self.env.update({"HOME": self.dir, "NO_COLOR": "1", "VELMORA_KEYRING_ALLOWED_BACKENDS": "keyctl",
                         "VELMORA_KEYRING_NAME": self.service, "VX_REQUEST_TIMEOUT": str(self.TIMEOUT)})
        self.pid = os.getpid()  # no long-lived process of its own: the counts are the peaks of the commands
        self.vx = os.environ["VX_BIN"]

    def alive(self):
        return True

    def cycle(self, rng):
        peak = Counts(0, 0, 0)
        for kind in rng.sample(self.KINDS, len(self.KINDS)):
            self.kind = kind
            t0 = time.monotonic()
            with tempfile.TemporaryFile() as err:
                p = subprocess.Popen([self.vx, "oss", "handler", "list"], env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=err)
                while p.poll() is None and time.monotonic() - t0 < 60:
                    try:
                        now = counts(p.pid)
                        peak = max(peak, now, key=lambda c: c.rss_kb)
                    except (FileNotFoundError, ProcessLookupError, StopIteration):
                        pass
                    time.sleep(0.02)
                if p.poll() is None:
                    p.kill()
                    p.wait()
                    raise AssertionError(f"vx oss did not end on the {kind} answer")
                err.seek(0)
                text = err.read()
            assert p.returncode == 1, f"{kind}: status {p.returncode}: {text[-500:]!r}"
            assert len(text) < 4096, f"{kind}: {len(text)} bytes of error output"
            assert time.monotonic() - t0 < self.TIMEOUT + 10, f"{kind}: {time.monotonic() - t0:.1f} s"
        return peak, {}

    def close(self):
        self.server.shutdown()
        r = subprocess.run(["keyctl", "search", "@u", "user", self.service + ":authtoken_default"],
                           capture_output=True, text=True)
        if r.returncode == 0:
            subprocess.run(["keyctl", "unlink", r.stdout.strip(), "@u"], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)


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
            # Everything reached the worker once the oversized heads are answered: 431 for
            # the head itself, or 503 when the unfinished heads already fill what may be buffered.
            refused = 0
            for c in oversized:
                c.settimeout(20)
                try:
                    refused += c.makefile("rb").readline().startswith((b"HTTP/1.1 431", b"HTTP/1.1 503"))
                except OSError:
                    pass
                now = counts(self.pid)
                if now.rss_kb > peak.rss_kb:
                    peak = now
            # Of the unfinished heads, those past the total bound are answered 503.
            unfinished = conns[self.IDLE:self.IDLE + self.UNFINISHED]
            turned_away = sum(1 for c in unfinished if answered(c, b"HTTP/1.1 503"))
            assert self.get("/api/v1/namespaces/default").startswith("HTTP/1.1 200"), "served during the flood"
        finally:
            for c in conns:
                c.close()
        assert refused == self.OVERSIZED, f"{refused} of {self.OVERSIZED} oversized heads refused with 431 or 503"
        held = (self.UNFINISHED - turned_away) * (60 << 10)
        assert held <= MAX_BUFFERED_HEADS + (64 << 10), f"{self.UNFINISHED - turned_away} unfinished heads held"
        time.sleep(0.5)
        assert self.get("/api/v1/namespaces/default").startswith("HTTP/1.1 200")
        self.peak = peak
        return counts(self.pid), {"peak rss MB": round(peak.rss_kb / 1024, 1)}
