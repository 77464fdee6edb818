#!/usr/bin/env python3
"""The worker against minimal forwarders on the same hops, on loopback, each
process pinned to its own cores (taskset).

Layout (printed first): postgres, pgbench, the API stand-in and the load
generators share the "clients" cores; the relay front (or the first
forwarder of a ceiling) has the "front" cores; the worker (or the second
forwarder) the "worker" cores: one of them for the 1-thread worker, all of
them for the N-thread one. With fewer than 5 CPUs the benchmark refuses to
run; with fewer than 10 it leaves out the N-thread rounds.

Two hops sit between the client and the server on every path:
  direct            client -> server (no hop: the absolute ceiling)
  epoll             two single-threaded epoll forwarders (bench/hops/fwd_epoll.c)
  threads           two thread-per-connection forwarders (bench/hops/fwd_threads.c)
  socat TLS         two socat processes with TLS on the middle hop
  vx 1 thread       a front on our own libp2p host (bench/hops/relay_front.cpp,
                    threaded on its own cores so that it is not the limit),
                    libp2p to the worker at --threads 1
  vx N threads      the same front and a worker at --threads N
  vx (Go relay)     with HOPS_GO_RELAY=1: the Go test relay's front instead

Every figure is measured in rounds that interleave the paths (1-thread and
N-thread worker rounds alternate with the ceilings) and printed as the median
with the minimum and maximum of the rounds. Figures: pgbench -S for 1, 8, 32
and 128 clients; COPY ... TO STDOUT of 1 GB per session with 1 and 4
sessions; Kubernetes GETs with 1, 16 and 64 keep-alive clients (p50/p99),
where the ceiling is two epoll forwarders carrying end-to-end TLS; CPU
microseconds per transaction of each process on the path; system calls per
transaction with 1 and 8 clients (perf's raw_syscalls tracepoint); 10,000 idle
sessions (bench/hops/idle_sessions.py). Ratios are printed as lines starting with
"ratio", then the goals table.

Environment: VX_BUILD_DIR (build tree), HOPS_SECONDS (pgbench and load run
length, default 5), HOPS_ROUNDS (default 3, at least 3), HOPS_COPY_ROWS
(1000-byte rows per session, default 1,000,000 = 1 GB), HOPS_ONLY (comma list
of pg, copy, kube, rss, idle), HOPS_GO_RELAY=1 (add the Go relay's paths),
HOPS_OLD_VX (another vx binary, measured on one thread beside this one)."""

import asyncio
import json
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VX_BUILD_DIR", os.path.join(ROOT, "build"))
BIN = os.path.join(BUILD, "bin")
os.environ.setdefault("VX_BIN", os.path.join(BIN, "vx"))
sys.path.insert(0, os.path.join(ROOT, "tests", "worker"))
sys.path.insert(0, os.path.join(ROOT, "tests", "kube"))
sys.path.insert(0, os.path.join(ROOT, "bench", "hops"))
import harness  # noqa: E402
import kube_peers  # noqa: E402
from pgserver import pg_bindir  # noqa: E402
from postgres import Postgres  # noqa: E402

SECONDS = int(os.environ.get("HOPS_SECONDS", "5"))
ROUNDS = max(3, int(os.environ.get("HOPS_ROUNDS", "3")))
COPY_ROWS = int(os.environ.get("HOPS_COPY_ROWS", "1000000"))
ONLY = set(filter(None, os.environ.get("HOPS_ONLY", "pg,copy,kube,rss,idle").split(",")))
GO_RELAY = os.environ.get("HOPS_GO_RELAY") == "1"
OLD_VX = os.environ.get("HOPS_OLD_VX")  # an older vx, run beside this one on one thread
PG_CLIENTS = (1, 8, 32, 128)
KUBE_CLIENTS = (1, 16, 64)
LOADGEN = os.path.join(ROOT, "bench", "kubeload", "bin", "kubeload")
KUBE_PATH = "/api/v1/namespaces/default"
CLK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process, its threads and its reaped children."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(x) for x in fields[11:15]) / CLK


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open("/proc/net/tcp") as f:
            if any(line.split()[1].endswith(f":{port:04X}") and line.split()[3] == "0A" for line in f.readlines()[1:]):
                return
        time.sleep(0.02)
    raise RuntimeError(f"nothing listens on port {port}")


