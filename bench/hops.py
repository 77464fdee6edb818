#!/usr/bin/env python3
"""The worker against minimal forwarders on the same hops, on loopback.

Two hops sit between the client and the server on every path:
  direct            client -> server (no hop: the absolute ceiling)
  epoll             two single-threaded epoll forwarders (bench/hops/fwd_epoll.c)
  threads           two thread-per-connection forwarders (bench/hops/fwd_threads.c)
  socat TLS         two socat processes with TLS on the middle hop
  vx (Go relay)     the Go test relay's front, libp2p to the worker, the worker
  vx (C++ front)    a front on our own libp2p host (bench/hops/relay_front.cpp),
                    libp2p to the worker, the worker: the worker's cost shows
                    apart from the Go test relay's

Figures: pgbench -S for 1, 8, 32 and 128 clients (medians of interleaved
rounds); COPY ... TO STDOUT of 1 GB per session with 1 and 4 sessions;
Kubernetes GETs with 1, 16 and 64 keep-alive clients (p50/p99), where the
ceiling is two epoll forwarders carrying end-to-end TLS; CPU microseconds
per transaction of each process on the path; system calls per transaction
with one client (perf's raw_syscalls tracepoint). Ratios are printed last,
as lines starting with "ratio".

Environment: VX_BUILD_DIR (build tree), HOPS_SECONDS (pgbench and load run
length, default 5), HOPS_ROUNDS (default 3), HOPS_COPY_ROWS (1000-byte rows
per session, default 1,000,000 = 1 GB), HOPS_ONLY (comma list of pg, copy,
kube, rss)."""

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
import harness  # noqa: E402
import kube_peers  # noqa: E402
from pgserver import pg_bindir  # noqa: E402
from postgres import Postgres  # noqa: E402

SECONDS = int(os.environ.get("HOPS_SECONDS", "5"))
ROUNDS = int(os.environ.get("HOPS_ROUNDS", "3"))
COPY_ROWS = int(os.environ.get("HOPS_COPY_ROWS", "1000000"))
ONLY = set(filter(None, os.environ.get("HOPS_ONLY", "pg,copy,kube,rss").split(",")))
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


class Proc:
    """A helper process whose first line of output is read (a port or a JSON document)."""

    def __init__(self, label, argv, first_line=True, env=None):
        self.label = label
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


def forwarder_pair(kind, target_port, label):
    b = Proc(f"{label} 2", [os.path.join(BIN, kind), str(target_port)])
    a = Proc(f"{label} 1", [os.path.join(BIN, kind), b.line])
    return [a, b], int(a.line)


def socat_pair(target_port, tmp):
    cert, key = os.path.join(tmp, "socat.crt"), os.path.join(tmp, "socat.key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"], check=True,
                       capture_output=True)
    pb, pa = free_port(), free_port()
    b = Proc("socat 2", ["socat", f"OPENSSL-LISTEN:{pb},bind=127.0.0.1,reuseaddr,fork,cert={cert},key={key},"
                         "verify=0,nodelay", f"TCP:127.0.0.1:{target_port},nodelay"], first_line=False)
    a = Proc("socat 1", ["socat", f"TCP-LISTEN:{pa},bind=127.0.0.1,reuseaddr,fork,nodelay",
                         f"OPENSSL:127.0.0.1:{pb},verify=0,nodelay"], first_line=False)
    wait_listening(pb)
    wait_listening(pa)
    return [a, b], pa


class GoRelay(Proc):
    """The worker tests' Go relay: the Connect WorkerService, a go-libp2p
    peer and its Postgres front; with `advertise`, GetPeers hands out that
    peer instead (the C++ front)."""

    def __init__(self, advertise=None):
        argv = [harness.RELAY_BIN, "-token", harness.TOKEN]
        if advertise:
            argv += ["-advertise-id", advertise["peer"], "-advertise-addr", advertise["addr"]]
        super().__init__("Go test relay", argv)
        self.ports = json.loads(self.line)
        self.connect_url = f"http://127.0.0.1:{self.ports['connect']}/"


def start_worker(relay_url, args, home):
    w = harness.Worker(["--worker-token", harness.TOKEN, "--relay-url", relay_url] + args, env={"HOME": home})
    w.wait_for("started serving requests", timeout=60)
    return w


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