class Layout:
    """Which cores each process of a path runs on."""

    def __init__(self, cpus):
        self.cpus = cpus
        if len(cpus) >= 10:
            self.clients, self.front, self.worker = cpus[:4], cpus[4:6], cpus[6:10]
        else:
            self.clients, self.front, self.worker = cpus[:3], cpus[3:4], cpus[4:5]
        self.threads = len(self.worker)

    @staticmethod
    def pin(cpus):
        return ["taskset", "-c", ",".join(map(str, cpus))]

    def describe(self):
        return (f"layout ({len(self.cpus)} CPUs): postgres, pgbench, API stand-in and load generators on "
                f"{self.text(self.clients)}; relay front / first forwarder on {self.text(self.front)}; worker / "
                f"second forwarder on {self.text(self.worker)} (1-thread worker on {self.text(self.worker[:1])}"
                + (f", {self.threads}-thread worker on all {self.threads})" if self.threads > 1 else
                   "; N-thread rounds left out: they need 10 CPUs)"))

    @staticmethod
    def text(cpus):
        return "CPU " + ",".join(map(str, cpus))


class Proc:
    """A helper process whose first line of output is read (a port or a JSON document)."""

    def __init__(self, label, argv, first_line=True, env=None, cpus=None):
        self.label = label
        if cpus:
            argv = Layout.pin(cpus) + argv
        self.p = subprocess.Popen(argv, stdout=subprocess.PIPE if first_line else subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, text=True, env=env)
        self.line = self.p.stdout.readline().strip() if first_line else ""

    @property
    def pid(self):
        return self.p.pid

    def close(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()


class Path:
    """One way from the client to the server, and the processes on it."""

    def __init__(self, name, port, procs):
        self.name, self.port, self.procs = name, port, procs  # procs: [(label, pid)]

    def cpu(self):
        return {label: cpu_seconds(pid) for label, pid in self.procs}


def forwarder_pair(kind, target_port, label, layout):
    b = Proc(f"{label} 2", [os.path.join(BIN, kind), str(target_port)], cpus=layout.worker)
    a = Proc(f"{label} 1", [os.path.join(BIN, kind), b.line], cpus=layout.front)
    return [a, b], int(a.line)


def socat_pair(target_port, tmp, layout):
    cert, key = os.path.join(tmp, "socat.crt"), os.path.join(tmp, "socat.key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"], check=True,
                       capture_output=True)
    pb, pa = free_port(), free_port()
    b = Proc("socat 2", ["socat", f"OPENSSL-LISTEN:{pb},bind=127.0.0.1,reuseaddr,fork,cert={cert},key={key},"
                         "verify=0,nodelay", f"TCP:127.0.0.1:{target_port},nodelay"], first_line=False,
             cpus=layout.worker)
    a = Proc("socat 1", ["socat", f"TCP-LISTEN:{pa},bind=127.0.0.1,reuseaddr,fork,nodelay",
                         f"OPENSSL:127.0.0.1:{pb},verify=0,nodelay"], first_line=False, cpus=layout.front)
    wait_listening(pb)
    wait_listening(pa)
    return [a, b], pa


class GoRelay(Proc):
    """The worker tests' Go relay: the Connect WorkerService, a go-libp2p
    peer and its Postgres front; with `advertise`, GetPeers hands out that
    peer instead (the C++ front)."""

    def __init__(self, advertise=None, cpus=None, env=None):
        argv = [harness.RELAY_BIN, "-token", harness.TOKEN]
        if advertise:
            argv += ["-advertise-id", advertise["peer"], "-advertise-addr", advertise["addr"]]
        super().__init__("Go test relay", argv, cpus=cpus, env=env)
        self.ports = json.loads(self.line)
        self.connect_url = f"http://127.0.0.1:{self.ports['connect']}/"


def start_worker(relay_url, args, home, cpus=None, threads=None):
    env = {"HOME": home}
    if threads:
        env["VX_WORKER_THREADS"] = str(threads)
    w = harness.Worker(["--worker-token", harness.TOKEN, "--relay-url", relay_url] + args, env=env,
                       prefix=Layout.pin(cpus) if cpus else ())
    w.wait_for("started serving requests", timeout=60)
    return w


# --- Figures -------------------------------------------------------------------------------------------------------

class Figures:
    """Values of each figure over the rounds: printed as median (min-max)."""

    def __init__(self):
        self.values = {}

    def add(self, key, value):
        self.values.setdefault(key, []).append(value)

    def get(self, key):
        return self.values.get(key, [])

    def median(self, key):
        v = self.get(key)
        return statistics.median(v) if v else None

    def text(self, key, fmt="{:,.0f}"):
        v = self.get(key)
        if not v:
            return "-"
        med = statistics.median(v)
        return f"{fmt.format(med)} ({fmt.format(min(v))}-{fmt.format(max(v))})"


def spread(values, fmt="{:.2f}"):
    if not values:
        return "-"
    return f"{fmt.format(statistics.median(values))} ({fmt.format(min(values))}-{fmt.format(max(values))})"


# --- Postgres ------------------------------------------------------------------------------------------------------

def pgbench(port, conninfo, clients, seconds=SECONDS):
    info = re.sub(r"port=\d+", f"port={port}", conninfo)
    r = subprocess.run(["pgbench", "-S", "-n", "-c", str(clients), "-j", str(min(clients, 16)), "-T", str(seconds),
                        info], capture_output=True, text=True)
    m = re.search(r"tps = ([0-9.]+)", r.stdout)
    if r.returncode != 0 or not m:
        print(f"  pgbench on port {port} failed: {r.stderr.strip()[-300:]}")
        return 0.0
    return float(m.group(1))


def syscalls_per_tx(path, conninfo, clients):
    """System calls of each process on the path per transaction, counted
    during one pgbench run."""
    if not shutil.which("perf") or not path.procs:
        return {}
    seconds = min(SECONDS, 3)
    files, perfs = {}, []
    for label, pid in path.procs:
        files[label] = tempfile.NamedTemporaryFile("r")
        perfs.append(subprocess.Popen(["perf", "stat", "-x", ",", "-o", files[label].name, "-e",
                                       "raw_syscalls:sys_enter", "-p", str(pid)], stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL))
    time.sleep(0.3)
    tps = pgbench(path.port, conninfo, clients, seconds=seconds)
    for perf in perfs:
        perf.send_signal(2)
    for perf in perfs:
        perf.wait()
    out = {}
    for label, f in files.items():
        m = re.search(r"^([0-9]+),", f.read(), re.M)
        f.close()
        if m and tps:
            out[label] = int(m.group(1)) / (tps * seconds)
    return out


def copy_run(port, conninfo, sessions):
    info = re.sub(r"port=\d+", f"port={port}", conninfo)
    sql = f"COPY (SELECT repeat('x', 999) FROM generate_series(1, {COPY_ROWS})) TO STDOUT"

    def one(_):
        with open(os.devnull, "w") as null:
            return subprocess.run(["psql", "-X", "-q", info, "-c", sql], stdout=null, stderr=subprocess.PIPE).returncode

    t0 = time.time()
    with ThreadPoolExecutor(sessions) as pool:
        codes = list(pool.map(one, range(sessions)))
    dt = time.time() - t0
    if any(codes):
        print(f"  COPY on port {port} failed")
        return 0.0, dt
    return sessions * COPY_ROWS * 1000 / dt / 1e6, dt


async def pg_messages_until_ready(r):
    while True:
        kind = await r.readexactly(1)
        (n,) = struct.unpack("!I", await r.readexactly(4))
        body = await r.readexactly(n - 4)
        if kind == b"E":
            raise RuntimeError(body.decode(errors="replace"))
        if kind == b"Z":
            return


async def pg_session(port):
    """One short session through a relay front: startup, SELECT 1, terminate."""
    r, w = await asyncio.open_connection("127.0.0.1", port)
    params = b"user\0bench\0database\0bench\0\0"
    w.write(struct.pack("!II", 8 + len(params), 196608) + params)
    await pg_messages_until_ready(r)
    query = b"SELECT 1\0"
    w.write(b"Q" + struct.pack("!I", 4 + len(query)) + query)
    await pg_messages_until_ready(r)
    w.write(b"X\0\0\0\4")
    await w.drain()
    w.close()
    await w.wait_closed()