def syscalls_per_tx(path, conninfo):
    """System calls of each process on the path per transaction, one client."""
    if not shutil.which("perf"):
        return {}
    out = {}
    for label, pid in path.procs:
        with tempfile.NamedTemporaryFile("r") as f:
            perf = subprocess.Popen(["perf", "stat", "-x", ",", "-o", f.name, "-e", "raw_syscalls:sys_enter", "-p",
                                     str(pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.3)
            tps = pgbench(path.port, conninfo, 1, seconds=3)
            perf.send_signal(2)
            perf.wait()
            m = re.search(r"^([0-9]+),", f.read(), re.M)
        if m and tps:
            out[label] = int(m.group(1)) / (tps * 3)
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


def cpu_text(cpu, per):
    return ", ".join(f"{label} {1e6 * s / per:.0f}" for label, s in cpu.items() if per)


class Bench:
    def __init__(self, tmp):
        self.tmp = tmp
        self.home = os.path.join(tmp, "home")
        self.closers = []
        self.ratios = []
        self.results = []

    def keep(self, *procs):
        self.closers.extend(procs)
        return procs

    def close(self):
        for c in reversed(self.closers):
            try:
                c.stop() if hasattr(c, "stop") else c.close()
            except Exception as e:  # a broken helper must not hide the figures
                print(f"closing: {e}")

    def ratio(self, text, value):
        self.ratios.append(f"ratio {text}: {value:.2f}")

    # Paths to Postgres (and, for the C++ front, to the API server as well).
    def pg_paths(self, pg, standin):
        direct = pg.conninfo(dbname="bench")
        paths = [Path("direct", pg.port, [])]
        procs, port = forwarder_pair("fwd_epoll", pg.port, "epoll")
        self.keep(*procs)
        paths.append(Path("epoll", port, [(p.label, p.pid) for p in procs]))
        procs, port = forwarder_pair("fwd_threads", pg.port, "threads")
        self.keep(*procs)
        paths.append(Path("threads", port, [(p.label, p.pid) for p in procs]))
        if shutil.which("socat"):
            procs, port = socat_pair(pg.port, self.tmp)
            self.keep(*procs)
            paths.append(Path("socat TLS", port, [(p.label, p.pid) for p in procs]))
        relay = GoRelay()
        self.keep(relay)
        w = start_worker(relay.connect_url, ["--postgres", "bench=" + direct], self.home)
        self.keep(w)
        paths.append(Path("vx (Go relay)", relay.ports["pg"], [("Go relay", relay.pid), ("worker", w.proc.pid)]))
        front = Proc("C++ front", [os.path.join(BIN, "relay_front")])
        self.keep(front)
        self.front = json.loads(front.line)
        relay2 = GoRelay(advertise=self.front)
        self.keep(relay2)
        args = ["--postgres", "bench=" + direct]
        if standin:
            args += ["--k8s-cluster-name", "bench", "--k8s-runtime", "development"]
        w2 = start_worker(relay2.connect_url, args, self.home)
        self.keep(w2)
        self.front_procs = [("C++ front", front.pid), ("worker", w2.proc.pid)]
        paths.append(Path("vx (C++ front)", self.front["pg"], self.front_procs))
        return paths, direct

    def run_pg(self, paths, conninfo):
        tps = {(p.name, c): [] for p in paths for c in PG_CLIENTS}
        cpu = {(p.name, c): {} for p in paths for c in PG_CLIENTS}
        for _ in range(ROUNDS):
            for c in PG_CLIENTS:
                for p in paths:
                    before = p.cpu()
                    t = pgbench(p.port, conninfo, c)
                    time.sleep(0.3)  # socat's children are counted once reaped
                    after = p.cpu()
                    tps[(p.name, c)].append(t)
                    for label in before:
                        cpu[(p.name, c)].setdefault(label, []).append((after[label] - before[label], t * SECONDS))
        med = {k: statistics.median(v) for k, v in tps.items()}
        rows = [[p.name] + [f"{med[(p.name, c)]:,.0f}" for c in PG_CLIENTS] for p in paths]
        table(f"pgbench -S, transactions per second (median of {ROUNDS} interleaved rounds of {SECONDS} s)",
              ["path"] + [f"{c} clients" for c in PG_CLIENTS], rows)
        print("CPU microseconds per transaction of each process on the path")
        for p in paths[1:]:
            parts = []
            for c in PG_CLIENTS:
                per = {label: sum(s for s, _ in v) / max(1.0, sum(n for _, n in v)) for label, v in
                       cpu[(p.name, c)].items()}
                parts.append(f"{c}: " + ", ".join(f"{label} {1e6 * s:.1f}" for label, s in per.items()))
            print(f"  {p.name}: " + "; ".join(parts))
        print("system calls per transaction, 1 client (perf raw_syscalls)")
        for p in paths[1:]:
            sc = syscalls_per_tx(p, conninfo)
            print(f"  {p.name}: " + (", ".join(f"{k} {v:.1f}" for k, v in sc.items()) or "not measured"))
        for name in ("vx (Go relay)", "vx (C++ front)"):
            for c in PG_CLIENTS:
                ceiling = "epoll" if c <= 8 else "threads"
                if med.get((ceiling, c)):
                    self.ratio(f"pgbench {c} clients, {name} / {ceiling}", med[(name, c)] / med[(ceiling, c)])

    def run_copy(self, paths, conninfo):
        rows = []
        rates = {}
        for p in paths:
            row = [p.name]
            for sessions in (1, 4):
                before = p.cpu()
                mb, dt = copy_run(p.port, conninfo, sessions)
                time.sleep(0.3)
                after = p.cpu()
                rates[(p.name, sessions)] = mb
                gb = sessions * COPY_ROWS * 1000 / 1e9
                cpu = {k: (after[k] - before[k]) / gb for k in before}
                row.append(f"{mb:,.0f} MB/s" + (" (" + ", ".join(f"{k} {v:.2f} s/GB" for k, v in cpu.items()) + ")"
                                                if cpu else ""))
            rows.append(row)
        table(f"COPY TO STDOUT, {COPY_ROWS * 1000 / 1e9:.2f} GB per session (CPU seconds per GB of each process)",
              ["path", "1 session", "4 sessions"], rows)
        for name in ("vx (Go relay)", "vx (C++ front)"):
            for s in (1, 4):
                if rates.get(("threads", s)):
                    self.ratio(f"COPY {s} session(s), {name} / threads", rates[(name, s)] / rates[("threads", s)])

    def run_sessions(self):
        """Worker memory before and after bursts of short sessions."""
        worker_pid = self.front_procs[1][1]
        pg_bursts(self.front["pg"], 1, 10)  # the first sessions set up what stays
        time.sleep(1)
        idle = rss_mb(worker_pid)
        failed = pg_bursts(self.front["pg"], 4, 250)
        peak = rss_mb(worker_pid)
        time.sleep(2)
        after = rss_mb(worker_pid)
        print(f"worker RSS: idle {idle:.1f} MB; after 1,000 sessions (4 bursts of 250 at once) have closed "
              f"{after:.1f} MB (idle + {after - idle:.1f} MB; {peak:.1f} MB right after the last burst)"
              + (f"; {failed} sessions failed" if failed else ""))
        self.results.append(f"worker RSS after 1,000 sessions closed: idle + {after - idle:.1f} MB")

    def run_kube(self, standin):
        kube_relay = kube_peers.KubeRelay()
        self.keep(kube_relay)
        w = kube_peers.Worker(kube_relay, ["--k8s-cluster-name", "bench", "--k8s-runtime", "development"],
                              env={"HOME": self.home})
        self.keep(w)
        w.wait_for("starting Kubernetes protocol HTTP listener", timeout=60)
        tls = ["-cacert", standin.ca_file, "-cert", standin.client_cert, "-key", standin.client_key]
        procs, fwd_port = forwarder_pair("fwd_epoll", standin.port, "epoll")
        self.keep(*procs)
        paths = [
            ("direct", f"{standin.url}{KUBE_PATH}", tls, []),
            ("two epoll forwarders, end-to-end TLS", f"https://127.0.0.1:{fwd_port}{KUBE_PATH}", tls,
             [(p.label, p.pid) for p in procs]),
            ("Go relay HTTP front + worker", f"http://127.0.0.1:{kube_relay.ports['http']}{KUBE_PATH}", [],
             [("Go relay", kube_relay.proc.pid), ("worker", w.proc.pid)]),
            ("Go relay spliced + worker", f"http://127.0.0.1:{kube_relay.ports['rawHttp']}{KUBE_PATH}", [],
             [("Go relay", kube_relay.proc.pid), ("worker", w.proc.pid)]),
            ("C++ front spliced + worker", f"http://127.0.0.1:{self.front['rawHttp']}{KUBE_PATH}", [],
             self.front_procs),
        ]
        res = {}
        rows = []
        for name, url, extra, procs in paths:
            row = [name]
            for c in KUBE_CLIENTS:
                before = {label: cpu_seconds(pid) for label, pid in procs}
                r = loadgen(url, c, *extra)
                after = {label: cpu_seconds(pid) for label, pid in procs}
                res[(name, c)] = r
                cpu = {k: after[k] - before[k] for k in before}
                row.append(f"{r['rps']:,.0f}/s p50 {r['p50ms']:.2f} p99 {r['p99ms']:.2f}"
                           + (f" [{cpu_text(cpu, r['requests'])}]" if cpu and r["requests"] else "")
                           + (f" {r['errors']} errors" if r["errors"] else ""))
            rows.append(row)
        table(f"Kubernetes GET {KUBE_PATH}, keep-alive clients, {SECONDS} s each "
              "(requests per second, latency in ms, [CPU microseconds per request])",
              ["path"] + [f"{c} clients" for c in KUBE_CLIENTS], rows)
        ceiling = "two epoll forwarders, end-to-end TLS"
        for name in ("Go relay spliced + worker", "C++ front spliced + worker"):
            for c in KUBE_CLIENTS:
                if res[(ceiling, c)]["rps"]:
                    self.ratio(f"Kubernetes {c} clients, {name} / two TLS forwarders",
                               res[(name, c)]["rps"] / res[(ceiling, c)]["rps"])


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
    with tempfile.TemporaryDirectory() as tmp:
        b = Bench(tmp)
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
        for line in b.results + b.ratios:
            print(line)


if __name__ == "__main__":
    main()