def pg_bursts(port, bursts, size):
    async def burst():
        results = await asyncio.gather(*(pg_session(port) for _ in range(size)), return_exceptions=True)
        return sum(1 for x in results if isinstance(x, Exception))

    return sum(asyncio.run(burst()) for _ in range(bursts))


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)) / 1024


# --- Kubernetes ----------------------------------------------------------------------------------------------------

def loadgen(url, clients, *extra):
    r = subprocess.run([LOADGEN, "-url", url, "-c", str(clients), "-d", f"{SECONDS}s", *extra], capture_output=True,
                       text=True, timeout=SECONDS + 120)
    if r.returncode != 0:
        print(f"  load generator on {url} failed: {r.stderr.strip()[-300:]}")
        return {"rps": 0.0, "p50ms": 0.0, "p99ms": 0.0, "requests": 0, "errors": 0}
    return json.loads(r.stdout)


# --- Printing ------------------------------------------------------------------------------------------------------

def table(title, header, rows):
    print(title)
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    for r in [header] + rows:
        print("  " + "  ".join(str(x).rjust(w) if i else str(x).ljust(w) for i, (x, w) in enumerate(zip(r, widths))))


VX1, VXN, VXOLD = "vx 1 thread", "vx N threads", "vx old build"


class Bench:
    def __init__(self, tmp, layout):
        self.tmp = tmp
        self.layout = layout
        self.home = os.path.join(tmp, "home")
        self.closers = []
        self.ratios = []
        self.results = []
        self.fig = Figures()
        self.goals = []  # (figure, measured text, goal text, reached or None)

    def keep(self, *procs):
        self.closers.extend(procs)
        return procs

    def close(self):
        for c in reversed(self.closers):
            try:
                c.stop() if hasattr(c, "stop") else c.close()
            except Exception as e:  # a broken helper must not hide the figures
                print(f"closing: {e}")

    def ratio(self, text, values):
        if values:
            self.ratios.append(f"ratio {text}: {spread(values)}")

    def goal(self, figure, values, goal_text, reached, fmt="{:.2f}"):
        self.goals.append((figure, spread(values, fmt) if values else "not measured", goal_text,
                           reached(statistics.median(values)) if values else None))

    def vx_path(self, name, threads, standin, direct, binary=None):
        """A threaded C++ front on the front cores, the Go relay's WorkerService
        handing it out, and a worker on `threads` of the worker cores (from
        `binary` when given: an older build measured in the same sitting)."""
        front = Proc(f"{name} front", [os.path.join(BIN, "relay_front"), "--threads", str(len(self.layout.front))],
                     cpus=self.layout.front)
        self.keep(front)
        info = json.loads(front.line)
        relay = GoRelay(advertise=info)
        self.keep(relay)
        args = ["--postgres", "bench=" + direct]
        if standin:
            args += ["--k8s-cluster-name", "bench", "--k8s-runtime", "development"]
        saved = os.environ.get("VX_BIN")
        if binary:
            os.environ["VX_BIN"] = binary
        try:
            w = start_worker(relay.connect_url, args, self.home, cpus=self.layout.worker[:threads], threads=threads)
        finally:
            if saved is not None:
                os.environ["VX_BIN"] = saved
        self.keep(w)
        path = Path(name, info["pg"], [("front", front.pid), ("worker", w.proc.pid)])
        path.front = info
        return path

    # Paths to Postgres (and, for the C++ fronts, to the API server as well).
    def pg_paths(self, pg, standin):
        direct = pg.conninfo(dbname="bench")
        paths = [Path("direct", pg.port, [])]
        procs, port = forwarder_pair("fwd_epoll", pg.port, "epoll", self.layout)
        self.keep(*procs)
        paths.append(Path("epoll", port, [(p.label, p.pid) for p in procs]))
        procs, port = forwarder_pair("fwd_threads", pg.port, "threads", self.layout)
        self.keep(*procs)
        paths.append(Path("threads", port, [(p.label, p.pid) for p in procs]))
        if shutil.which("socat"):
            procs, port = socat_pair(pg.port, self.tmp, self.layout)
            self.keep(*procs)
            paths.append(Path("socat TLS", port, [(p.label, p.pid) for p in procs]))
        if GO_RELAY:
            relay = GoRelay(cpus=self.layout.front, env=dict(os.environ, GOMAXPROCS=str(len(self.layout.front))))
            self.keep(relay)
            w = start_worker(relay.connect_url, ["--postgres", "bench=" + direct], self.home,
                             cpus=self.layout.worker[:1], threads=1)
            self.keep(w)
            paths.append(Path("vx (Go relay)", relay.ports["pg"], [("Go relay", relay.pid), ("worker", w.proc.pid)]))
        if OLD_VX:
            old = self.vx_path(VXOLD, 1, standin, direct, binary=OLD_VX)
            paths.append(old)
        self.vx = {VX1: self.vx_path(VX1, 1, standin, direct)}
        paths.append(self.vx[VX1])
        if self.layout.threads > 1:
            self.vx[VXN] = self.vx_path(VXN, self.layout.threads, standin, direct)
            paths.append(self.vx[VXN])
        return paths, direct

    def run_pg(self, paths, conninfo):
        cpu = {}
        for _ in range(ROUNDS):
            for c in PG_CLIENTS:
                for p in paths:
                    before = p.cpu()
                    t = pgbench(p.port, conninfo, c)
                    time.sleep(0.3)  # socat's children are counted once reaped
                    after = p.cpu()
                    self.fig.add(("tps", p.name, c), t)
                    for label in before:
                        if t:
                            self.fig.add(("us/tx", p.name, c, label), 1e6 * (after[label] - before[label]) / (t * SECONDS))
        rows = [[p.name] + [self.fig.text(("tps", p.name, c)) for c in PG_CLIENTS] for p in paths]
        table(f"pgbench -S, transactions per second (median (min-max) of {ROUNDS} interleaved rounds of {SECONDS} s)",
              ["path"] + [f"{c} clients" for c in PG_CLIENTS], rows)
        print("CPU microseconds per transaction of each process on the path, median (min-max)")
        for p in paths[1:]:
            parts = []
            for c in PG_CLIENTS:
                parts.append(f"{c}: " + ", ".join(f"{label} {self.fig.text(('us/tx', p.name, c, label), '{:.1f}')}"
                                                  for label, _ in p.procs))
            print(f"  {p.name}: " + "; ".join(parts))
        print("system calls per transaction (perf raw_syscalls), median (min-max)")
        for c in (1, 8):
            for _ in range(ROUNDS):
                for p in paths[1:]:
                    for label, v in syscalls_per_tx(p, conninfo, c).items():
                        self.fig.add(("sc/tx", p.name, c, label), v)
            for p in paths[1:]:
                print(f"  {c} client(s), {p.name}: " + ", ".join(
                    f"{label} {self.fig.text(('sc/tx', p.name, c, label), '{:.2f}')}" for label, _ in p.procs))

        def per_round(num, den):
            a, b = self.fig.get(num), self.fig.get(den)
            return [x / y for x, y in zip(a, b) if y]

        for name in [n for n in (VXOLD, VX1, VXN, "vx (Go relay)") if any(p.name == n for p in paths)]:
            for c in PG_CLIENTS:
                self.ratio(f"pgbench {c} clients, {name} / epoll", per_round(("tps", name, c), ("tps", "epoll", c)))
        if VXN in self.vx:
            for c in PG_CLIENTS:
                self.ratio(f"pgbench {c} clients, {VXN} / {VX1}", per_round(("tps", VXN, c), ("tps", VX1, c)))
        sc1 = self.fig.get(("sc/tx", VX1, 1, "worker"))
        sc8 = self.fig.get(("sc/tx", VX1, 8, "worker"))
        self.goal("pgbench -S 1 client / two epoll forwarders", per_round(("tps", VX1, 1), ("tps", "epoll", 1)),
                  ">= 1.0", lambda v: v >= 1.0)
        self.goal("  worker system calls per transaction, 1 client", sc1, "<= 7", lambda v: v <= 7)
        self.goal("pgbench -S 8 clients / two epoll forwarders", per_round(("tps", VX1, 8), ("tps", "epoll", 8)),
                  ">= 0.95", lambda v: v >= 0.95)
        self.goal("pgbench -S 32 clients, worker on one thread / two epoll forwarders",
                  per_round(("tps", VX1, 32), ("tps", "epoll", 32)), ">= 0.95", lambda v: v >= 0.95)
        self.goal("  worker CPU microseconds per transaction, 32 clients", self.fig.get(("us/tx", VX1, 32, "worker")),
                  "<= 15", lambda v: v <= 15, "{:.1f}")
        self.goal(f"pgbench -S 128 clients, worker {self.layout.threads} threads / 1 thread",
                  per_round(("tps", VXN, 128), ("tps", VX1, 128)) if VXN in self.vx else [], ">= 2.5",
                  lambda v: v >= 2.5)
        self.goal("worker system calls per transaction, 8 clients", sc8, "<= 5", lambda v: v <= 5)
        # Whether the front limits the threaded worker: its busiest share.
        if VXN in self.vx:
            fr = self.fig.get(("us/tx", VXN, 128, "front"))
            tps = self.fig.get(("tps", VXN, 128))
            if fr and tps:
                busy = [u * t / 1e6 / len(self.layout.front) for u, t in zip(fr, tps)]
                self.results.append(f"relay front at 128 clients ({VXN}): {spread(busy, '{:.0%}')} of its "
                                    f"{len(self.layout.front)} cores busy")

    def run_copy(self, paths, conninfo):
        gb = {s: s * COPY_ROWS * 1000 / 1e9 for s in (1, 4)}
        for _ in range(ROUNDS):
            for sessions in (1, 4):
                for p in paths:
                    before = p.cpu()
                    mb, dt = copy_run(p.port, conninfo, sessions)
                    time.sleep(0.3)
                    after = p.cpu()
                    self.fig.add(("copy", p.name, sessions), mb)
                    for k in before:
                        self.fig.add(("copy s/GB", p.name, sessions, k), (after[k] - before[k]) / gb[sessions])
        rows = []
        for p in paths:
            row = [p.name]
            for sessions in (1, 4):
                cpu = ", ".join(f"{k} {self.fig.text(('copy s/GB', p.name, sessions, k), '{:.2f}')} s/GB"
                                for k, _ in p.procs)
                row.append(f"{self.fig.text(('copy', p.name, sessions))} MB/s" + (f" ({cpu})" if cpu else ""))
            rows.append(row)
        table(f"COPY TO STDOUT, {COPY_ROWS * 1000 / 1e9:.2f} GB per session, median (min-max) "
              "(CPU seconds per GB of each process)", ["path", "1 session", "4 sessions"], rows)

        def per_round(a, b):
            return [x / y for x, y in zip(self.fig.get(a), self.fig.get(b)) if y]

        for name in self.vx:
            for s in (1, 4):
                self.ratio(f"COPY {s} session(s), {name} / threads", per_round(("copy", name, s), ("copy", "threads", s)))
        best = VXN if VXN in self.vx else VX1
        self.goal(f"COPY 1 GB, 4 sessions, {best} / threaded forwarders", per_round(("copy", best, 4),
                                                                                     ("copy", "threads", 4)),
                  ">= 0.90", lambda v: v >= 0.90)
        self.goal("  worker CPU seconds per GB", self.fig.get(("copy s/GB", best, 4, "worker")), "<= 0.5",
                  lambda v: v <= 0.5)

    def run_sessions(self):
        """Worker memory before and after bursts of short sessions."""
        path = self.vx[VX1]
        worker_pid = path.procs[1][1]
        pg_bursts(path.port, 1, 10)  # the first sessions set up what stays
        time.sleep(1.5)
        idle = rss_mb(worker_pid)
        failed = pg_bursts(path.port, 4, 250)
        peak = rss_mb(worker_pid)
        time.sleep(2)
        after = rss_mb(worker_pid)
        print(f"worker RSS: idle {idle:.1f} MB; after 1,000 sessions (4 bursts of 250 at once) have closed "
              f"{after:.1f} MB (idle + {after - idle:.1f} MB; {peak:.1f} MB right after the last burst)"
              + (f"; {failed} sessions failed" if failed else ""))
        self.results.append(f"worker RSS after 1,000 sessions closed: idle + {after - idle:.1f} MB")

    def run_kube(self, standin):
        tls = ["-cacert", standin.ca_file, "-cert", standin.client_cert, "-key", standin.client_key]
        procs, fwd_port = forwarder_pair("fwd_epoll", standin.port, "epoll", self.layout)
        self.keep(*procs)
        ceiling = "two epoll forwarders, end-to-end TLS"
        paths = [
            ("direct", f"{standin.url}{KUBE_PATH}", tls, []),
            (ceiling, f"https://127.0.0.1:{fwd_port}{KUBE_PATH}", tls, [(p.label, p.pid) for p in procs]),
        ]
        for name, p in self.vx.items():
            paths.append((f"C++ front spliced + {name}", f"http://127.0.0.1:{p.front['rawHttp']}{KUBE_PATH}", [],
                          p.procs))
        if GO_RELAY:
            kube_relay = kube_peers.KubeRelay()
            self.keep(kube_relay)
            w = kube_peers.Worker(kube_relay, ["--k8s-cluster-name", "bench", "--k8s-runtime", "development"],
                                  env={"HOME": self.home, "VX_WORKER_THREADS": "1"},
                                  prefix=Layout.pin(self.layout.worker[:1]))
            self.keep(w)
            w.wait_for("starting Kubernetes protocol HTTP listener", timeout=60)
            procs = [("Go relay", kube_relay.proc.pid), ("worker", w.proc.pid)]
            paths += [("Go relay HTTP front + worker", f"http://127.0.0.1:{kube_relay.ports['http']}{KUBE_PATH}", [],
                       procs),
                      ("Go relay spliced + worker", f"http://127.0.0.1:{kube_relay.ports['rawHttp']}{KUBE_PATH}", [],
                       procs)]
        for _ in range(ROUNDS):
            for c in KUBE_CLIENTS:
                for name, url, extra, procs in paths:
                    before = {label: cpu_seconds(pid) for label, pid in procs}
                    r = loadgen(url, c, *extra)
                    after = {label: cpu_seconds(pid) for label, pid in procs}
                    self.fig.add(("rps", name, c), r["rps"])
                    self.fig.add(("p50", name, c), r["p50ms"])
                    self.fig.add(("p99", name, c), r["p99ms"])
                    if r["errors"]:
                        self.fig.add(("errors", name, c), r["errors"])
                    for label in before:
                        if r["requests"]:
                            self.fig.add(("us/req", name, c, label), 1e6 * (after[label] - before[label]) / r["requests"])
        rows = []
        for name, _, _, procs in paths:
            row = [name]
            for c in KUBE_CLIENTS:
                cpu = ", ".join(f"{label} {self.fig.text(('us/req', name, c, label), '{:.0f}')}" for label, _ in procs)
                errors = sum(self.fig.get(("errors", name, c)))
                row.append(f"{self.fig.text(('rps', name, c))}/s p50 {self.fig.median(('p50', name, c)):.2f} "
                           f"p99 {self.fig.median(('p99', name, c)):.2f}" + (f" [{cpu}]" if cpu else "")
                           + (f" {errors} errors" if errors else ""))
            rows.append(row)
        table(f"Kubernetes GET {KUBE_PATH}, keep-alive clients, {SECONDS} s each, median (min-max) of {ROUNDS} rounds "
              "(requests per second, median latency in ms, [CPU microseconds per request])",
              ["path"] + [f"{c} clients" for c in KUBE_CLIENTS], rows)

        def per_round(a, b):
            return [x / y for x, y in zip(self.fig.get(a), self.fig.get(b)) if y]

        for name, _, _, _ in paths[2:]:
            for c in KUBE_CLIENTS:
                self.ratio(f"Kubernetes {c} clients, {name} / two TLS forwarders",
                           per_round(("rps", name, c), ("rps", ceiling, c)))
        for name in self.vx:
            front = f"C++ front spliced + {name}"
            for c in (16, 64):
                self.goal(f"Kubernetes GETs, {c} clients, {name} / two TLS forwarders",
                          per_round(("rps", front, c), ("rps", ceiling, c)), ">= 0.90", lambda v: v >= 0.90)
            self.goal(f"  worker CPU microseconds per request, 64 clients, {name}",
                      self.fig.get(("us/req", front, 64, "worker")), "<= 15", lambda v: v <= 15, "{:.1f}")

    def run_idle(self):
        import idle_sessions  # noqa: E402 (bench/hops/idle_sessions.py)
        r = idle_sessions.measure(self.layout.clients[:1], self.layout.front, self.layout.worker[:1],
                                  self.layout.clients[1:2])
        if r is None:
            self.goals.append(("10,000 concurrent idle sessions through one worker", "not measured",
                               "all open; <= 8 KiB RSS per session", None))
            return
        self.goals.append((f"{r['wanted']:,} concurrent idle sessions through one worker",
                           f"{r['open']:,} open; {r['kib_per_session']:.1f} KiB RSS per session",
                           "all open; <= 8 KiB RSS per session",
                           r["open"] == r["wanted"] and r["kib_per_session"] <= 8))

    def print_goals(self):
        rows = [[f, m, g, "-" if ok is None else ("yes" if ok else "no")] for f, m, g, ok in self.goals]
        table("goals (median (min-max) of the rounds; same-run ratios)", ["figure", "measured", "goal", "reached"],
              rows)


def main():
    needed = [os.path.join(BIN, b) for b in ("fwd_epoll", "fwd_threads", "relay_front")]
    needed += [harness.RELAY_BIN]
    if "kube" in ONLY:
        needed += [LOADGEN, kube_peers.APISERVER_BIN, kube_peers.RELAY_BIN]
    missing = [p for p in needed if not os.path.exists(p)]
    if missing or harness.worker_command() is None or pg_bindir() is None:
        print(f"hops: skipped (missing {missing or 'the worker binary or PostgreSQL'}; build, then "
              "scripts/setup-peers.sh)")
        return
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 5 or not shutil.which("taskset"):
        print(f"hops: refused: the pinned layout needs 5 CPUs and taskset (this process may use {len(cpus)})")
        return
    layout = Layout(cpus)
    print(layout.describe())
    with open("/proc/loadavg") as f:
        print("load average before: " + " ".join(f.read().split()[:3]))
    # Everything started from here (postgres, pgbench, the stand-ins, the load
    # generators) runs on the clients' cores unless pinned elsewhere.
    os.sched_setaffinity(0, layout.clients)
    with tempfile.TemporaryDirectory() as tmp:
        b = Bench(tmp, layout)
        # Trust on loopback: the figures are of the data path, not of each
        # session's SCRAM handshake (4,096 HMAC rounds in the worker per session).
        pg = Postgres(hba=["host all all 127.0.0.1/32 trust"], extra_conf="max_connections = 300\n",
                      stop_mode="immediate", prefix="vx-bench-pg-")
        pg.start()
        standin = None
        try:
            pg.psql("postgres", "CREATE DATABASE bench")
            subprocess.run(["pgbench", "-i", "-q", "-s", "10", pg.conninfo(dbname="bench")], check=True,
                           capture_output=True)
            if "kube" in ONLY:
                standin = kube_peers.StandIn(os.path.join(tmp, "apiserver"), namespaces=["default"], records=False)
                b.keep(standin)
                standin.write_kubeconfig(b.home)
            else:
                os.makedirs(b.home)
            paths, conninfo = b.pg_paths(pg, standin)
            if "pg" in ONLY:
                b.run_pg(paths, conninfo)
            if "copy" in ONLY:
                b.run_copy(paths, conninfo)
            if "kube" in ONLY:
                b.run_kube(standin)
            if "rss" in ONLY:
                b.run_sessions()
        finally:
            b.close()
            pg.cleanup()
        if "idle" in ONLY:
            os.sched_setaffinity(0, cpus)
            b.run_idle()
        for line in b.results + b.ratios:
            print(line)
        with open("/proc/loadavg") as f:
            print("load average after: " + " ".join(f.read().split()[:3]))
        b.print_goals()


if __name__ == "__main__":
    main()
